#pragma once
// verify's rows for what a launcher believes a manifest under, from what its run was seen to
// do: its signatures against the current release keys (and the key document beside it, when
// one was needed or named), and its expiry time, with a warning while there is still time to
// sign it again.

#include <chrono>
#include <vector>

#include "update/manifest.h"
#include "update/trust.h"
#include "verify.h"
#include "verify_parts.h"

namespace vh::release {

// verify warns when a manifest expires sooner than this: time enough to run resign.
inline constexpr std::chrono::hours expiryWarning{24 * 7};

// The root of trust the request names: its `trust`, or its `publicKey` alone.
update::TrustRoot trustRootOf(const VerifyRequest& request);

// "signature": enough valid signatures by the release keys, or why not, as the run counted them.
VerifyRow signatureRow(const update::TrustRoot& root, const Seen& seen);
// Once the manifest is read: "key document" (the one the manifest is believed under, when
// there is one) and "expires" (when the manifest has one, or must). Where the run stopped
// before the expiry, it is checked here at `now` under the keys the run had reached.
std::vector<VerifyRow> trustRows(const Seen& seen, const update::UpdateManifest& manifest,
                                 std::chrono::system_clock::time_point now);

}  // namespace vh::release
