/*
 * Streams an HTTP response body into a staging file and hashes the same bytes on the way, so the
 * archive can be checked without reading it back. downloadAndVerifyZip resolves the URL, hands an
 * ArchiveSink to the client and closes the file once the transfer ends, before it judges the
 * outcome. The sink's byte count, digest and too-long flag then decide whether the staged file
 * stays.
 */
#include "download.h"

#include <algorithm>
#include <optional>

#include "core/format.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "platform/platform.h"

namespace vh::launcher {
namespace {

class ArchiveSink : public net::ResponseHandler {
 public:
  ArchiveSink(std::string_view path, std::int64_t maxSize, platform::FileSystem& files, UpdateProgress* progress)
      : path_(path), maxSize_(maxSize), files_(files), progress_(progress) {}

  Result<net::Next> onResponse(const net::ResponseHead& head) override {
    if (head.status != 200) return fail(strprintf("download failed HTTP %d", head.status));
    VH_TRY_ASSIGN(file, files_.create(path_, platform::File::Access::readWrite, 0666));
    file_ = std::move(file);
    if (maxSize_ > 0) {
      // The manifest's size wins over the length the server reports, so progress is measured
      // against the same number that bounds the body.
      total_ = static_cast<std::uint64_t>(maxSize_);
    } else {
      total_ = head.bodyLength;
    }
    if (progress_) progress_->onDownload(0, total_);
    return net::Next::more;
  }

  // The file first, then the digest: what was hashed is always on disk.
  Result<net::Next> onBody(std::span<const std::uint8_t> piece) override {
    // The signed size bounds what a server can make us store: an archive that runs longer
    // is wrong whatever its digest would say, and an endless one would fill the disk.
    received_ += piece.size();
    // The count already includes this piece and is checked before the write: with a limit of 10
    // and 8 bytes stored, a 3-byte piece makes 11 and none of it reaches the file.
    if (maxSize_ > 0 && received_ > static_cast<std::uint64_t>(maxSize_)) {
      tooLong_ = true;
      return fail(
          strprintf("download larger than the manifest's size_bytes (%lld bytes)", static_cast<long long>(maxSize_)));
    }
    VH_TRY(file_.write(piece));
    digest_.update(piece);
    if (progress_) progress_->onDownload(received_, total_);
    return net::Next::more;
  }

  void close() {
    if (file_.isOpen()) (void)file_.close();
  }
  std::string digestHex() { return encodeHex(digest_.finish()); }
  bool tooLong() const { return tooLong_; }

 private:
  std::string path_;
  std::int64_t maxSize_;
  std::uint64_t received_ = 0;
  bool tooLong_ = false;
  platform::FileSystem& files_;
  UpdateProgress* progress_;
  std::optional<std::uint64_t> total_;
  platform::File file_;
  crypto::Sha256 digest_;
};

}  // namespace

std::string resolveDownloadUrl(std::string_view baseUrl, std::string_view assetUrl) {
  if (assetUrl.empty() || assetUrl.front() != '/') return std::string(assetUrl);
  std::string url(baseUrl);
  // A base of "b/" and an asset of "/a.zip" give "b/a.zip", not "b//a.zip".
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url + std::string(assetUrl);
}

Status downloadAndVerifyZip(net::HttpClient& client, std::string_view baseUrl, std::string_view assetUrl,
                            std::string_view expectedSha256, std::int64_t sizeBytes, std::string_view stagedPath,
                            platform::FileSystem& files, UpdateProgress* progress) {
  ArchiveSink sink(stagedPath, sizeBytes, files, progress);
  auto status = client.get(resolveDownloadUrl(baseUrl, assetUrl), sink);
  // Closed on every path before a removal below, because an open handle can keep Windows from
  // deleting the file.
  sink.close();
  if (!status) {
    // A refusal by the sink and a broken transfer both arrive as a failed status; the flag tells
    // them apart.
    if (sink.tooLong()) (void)files.remove(stagedPath);
    return fail(status.error());
  }

  const std::string got = sink.digestHex();
  if (!expectedSha256.empty() && !equalsIgnoringAsciiCase(trimSpace(expectedSha256), got)) {
    (void)files.remove(stagedPath);
    return fail("sha256 mismatch: expected " + std::string(expectedSha256) + ", got " + got);
  }
  return {};
}

}  // namespace vh::launcher
