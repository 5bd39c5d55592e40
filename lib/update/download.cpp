#include "update/download.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <vector>

#include "core/format.h"
#include "core/path.h"
#include "core/progress.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "update/disk_space.h"
#include "update/download_record.h"

namespace vh::update {
namespace {

constexpr std::size_t readPieceSize = std::size_t{1} << 20;

// Counts and hashes an archive's bytes as they arrive, bounded by the manifest's size_bytes.
// Each piece is admitted first, then stored, then hashed, so nothing past the bound is ever
// stored and what was hashed is always on disk.
class ArchiveMeter {
 public:
  // A positive `sizeBytes` is the bound; zero or less bounds nothing (the launcher refuses
  // such a manifest before it downloads: requireSize).
  explicit ArchiveMeter(std::int64_t sizeBytes) : maxSize_(sizeBytes) {}
  // Counts `count` more bytes, or fails "download larger than the manifest's size_bytes
  // (N bytes)" when they would pass the bound.
  Status admit(std::size_t count);
  void hash(std::span<const std::uint8_t> piece) { digest_.update(piece); }
  std::uint64_t size() const { return received_; }
  bool tooLong() const { return tooLong_; }
  std::int64_t bound() const { return maxSize_; }
  std::string digestHex();  // once, at the end

 private:
  std::int64_t maxSize_;
  std::uint64_t received_ = 0;
  bool tooLong_ = false;
  crypto::Sha256 digest_;
};

// Admits and hashes the whole file at `path` into `meter`.
Status meterFile(std::string_view path, ArchiveMeter& meter, platform::FileSystem& files);

// The launcher's comparison of a digest with the manifest's "sha256": white space trimmed,
// any letter case; an empty expected digest compares nothing. The error is
// "sha256 mismatch: expected TEXT, got HEX".
Status checkDigest(std::string_view expectedSha256, std::string_view gotHex);

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// True when `contentRange` ("bytes FIRST-LAST/COMPLETE") is exactly the rest of a `size`-byte
// archive from byte `from`.
bool isRestOf(std::string_view contentRange, std::uint64_t from, std::uint64_t size) {
  constexpr std::string_view unit = "bytes ";
  if (contentRange.size() < unit.size() || !equalsIgnoringAsciiCase(contentRange.substr(0, unit.size()), unit)) {
    return false;
  }
  contentRange.remove_prefix(unit.size());
  const std::size_t dash = contentRange.find('-'), slash = contentRange.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  auto first = decimal(contentRange.substr(0, dash));
  auto last = decimal(contentRange.substr(dash + 1, slash - dash - 1));
  auto complete = decimal(contentRange.substr(slash + 1));
  return first == from && last == size - 1 && complete == size;
}

// The validator a later start sends back in If-Range: a strong ETag, else Last-Modified. A
// weak ETag never matches in If-Range, so it is no use.
DownloadRecord::Validator validatorOf(const net::ResponseHead& head, std::string& value) {
  if (!head.etag.empty() && !head.etag.starts_with("W/")) {
    value = head.etag;
    return DownloadRecord::Validator::etag;
  }
  if (!head.lastModified.empty()) {
    value = head.lastModified;
    return DownloadRecord::Validator::lastModified;
  }
  value.clear();
  return DownloadRecord::Validator::none;
}

// The manifest's digest as a record holds it.
std::string recordedDigest(std::string_view sha256) { return toLowerAscii(trimSpace(sha256)); }

class ArchiveSink : public net::ResponseHandler {
 public:
  // `record`: the download is written down beside the file, so that a later start can go on
  // from what it kept; nullopt: nothing is written down.
  ArchiveSink(std::string_view path, std::int64_t maxSize, std::optional<DownloadRecord> record,
              platform::FileSystem& files, UpdateProgress* progress)
      : path_(path), meter_(maxSize), record_(std::move(record)), files_(files), progress_(progress) {}

  // Goes on from the `meter.size()` bytes in the file, already hashed into `meter`, which
  // `record` describes.
  void resume(ArchiveMeter meter, DownloadRecord record) {
    meter_ = std::move(meter);
    kept_ = meter_.size();
    record_ = std::move(record);
  }

  Result<net::Next> onResponse(const net::ResponseHead& head) override {
    if (kept_ > 0 && head.status == 206) return goOn(head);
    if (kept_ > 0 && head.status == 416) return refuseRange("answered HTTP 416");
    if (head.status != 200) return fail(strprintf("download failed HTTP %d", head.status));
    // From the first byte: a first download, or one whose archive changed on the server (a
    // new validator) or whose server does not serve ranges.
    kept_ = 0;
    meter_ = ArchiveMeter(meter_.bound());
    VH_TRY(startOver(head));
    total_ = meter_.bound() > 0 ? std::optional<std::uint64_t>(meter_.bound()) : head.bodyLength;
    if (progress_) progress_->onDownload(0, total_);
    return net::Next::more;
  }

