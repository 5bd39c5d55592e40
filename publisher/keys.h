#pragma once
// The publisher's side of keys that change: several signing keys for one manifest (the first
// writes ".sig", the others the signature file beside it), the key document, expiry times, and
// the re-signing of a published manifest with a new expiry time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "crypto/crypto.h"
#include "platform/file_system.h"

namespace vh::release {

// How long a manifest stays believed when publish or resign is not told: long enough that a
// player's clock wrong by a week or two still believes a manifest re-signed on schedule, short
// enough that a frozen mirror is found out within a month.
inline constexpr int defaultExpiryDays = 30;

Result<std::vector<crypto::SecretKey>> readSecretKeys(platform::FileSystem& files, std::span<const std::string> paths);
Result<crypto::PublicKey> readPublicKey(platform::FileSystem& files, std::string_view path);

// An -expires value as the manifest's "expires" text: "" for `fallback`, "never" for none (""),
// "30d" or "12h" from `now`, or a time "2027-02-01T00:00:00Z" as it stands.
Result<std::string> resolveExpiry(std::string_view option, std::string_view fallback,
                                  std::chrono::system_clock::time_point now);
// Refuses an expiry time that is not after `now`: no launcher would take the manifest.
Status requireFutureExpiry(std::string_view expires, std::chrono::system_clock::time_point now);

// The version of the key document published beside `manifestFile`; nullopt when there is none.
// One that the launcher could not read is an error.
Result<std::optional<std::uint64_t>> publishedKeysVersion(platform::FileSystem& files, const std::string& manifestFile);

// Puts a manifest and its signatures in place beside one another: the manifest, its ".sig" by
// the first key, and, with more than one key or when one is there already, the signature file
// by the others. Each is written whole under a temporary name first; the renames go manifest,
// ".sig", signature file. `rerun` is the command to run again when a signature could not be
// put in place after the manifest was ("publish", "resign").
Status placeSignedManifest(platform::FileSystem& files, const std::string& manifestFile, std::string_view text,
                           std::span<const crypto::SecretKey> keys, std::string_view rerun);

// What the key document says, before it is signed.
struct KeyDocumentInput {
  std::uint64_t version = 0;
  std::vector<std::string> releasePubPaths;
  std::size_t releaseThreshold = 1;
  std::vector<std::string> rootPubPaths;
  std::size_t rootThreshold = 1;
  bool manifestsExpire = false;
};
// The document's text, signed by `keys` (none: signed later with signKeyDocument). Refuses a
// document no launcher would read (update::checkKeyDocument).
Result<std::string> makeKeyDocument(platform::FileSystem& files, const KeyDocumentInput& input,
                                    std::span<const crypto::SecretKey> keys);
// A key document's text with the signatures of `keys` added (a key that signed already signs
// again in its place): how root keys kept on separate machines each sign in turn.
Result<std::string> signKeyDocument(std::string_view text, std::span<const crypto::SecretKey> keys);

struct ResignInput {
  std::string root;
  std::string manifestPath;
  std::vector<std::string> keyPaths;
  std::string expires;  // resolved: a time, or "" for none
  // A new share of installs for the published version (1 to 100), never below the published
  // one: installs that took the version keep it, so a lowered share would only mislead.
  std::optional<std::int64_t> rolloutPercent = std::nullopt;
};
// Re-signs the manifest published at ROOT/manifestPath with a new "expires" (and the published
// key document's version as its "keys_version"), and a raised share when given, keeping every
// other member as it is: no new release. Returns the manifest file.
Result<std::string> resignManifest(platform::FileSystem& files, const ResignInput& input);

}  // namespace vh::release
