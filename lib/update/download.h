#pragma once
// Downloading the update archive into the staging folder while computing its digest.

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
  // A positive `sizeBytes` is the bound; zero or less bounds nothing.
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

// The launcher's comparison of a digest with the manifest's "sha256": white space trimmed,
// any letter case; an empty expected digest compares nothing. The error is
// "sha256 mismatch: expected TEXT, got HEX".
Status checkDigest(std::string_view expectedSha256, std::string_view gotHex);

struct ReceivedArchive {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

// GET `url` into `stagedPath` in one streaming pass (each piece to the file, then to the
// meter). A status other than 200 is "download failed HTTP N" and no file is made; a broken
// transfer leaves the partial file; a body longer than a positive `sizeBytes` ends the
// download at its first byte past the bound, removes the file and gives the meter's error.
// `progress`, when given, hears of every piece once it is on disk.
Result<ReceivedArchive> downloadArchive(net::HttpClient& client, std::string_view url, std::int64_t sizeBytes,
                                        std::string_view stagedPath,
                                        platform::FileSystem& files = platform::realFileSystem(),
                                        UpdateProgress* progress = nullptr);

// downloadArchive() from resolveDownloadUrl(baseUrl, assetUrl), then checkDigest(); a digest
// that does not match removes the file. A shorter body than `sizeBytes` is left to the digest.
Status downloadAndVerifyZip(net::HttpClient& client, std::string_view baseUrl, std::string_view assetUrl,
                            std::string_view expectedSha256, std::int64_t sizeBytes, std::string_view stagedPath,
                            platform::FileSystem& files = platform::realFileSystem(),
                            UpdateProgress* progress = nullptr);

}  // namespace vh::update
