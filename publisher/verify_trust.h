#pragma once
// verify's rows for what a launcher believes a manifest under: its signatures against the
// current release keys (and the key document beside it, when one is needed or named), and its
// expiry time, with a warning while there is still time to sign it again.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "update/accept_manifest.h"
#include "verify.h"

namespace vh::release {

// verify warns when a manifest expires sooner than this: time enough to run resign.
inline constexpr std::chrono::hours expiryWarning{24 * 7};

class TrustRows {
 public:
  // The launcher's own trust step over a fresh install's state in `stateDir` (on `files`, below
  // verify's staging folder): no kept key document, as on a new install.
  TrustRows(const update::TrustRoot& root, std::span<const std::uint8_t> manifest, std::string_view signatureText,
            const update::TrustDocuments& documents, const std::string& stateDir, platform::FileSystem& files);

  // "signature": enough valid signatures, or why not.
  VerifyRow signatures();
  // Once the manifest is read: "key document" (the one the manifest is believed under, when
  // there is one) and "expires" (when the manifest has one, or must).
  std::vector<VerifyRow> afterReading(const update::UpdateManifest& manifest,
                                      std::chrono::system_clock::time_point now);

 private:
  const update::TrustRoot& root_;
  update::ManifestTrust trust_;
  bool signed_ = false;
};

}  // namespace vh::release
