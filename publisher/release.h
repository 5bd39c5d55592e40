#pragma once
// What a publisher does to ship an update: a key pair, an update archive from a folder, a
// manifest naming it with its digest, and the detached signature over the manifest's bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bases.h"
#include "core/error.h"
#include "crypto/crypto.h"
#include "staged_file.h"
#include "transfer.h"
#include "update/update_progress.h"

namespace vh::release {

// Writes NAME.key (the secret seed, 64 hex digits, readable by the owner only) and NAME.pub
// (the public key, 64 hex digits) — each followed by a line feed. Refuses to overwrite an
// existing secret key.
Result<crypto::PublicKey> generateKeyPair(platform::FileSystem& files, std::string_view keyPath,
                                          std::string_view pubPath);
Result<crypto::SecretKey> readSecretKey(platform::FileSystem& files, std::string_view keyPath);

struct PackedArchive {
  platform::StagedFile archive;   // whole under its temporary name; commit() puts it in place
  std::vector<BaseReport> bases;  // one per base, in the order given; empty without bases
};

// Packs the files and folders below `sourceDir` into a deflated ZIP, with paths relative to the
// folder ("/" separated, sorted, so the same folder gives the same bytes), and the folder's file
// list (install::fileListPath) as the last entry: every file with its size and SHA-256 and
// every folder, version.txt left out. Without bases the archive holds everything; with them,
// the whole list but only what at least one base lacks or has other content for (see
// Bases::needs), and the launcher's plan is run over every base before the archive is
// returned: a base it would refuse is an error naming the base and the files. Names are
// checked first (checkSourceNames): a folder with a name the launcher or Windows would not
// take is refused, naming each, before anything is read or written.
// The archive is written to disk as it is made, beside `archivePath` under a temporary name
// (its folder made when missing), and only the caller's commit() gives it that name: a refused
// or failed pack leaves nothing but that folder, and an earlier file at `archivePath` as it
// was. Memory stays bounded whatever the folder weighs: a few files in flight, each held whole
// only up to 4 MiB (larger ones deflate into a file beside the archive), plus the names.
// `progress`, when given, hears of each file of the folder as it is looked at (onExtract).
Result<PackedArchive> packFolder(platform::FileSystem& files, std::string_view sourceDir, std::string_view archivePath,
                                 std::span<const std::string> baseDirs = {},
                                 update::UpdateProgress* progress = nullptr);
// packFolder, then the archive put at `archivePath`. Returns the per-base reports.
Result<std::vector<BaseReport>> packFolderToFile(platform::FileSystem& files, std::string_view sourceDir,
                                                 std::string_view archivePath,
                                                 std::span<const std::string> baseDirs = {},
                                                 update::UpdateProgress* progress = nullptr);

struct ManifestInput {
  std::string version;
  std::string releaseDate;
  std::vector<std::string> changelog;
  std::string windowsUrl;        // full URL, or a path beginning with "/" on the update host
  std::string archivePath;       // the update archive, for its digest and size
  std::string expires = {};      // "expires": a time as update::parseExpiry reads it; "" leaves it out
  std::int64_t keysVersion = 0;  // "keys_version"; 0 leaves it out
  // "windows_transfer" and "windows_changes" (transfer.h), their url the webPath below the
  // archive's base folder with "/" before it; none leaves them out.
  std::optional<PublishedDocument> transfer = {};
  std::optional<PublishedDocument> changes = {};
  // "rollout_percent": the share of installs that take the version now; 100 leaves it out.
  std::int64_t rolloutPercent = 100;
  std::vector<std::string> withdrawn = {};  // "withdrawn": versions that go back to this one
  std::vector<std::string> mirrors = {};    // windows "mirrors": full URLs of the same archive
};
// The manifest's JSON text (UTF-8, two-space indented, ending in a line feed) for the archive
// at `input.archivePath`. Refuses a version the launcher reads otherwise
// (update::checkOfferedVersion), an archive URL it could not fetch (neither a path beginning
// with "/" nor a full URL), texts that are not UTF-8, an expiry that is not a time, and a share
// outside 1 to 100.
Result<std::string> makeManifest(platform::FileSystem& files, const ManifestInput& input);
// The same for an archive known by its digest and size (input.archivePath unused).
Result<std::string> manifestText(const ManifestInput& input, const crypto::Digest& archiveDigest,
                                 std::uint64_t archiveSize);

// The changelog file's lines as the manifest's entries: UTF-8 (a byte-order mark at the start
// dropped), CR LF read as LF, no final empty line, at most maxChangelogSize bytes.
inline constexpr std::size_t maxChangelogSize = 64 * 1024;
Result<std::vector<std::string>> readChangelog(platform::FileSystem& files, std::string_view path);

// The signature document for `message`: 128 lower-case hex digits and a line feed.
Result<std::string> signDocument(const crypto::SecretKey& key, std::span<const std::uint8_t> message);

}  // namespace vh::release
