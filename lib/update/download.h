#pragma once
// Downloading the update archive into the staging folder while computing its digest, and
// going on with what an earlier start kept of it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "crypto/crypto.h"
#include "net/http_client.h"
#include "platform/file_system.h"
#include "update/update_progress.h"

namespace vh::update {

// The archive's URL: an asset URL beginning with "/" is appended to `baseUrl` (one trailing
// "/" of the base dropped); anything else is used unchanged.
std::string resolveDownloadUrl(std::string_view baseUrl, std::string_view assetUrl);

// Counts and hashes an archive's bytes as they arrive, bounded by the manifest's size_bytes:
// the part of the download that a publisher's check of a release runs over a local file too.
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

struct ReceivedArchive {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

// GET `url` into `stagedPath` in one streaming pass (each piece to the file, then to the
// meter), from the first byte and keeping no record to go on from. A status other than 200 is
// "download failed HTTP N" and no file is made; a broken transfer leaves the partial file; a
// body longer than a positive `sizeBytes` ends the download at its first byte past the bound,
// removes the file and gives the meter's error. `progress`, when given, hears of every piece
// once it is on disk.
Result<ReceivedArchive> downloadArchive(net::HttpClient& client, std::string_view url, std::int64_t sizeBytes,
                                        std::string_view stagedPath, platform::FileSystem& files,
                                        UpdateProgress* progress);

// What the manifest says of the archive to download.
struct ArchiveOffer {
  std::string baseUrl, assetUrl;  // resolved with resolveDownloadUrl
  std::string sha256;             // the manifest's text, as checkDigest takes it
  std::int64_t sizeBytes = 0;     // positive
};

// True when the staging folder of `stagedPath` keeps a download of exactly this archive (its
// record names the same digest and size): such a folder is not cleared.
bool keepsDownloadOf(std::string_view stagedPath, const ArchiveOffer& offer, platform::FileSystem& files);

// Brings `stagedPath` to the whole archive that `offer` names, checked by its digest.
//
// What an earlier start kept there counts when its record (download_record.h) names the same
// digest and size and the file is no longer than that: a complete file whose digest matches is
// used without any request; a shorter one is hashed again from the disk and only the rest is
// asked for (Range, If-Range with the server's validator, the identity encoding). Anything
// else kept is removed and the archive is fetched from its first byte. With `mayResume` false
// (no lock on the install), nothing kept is used, so no two processes append to one file.
//
// Before the request, the free space is compared with what remains to download. A 200 answer
// starts the file again; a 206 must be for exactly the rest, unencoded, of the same version, or
// the kept bytes are removed and the next start downloads the archive whole. A broken transfer
// (the deadline included) keeps what arrived and says "N of M MB kept; the next start continues";
// a write that fails, a body past size_bytes or a digest that does not match removes the file
// and its record.
Status downloadAndVerifyZip(net::HttpClient& client, const ArchiveOffer& offer, std::string_view stagedPath,
                            bool mayResume, platform::FileSystem& files, UpdateProgress* progress);

}  // namespace vh::update
