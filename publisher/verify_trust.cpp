/*
 * Turns what a verify run recorded in a Seen into report rows on a manifest's signature, key
 * document and expiry. trustRootOf settles the root keys, which signatureRow needs only to word
 * its row; trustRows picks one TrustState and uses it for both the key document row and any expiry
 * check still to do. Nothing here keeps state or reads a clock: the time comes in as `now`.
 */
#include "verify_trust.h"

#include "core/format.h"
#include "core/text.h"

namespace vh::release {
namespace {

std::string describeDocument(const update::KeyDocument& d) {
  return strprintf("version %llu: %zu of %zu release key(s) sign a manifest, %zu of %zu root key(s) the next document",
                   static_cast<unsigned long long>(d.version), d.releaseThreshold, d.releaseKeys.size(),
                   d.rootThreshold, d.rootKeys.size()) +
         (d.manifestsExpire ? "; manifests must expire" : "");
}

// A failed verdict returns before the time is parsed. After a passing one the parse result is
// dereferenced directly, so manifest.Expires must hold a time then; trustRows keeps to this by
// calling with a passing verdict only when Expires is not empty.
VerifyRow expiryRow(const Status& verdict, const update::UpdateManifest& manifest,
                    std::chrono::system_clock::time_point now) {
  if (!verdict) return {Verdict::fail, "expires", verdict.error().message()};
  const auto time = *update::parseExpiry(manifest.Expires);
  // Rounds down to whole hours: 167 h 59 min left counts as 167 and warns, while 168 h 30 min
  // counts as 168, is not below the 168 of expiryWarning, and prints as 7 days.
  const auto left = std::chrono::floor<std::chrono::hours>(time - now);
  const std::string when = update::describeExpiry(time);
  if (left < expiryWarning) {
    return {Verdict::warn, "expires",
            strprintf("%s, in %lld hour(s): sign it again with resign before then, or every launcher refuses it",
                      when.c_str(), static_cast<long long>(left.count()))};
  }
  return {Verdict::ok, "expires",
          strprintf("%s, in %lld day(s)", when.c_str(), static_cast<long long>(left.count() / 24))};
}

}  // namespace

update::TrustRoot trustRootOf(const VerifyRequest& request) {
  // An empty key list alone selects the fallback; whatever else `trust` holds is then ignored.
  return request.trust.keys.empty() ? update::TrustRoot{{request.publicKey}, 1, false} : request.trust;
}

VerifyRow signatureRow(const update::TrustRoot& root, const Seen& seen) {
  // Two layers: unset means the run never got to the signature, set but failed carries the error
  // to show. Both end here, so the code below can count on a fetched signature.
  if (!seen.signature || !*seen.signature) {
    const std::string why = seen.signature ? seen.signature->error().message() : "not fetched";
    return {Verdict::fail, "signature", "signature missing: " + why};
  }
  const std::string keys = root.keys.size() == 1 ? "key " + root.keys.front() : "the build's root keys";
  if (seen.signatureVerdict && !*seen.signatureVerdict) {
    return {Verdict::fail, "signature", seen.signatureVerdict->error().message() + " (" + keys + ")"};
  }
  // Null when the run recorded no state. The short wording serves that case and a single root key
  // at version 0; three root keys at version 0 still get the wording with counts.
  const update::TrustState* state = seen.signedUnder ? &*seen.signedUnder : nullptr;
  if (!state || (state->version == 0 && root.keys.size() == 1)) {
    return {Verdict::ok, "signature", "Ed25519 over the manifest as served, " + keys};
  }
  return {Verdict::ok, "signature",
          strprintf("Ed25519 over the manifest as served, enough of the %zu release key(s) of %s (%zu needed)",
                    state->release.keys.size(), state->describe().c_str(), state->release.threshold)};
}

std::vector<VerifyRow> trustRows(const Seen& seen, const update::UpdateManifest& manifest,
                                 std::chrono::system_clock::time_point now) {
  std::vector<VerifyRow> rows;
  // The state the manifest was believed under wins over the one its signature was counted under;
  // the empty default leaves checkExpiry something to work with when the run reached neither.
  const update::TrustState state = seen.believedUnder ? *seen.believedUnder
                                   : seen.signedUnder ? *seen.signedUnder
                                                      : update::TrustState{};
  // Without a passed signature there is no key document row, since signatureRow already reports
  // that failure.
  if (seen.signatureVerdict && *seen.signatureVerdict) {
    if (seen.keysVersion && !*seen.keysVersion) {
      rows.push_back({Verdict::fail, "key document", seen.keysVersion->error().message()});
    } else if (state.document) {
      rows.push_back({Verdict::ok, "key document", describeDocument(*state.document)});
    }
  }
  const Status expiry = seen.expiry ? *seen.expiry : update::checkExpiry(state, manifest.Expires, now);
  // A passing check with no expiry time adds no row; a failing one does even when Expires is
  // empty, so a required but absent time shows up.
  if (!expiry || !manifest.Expires.empty()) rows.push_back(expiryRow(expiry, manifest, now));
  return rows;
}

}  // namespace vh::release