  Result<net::Next> onBody(std::span<const std::uint8_t> piece) override {
    VH_TRY(meter_.admit(piece.size()));
    if (auto written = file_.write(piece); !written) {
      writeFailed_ = true;
      return fail(written.error());
    }
    meter_.hash(piece);
    if (progress_) progress_->onDownload(meter_.size(), total_);
    return net::Next::more;
  }

  void close() {
    if (file_.isOpen()) (void)file_.close();
  }
  ArchiveMeter& meter() { return meter_; }
  // What went wrong makes the kept bytes worthless (or, for a write, the disk full).
  bool discardsKept() const { return writeFailed_ || rangeRefused_ || meter_.tooLong(); }
  // A failed exchange leaves bytes that a later start goes on from: those of this start, once
  // their record is written, or those an earlier one kept, which it has recorded already.
  bool resumable() const { return meter_.size() > 0 && (recorded_ || kept_ > 0); }
  // The bytes an earlier start kept were gone on from, not started again.
  bool wentOn() const { return kept_ > 0; }

 private:
  Status startOver(const net::ResponseHead& head) {
    // The old record goes before the file is cut back and the new one comes after, so that a
    // record never describes other bytes than the file's.
    const std::string recordPath = downloadRecordPath(path_);
    (void)files_.remove(recordPath);
    VH_TRY_ASSIGN(file, files_.create(path_, platform::File::Access::readWrite, 0666));
    file_ = std::move(file);
    if (record_) {
      record_->validatorKind = validatorOf(head, record_->validator);
      recorded_ = writeDownloadRecord(path_, *record_, files_).has_value();
      if (!recorded_) (void)files_.remove(recordPath);
    }
    return {};
  }

  Result<net::Next> goOn(const net::ResponseHead& head) {
    const std::uint64_t size = static_cast<std::uint64_t>(meter_.bound());
    const std::string encoding = toLowerAscii(head.contentEncoding);
    if (!encoding.empty() && encoding != "identity") {
      return refuseRange("sent it encoded (Content-Encoding: " + head.contentEncoding + ")");
    }
    if (!isRestOf(head.contentRange, kept_, size)) {
      return refuseRange("sent Content-Range \"" + head.contentRange + "\"");
    }
    // A server that ignored If-Range still names the version it sent.
    std::string validator;
    const auto kind = validatorOf(head, validator);
    if (record_ && kind == record_->validatorKind && kind != DownloadRecord::Validator::none &&
        validator != record_->validator) {
      return refuseRange("sent another version of the archive (" + validator + ", not " + record_->validator + ")");
    }
    VH_TRY_ASSIGN(file, files_.openAppend(path_));
    file_ = std::move(file);
    recorded_ = true;
    total_ = size;
    if (progress_) progress_->onDownload(kept_, total_);
    return net::Next::more;
  }

  Result<net::Next> refuseRange(const std::string& why) {
    rangeRefused_ = true;
    return fail(strprintf("download failed: asked for the rest of the archive from byte %llu, the server ",
                          static_cast<unsigned long long>(kept_)) +
                why + "; the kept part was removed and the next start downloads the archive whole");
  }

