#pragma once
// The step between fetching the manifest with its ".sig" and believing it: enough signatures by
// the current release keys, the key document when one is needed, and the expiry time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"
#include "platform/file_system.h"
#include "update/manifest.h"
#include "update/trust.h"
#include "update/update_observer.h"

namespace vh::update {

// Where the install keeps the newest key document it verified, below the bookkeeping folder,
// where no archive may write.
std::string keptKeyDocumentPath(std::string_view installDir);

// The two documents fetched only when needed, each at most once: MANIFEST-URL +
// keyDocumentSuffix and + signatureFileSuffix. Any failure (a 404 included) counts as "not
// published"; its text goes into the message when the manifest is refused for want of them.
struct TrustDocuments {
  std::function<Result<std::vector<std::uint8_t>>()> keyDocument;
  std::function<Result<std::vector<std::uint8_t>>()> signatures;
};
// The two beside `manifestUrl`, fetched through `client` (the documents' client, which must
// outlive the result).
TrustDocuments documentsBeside(net::HttpClient& client, std::string_view manifestUrl);

// The steps of acceptManifest one at a time, for a check that reports each (verify).
class ManifestTrust {
 public:
  // The manifest, the signature text and the documents are viewed, not copied: they must outlive this.
  ManifestTrust(std::span<const std::uint8_t> manifest, std::string_view signatureText, const TrustDocuments& documents,
                std::string_view installDir, platform::FileSystem& files);

  // Steps 1 to 4.
  Status signatures(const TrustRoot& root);
  // Step 5, given the manifest's "keys_version".
  Status keysVersion(std::int64_t named);
  // What the manifest is believed under so far.
  const TrustState& state() const { return state_; }

 private:
  bool enough();
  void loadSignatureFile();
  bool newerKeyDocument(std::uint64_t atLeast);
  std::string shortfall() const;

  std::span<const std::uint8_t> manifest_;
  const TrustDocuments& documents_;
  std::string installDir_;
  platform::FileSystem& files_;
  TrustState state_;
  std::optional<crypto::Signature> sig_;
  std::string sigError_;
  std::vector<crypto::PublicKey> signers_;
  bool sigsTried_ = false, sigsFound_ = false, keysTried_ = false, keysFound_ = false;
  std::vector<KeySignature> extra_;
  std::string sigsNote_, keysNote_;
  std::optional<KeyDocument> fetched_;
};

struct AcceptedManifest {
  UpdateManifest manifest;
  TrustState trust;  // what the manifest was believed under
};

// In order:
// 1. The root's keys (TrustRoot) are checked: "invalid public key".
// 2. The install's kept key document, when it reads, stands over the build's root.
// 3. The ".sig" text and, when it alone is not enough, the signature file, are counted against
//    the release keys: each key once, and only a key of the current set counts (a key the
//    document removed counts no more).
// 4. Too few: the key document is fetched; a newer one that enough root keys signed is kept
//    (written through `files`) and step 3 is counted again under it.
// 5. The manifest is read; one that names a key document newer than the one kept has it
//    fetched and verified as in step 4 first, and is counted again under it.
// 6. checkExpiry at `now`.
// `observer` hears each verdict as it falls (update_observer.h): the signatures' with the state
// they were counted under, the manifest read, the key document it names, the expiry.
// A launcher of one key with nothing kept and neither document published reports exactly as
// the single signature always did ("invalid signature format", "ed25519 signature verification
// failed"). Otherwise a refusal names what fell short: how many valid signatures of how many
// needed, under which keys, and why each source gave no more.
Result<AcceptedManifest> acceptManifest(const TrustRoot& root, std::span<const std::uint8_t> manifestBytes,
                                        std::string_view signatureText, const TrustDocuments& documents,
                                        std::string_view installDir, platform::FileSystem& files,
                                        std::chrono::system_clock::time_point now, UpdateObserver& observer);

}  // namespace vh::update
