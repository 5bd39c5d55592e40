#include "update/download.h"

#include <algorithm>
#include <optional>

#include "core/format.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "platform/platform.h"

namespace vh::update {
namespace {

class ArchiveSink : public net::ResponseHandler {
 public:
  ArchiveSink(std::string_view path, std::int64_t maxSize, platform::FileSystem& files, UpdateProgress* progress)
      : path_(path), meter_(maxSize), files_(files), progress_(progress) {}

  Result<net::Next> onResponse(const net::ResponseHead& head) override {
    if (head.status != 200) return fail(strprintf("download failed HTTP %d", head.status));
    VH_TRY_ASSIGN(file, files_.create(path_, platform::File::Access::readWrite, 0666));
    file_ = std::move(file);
    if (meter_.bound() > 0) {
      total_ = static_cast<std::uint64_t>(meter_.bound());
    } else {
      total_ = head.bodyLength;
    }
    if (progress_) progress_->onDownload(0, total_);
    return net::Next::more;
  }

  Result<net::Next> onBody(std::span<const std::uint8_t> piece) override {
    VH_TRY(meter_.admit(piece.size()));
    VH_TRY(file_.write(piece));
    meter_.hash(piece);
    if (progress_) progress_->onDownload(meter_.size(), total_);
    return net::Next::more;
  }

  void close() {
    if (file_.isOpen()) (void)file_.close();
  }
  ArchiveMeter& meter() { return meter_; }

 private:
  std::string path_;
  ArchiveMeter meter_;
  platform::FileSystem& files_;
  UpdateProgress* progress_;
  std::optional<std::uint64_t> total_;
  platform::File file_;
};

}  // namespace

Status ArchiveMeter::admit(std::size_t count) {
  // The signed size bounds what a server can make us store: an archive that runs longer is
  // wrong whatever its digest would say, and an endless one would fill the disk.
  if (maxSize_ > 0 && received_ + count > static_cast<std::uint64_t>(maxSize_)) {
    tooLong_ = true;
    return fail(
        strprintf("download larger than the manifest's size_bytes (%lld bytes)", static_cast<long long>(maxSize_)));
  }
  received_ += count;
  return {};
}

std::string ArchiveMeter::digestHex() { return encodeHex(digest_.finish()); }

Status checkDigest(std::string_view expectedSha256, std::string_view gotHex) {
  if (expectedSha256.empty() || equalsIgnoringAsciiCase(trimSpace(expectedSha256), gotHex)) return {};
  return fail("sha256 mismatch: expected " + std::string(expectedSha256) + ", got " + std::string(gotHex));
}

std::string resolveDownloadUrl(std::string_view baseUrl, std::string_view assetUrl) {
  if (assetUrl.empty() || assetUrl.front() != '/') return std::string(assetUrl);
  std::string url(baseUrl);
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url + std::string(assetUrl);
}

Result<ReceivedArchive> downloadArchive(net::HttpClient& client, std::string_view url, std::int64_t sizeBytes,
                                        std::string_view stagedPath, platform::FileSystem& files,
                                        UpdateProgress* progress) {
  ArchiveSink sink(stagedPath, sizeBytes, files, progress);
  auto status = client.get(url, sink);
  sink.close();
  if (!status) {
    if (sink.meter().tooLong()) (void)files.remove(stagedPath);
    return fail(status.error());
  }
  return ReceivedArchive{sink.meter().size(), sink.meter().digestHex()};
}

Status downloadAndVerifyZip(net::HttpClient& client, std::string_view baseUrl, std::string_view assetUrl,
                            std::string_view expectedSha256, std::int64_t sizeBytes, std::string_view stagedPath,
                            platform::FileSystem& files, UpdateProgress* progress) {
  VH_TRY_ASSIGN(received,
                downloadArchive(client, resolveDownloadUrl(baseUrl, assetUrl), sizeBytes, stagedPath, files, progress));
  if (auto matched = checkDigest(expectedSha256, received.sha256); !matched) {
    (void)files.remove(stagedPath);
    return matched;
  }
  return {};
}

}  // namespace vh::update