  std::string path_;
  ArchiveMeter meter_;
  std::optional<DownloadRecord> record_;
  platform::FileSystem& files_;
  UpdateProgress* progress_;
  std::uint64_t kept_ = 0;
  std::optional<std::uint64_t> total_;
  platform::File file_;
  bool recorded_ = false;
  bool writeFailed_ = false;
  bool rangeRefused_ = false;
};

void removeDownload(std::string_view stagedPath, platform::FileSystem& files) {
  (void)files.remove(downloadRecordPath(stagedPath));
  (void)files.remove(stagedPath);
}

bool recordMatches(const std::optional<DownloadRecord>& record, const ArchiveOffer& offer) {
  return record && offer.sizeBytes > 0 && record->sha256 == recordedDigest(offer.sha256) &&
         record->size == static_cast<std::uint64_t>(offer.sizeBytes);
}

struct Kept {
  ArchiveMeter meter;  // every kept byte admitted and hashed
  DownloadRecord record;
};

// What an earlier start kept of this archive; nullopt when nothing usable is kept (and
// whatever was there is gone). The kept bytes are read again for the digest: hashing runs
// far faster than any download, and a digest state kept on disk would be one more thing
// to trust.
std::optional<Kept> keptOf(const ArchiveOffer& offer, std::string_view stagedPath, platform::FileSystem& files) {
  auto record = readDownloadRecord(stagedPath, files);
  auto info = files.stat(stagedPath);
  if (recordMatches(record, offer) && info && !info->isDirectory && info->size > 0 &&
      info->size <= static_cast<std::uint64_t>(offer.sizeBytes)) {
    ArchiveMeter meter(offer.sizeBytes);
    if (meterFile(stagedPath, meter, files) && meter.size() == info->size) return Kept{std::move(meter), *record};
  }
  if (info || record || files.stat(downloadRecordPath(stagedPath))) removeDownload(stagedPath, files);
  return std::nullopt;
}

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

namespace {

Status meterFile(std::string_view path, ArchiveMeter& meter, platform::FileSystem& files) {
  VH_TRY_ASSIGN(file, files.openRead(path));
  std::vector<std::uint8_t> buffer(readPieceSize);
  for (;;) {
    VH_TRY_ASSIGN(got, file.read(buffer));
    if (got == 0) return {};
    VH_TRY(meter.admit(got));
    meter.hash(std::span(buffer).first(got));
  }
}

Status checkDigest(std::string_view expectedSha256, std::string_view gotHex) {
  if (expectedSha256.empty() || equalsIgnoringAsciiCase(trimSpace(expectedSha256), gotHex)) return {};
  return fail("sha256 mismatch: expected " + std::string(expectedSha256) + ", got " + std::string(gotHex));
}

}  // namespace

std::string resolveDownloadUrl(std::string_view baseUrl, std::string_view assetUrl) {
  if (assetUrl.empty() || assetUrl.front() != '/') return std::string(assetUrl);
  std::string url(baseUrl);
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url + std::string(assetUrl);
}

Status downloadArchive(net::HttpClient& client, std::string_view url, std::int64_t sizeBytes, std::string_view sha256,
                       std::string_view stagedPath, platform::FileSystem& files, UpdateObserver& observer) {
  ArchiveSink sink(stagedPath, sizeBytes, std::nullopt, files, nullptr);
  auto status = client.get(url, sink);
  sink.close();
  if (!status) {
    if (sink.discardsKept()) (void)files.remove(stagedPath);
    return fail(status.error());
  }
  const std::string digest = sink.meter().digestHex();
  observer.onArchiveReceived({stagedPath, sink.meter().size(), digest, false}, checkDigest(sha256, digest));
  return {};
}

bool keepsDownloadOf(std::string_view stagedPath, const ArchiveOffer& offer, platform::FileSystem& files) {
  return recordMatches(readDownloadRecord(stagedPath, files), offer);
}

Status downloadAndVerifyZip(net::HttpClient& client, const ArchiveOffer& offer, std::string_view stagedPath,
                            bool mayResume, platform::FileSystem& files, UpdateProgress* progress,
                            UpdateObserver& observer) {
  std::optional<Kept> kept;
  std::uint64_t keptBytes = 0;
  if (mayResume) {
    kept = keptOf(offer, stagedPath, files);
    if (kept) keptBytes = kept->meter.size();
  } else {
    removeDownload(stagedPath, files);
  }
  const auto size = static_cast<std::uint64_t>(offer.sizeBytes);
  if (kept && keptBytes == size) {
    // Downloaded whole by an earlier start whose extraction failed: no request at all.
    const std::string digest = kept->meter.digestHex();
    const Status matched = checkDigest(offer.sha256, digest);
    observer.onArchiveReceived({stagedPath, size, digest, true}, matched);
    if (matched) {
      if (progress) progress->onDownload(size, size);
      return {};
    }
    removeDownload(stagedPath, files);
    kept.reset();
    keptBytes = 0;
  }
  VH_TRY(requireFreeSpace(parentPath(stagedPath), size - keptBytes, "the download", files));

  ArchiveSink sink(stagedPath, offer.sizeBytes, DownloadRecord{recordedDigest(offer.sha256), size, {}, {}}, files,
                   progress);
  const std::string url = resolveDownloadUrl(offer.baseUrl, offer.assetUrl);
  Result<int> status;
  if (kept) {
    // The validator the kept bytes came with: a server whose archive changed since sends it
    // whole (200) instead of the rest of another file.
    const net::ByteRange rest{keptBytes, kept->record.validator};
    sink.resume(std::move(kept->meter), std::move(kept->record));
    status = client.get(url, rest, sink);
  } else {
    status = client.get(url, sink);
  }
  sink.close();
  if (!status) {
    if (sink.discardsKept()) {
      removeDownload(stagedPath, files);
    } else if (sink.resumable()) {
      return fail(Error(status.error().message() + "; " + formatMegabytes(sink.meter().size(), false) + " of " +
                        formatMegabytes(size, true) + " MB kept; the next start continues"));
    }
    return fail(status.error());
  }
  const std::string digest = sink.meter().digestHex();
  const Status matched = checkDigest(offer.sha256, digest);
  observer.onArchiveReceived({stagedPath, sink.meter().size(), digest, sink.wentOn()}, matched);
  if (!matched) {
    removeDownload(stagedPath, files);
    return matched;
  }
  // The signed size is the archive's exact size: one that ends short is not the release
  // signed, whatever its digest, and trying it again would end short again.
  if (sink.meter().size() != size) {
    removeDownload(stagedPath, files);
    return fail(strprintf("download ended after %llu bytes; the manifest's size_bytes is %llu",
                          static_cast<unsigned long long>(sink.meter().size()), static_cast<unsigned long long>(size)));
  }
  return {};
}

}  // namespace vh::update
