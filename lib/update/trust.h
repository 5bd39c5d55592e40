#pragma once
// Which keys a launcher believes, and how many of them must agree. The build holds the root:
// one or more root keys and a threshold. Until a key document signed by enough of them names
// others, the root keys are also the release keys that sign manifests (a build with one key,
// as before, trusts exactly that key). A key document moves the launcher to its release keys,
// and optionally to a new root, when enough of the current root signed it (and, for a new root,
// enough of the new root too, so that a mistyped new key cannot lock every launcher out).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "crypto/crypto.h"
#include "update/key_document.h"

namespace vh::update {

// What the build trusts, as the launcher's options and the build give it: key texts in
// hexadecimal (either case, white space around ignored), checked only once the manifest and its
// signature have been fetched, as the single key always was.
struct TrustRoot {
  std::vector<std::string> keys;
  std::size_t threshold = 1;
  bool manifestsExpire = false;  // the build requires every manifest to carry "expires"
};

// The root a program's options and build give: `publicKey` (the -pubkey option) and the
// build's further root keys, separated by commas (blanks around each ignored, empty ones
// skipped), at `threshold`.
TrustRoot makeTrustRoot(std::string_view publicKey, std::string_view moreRootKeys, std::size_t threshold,
                        bool manifestsExpire);

struct KeySet {
  std::vector<crypto::PublicKey> keys;
  std::size_t threshold = 1;
};

// What a launcher trusts now: the build's root, or the newest key document it verified.
struct TrustState {
  KeySet root;
  KeySet release;
  std::uint64_t version = 0;  // of the key document; 0: none yet, the build's root alone
  bool buildRequiresExpiry = false;
  bool documentRequiresExpiry = false;
  std::optional<KeyDocument> document;  // the document itself, once there is one

  bool requiresExpiry() const { return buildRequiresExpiry || documentRequiresExpiry; }
  // "key document version 3", or "this launcher's built-in keys".
  std::string describe() const;
};

// The state of a launcher that has seen no key document. Errors: "invalid public key" for a
// key text that is not 64 hex digits; a threshold of 0 or above the number of keys.
Result<TrustState> builtInTrust(const TrustRoot& root);

// The state once `document` is believed. Refused, saying why: a version older than the current
// one (an older document replayed); the same version with other content; fewer valid signatures
// by the current root than its threshold, or by the root the document names than that root's
// (the same check twice when the root stays). The same document again gives the same state.
Result<TrustState> advanceTrust(const TrustState& current, const KeyDocument& document);
// The state a kept document stands for: it was verified when it was kept, through whatever
// roots came between, so it is taken as it is over the build's.
TrustState adoptKept(const TrustState& builtIn, const KeyDocument& document);

// The keys of `set` with a valid signature over `message` among `signatures`, each counted once.
std::vector<crypto::PublicKey> validSigners(const KeySet& set, std::span<const std::uint8_t> message,
                                            std::span<const KeySignature> signatures);

// Manifests' expiry times: "YYYY-MM-DDTHH:MM:SSZ", in UTC, nothing else.
std::optional<std::chrono::sys_seconds> parseExpiry(std::string_view text);
std::string formatExpiry(std::chrono::sys_seconds time);    // the same form
std::string describeExpiry(std::chrono::sys_seconds time);  // "2027-02-01 00:00:00 UTC", for messages

// A player's clock that runs a little ahead must not turn a good manifest away: a manifest
// counts as expired only this long after its time. Larger errors are what the publisher's
// margin is for (publish's default validity and verify's warning).
inline constexpr std::chrono::hours expiryAllowance{24};

// Whether a manifest with `expires` (its "expires" text, "" when it has none) may be believed at
// `now` under `state`. Errors: an expiry that is not a time; none where the state requires one;
// "manifest expired on DATE; the publisher must sign it again".
Status checkExpiry(const TrustState& state, std::string_view expires, std::chrono::system_clock::time_point now);

}  // namespace vh::update
