#pragma once
// What a running update tells whoever watches its steps: each document it fetched, the
// signatures' verdict and the keys they were counted under, the manifest it read, the key
// document it names and its expiry, the archive's URL, the archive it received and
// the plan it made. A check of a release (the publisher's `verify`) builds its rows from these,
// so what it shows is what the launcher's own run saw, never a second fetch of its own. The run
// stops where the launcher stops: a step that was not reached is not told.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "install/install_plan.h"
#include "update/manifest.h"
#include "update/trust.h"

namespace vh::update {

// What the update received of the archive: all of it, before its digest decided.
struct ArchiveReceived {
  std::string_view path;  // where the run keeps it, in the install's staging folder
  std::uint64_t size = 0;
  std::string_view sha256;  // lower-case hex of the bytes received
  bool reused = false;      // kept by an earlier start, whole or in part
};

// Every member does nothing here; a watcher overrides what it wants to hear. Calls come on
// the update's own thread, in the order of the steps; what they are given lives only for the
// call.
class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;
  // The manifest's bytes fetched from `url`, or why they could not be.
  virtual void onManifestFetched(std::string_view url, const Result<std::vector<std::uint8_t>>& bytes) {
    (void)url, (void)bytes;
  }
  // The same for its ".sig"; a failure ends the run ("signature missing: ...").
  virtual void onSignatureFetched(std::string_view url, const Result<std::vector<std::uint8_t>>& bytes) {
    (void)url, (void)bytes;
  }
  // The signatures counted over the manifest's exact bytes against the current release keys
  // (accept_manifest.h): ".sig", and the signature file and the key document beside the
  // manifest when they were needed.
  virtual void onSignatureChecked(const Status& verdict) { (void)verdict; }
  // What they were counted under: the build's root, or the key document kept or fetched. Told
  // just after onSignatureChecked, whatever its verdict.
  virtual void onTrustState(const TrustState& state) { (void)state; }
  // The signed manifest read, or why it could not be.
  virtual void onManifestRead(const Result<UpdateManifest>& manifest) { (void)manifest; }
  // The key document the manifest names ("keys_version") checked against the state: `state` is
  // the one the manifest is believed under from here, a newer document fetched for it included.
  virtual void onKeysVersionChecked(const Status& verdict, const TrustState& state) { (void)verdict, (void)state; }
  // The manifest's expiry time against the system's clock under that state.
  virtual void onExpiryChecked(const Status& verdict) { (void)verdict; }
  // The archive's URL, resolved once the offer is newer and complete; told just before the
  // download, whose failure then ends the run with its own error.
  virtual void onArchiveUrl(std::string_view url) { (void)url; }
  // The archive whole in the staging folder; `digest` is the comparison with the manifest's
  // (a mismatch ends the run with it).
  virtual void onArchiveReceived(const ArchiveReceived& archive, const Status& digest) { (void)archive, (void)digest; }
  // What the archive's file list makes of the install before anything is written: written,
  // kept, removed, and the refusals (a refusal ends the run). Not told for an archive without
  // a list.
  virtual void onPlan(const install::InstallPlan& plan) { (void)plan; }
};

// The watcher that hears nothing: what the launcher passes.
UpdateObserver& unobserved();

}  // namespace vh::update
