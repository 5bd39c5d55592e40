#include "update/update.h"

#include <algorithm>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "platform/file_system.h"
#include "platform/hold_retry.h"
#include "platform/platform.h"
#include "update/accept_manifest.h"
#include "update/chunk_update.h"
#include "update/download.h"
#include "update/download_record.h"
#include "update/extract_safe.h"
#include "update/fetch.h"
#include "update/manifest.h"
#include "update/rollout.h"
#include "update/signature.h"
#include "update/update_record.h"
#include "update/update_transaction.h"
#include "update/version.h"

namespace vh::update {

UpdateObserver& unobserved() {
  static UpdateObserver nobody;
  return nobody;
}

UpdateSystem realUpdateSystem(platform::FileSystem& files) {
  UpdateSystem system(files);
  system.makeClient = [](std::chrono::nanoseconds timeout) { return net::HttpClient(timeout); };
  system.runningExe = platform::executablePath();
  return system;
}

std::string deriveBaseUrl(std::string_view manifestUrl) {
  constexpr std::string_view suffix = "/manifest.json";
  if (auto at = manifestUrl.find("/api/"); at != std::string_view::npos && at > 0) {
    return std::string(manifestUrl.substr(0, at));
  }
  if (manifestUrl.size() >= suffix.size() && manifestUrl.ends_with(suffix)) {
    return std::string(manifestUrl.substr(0, manifestUrl.size() - suffix.size()));
  }
  return std::string(manifestUrl);
}

Status requireDownloadUrl(const PlatformAsset& asset) {
  if (asset.URL.empty()) return fail("windows download URL missing in manifest");
  return {};
}

Status requireDigest(const PlatformAsset& asset) {
  if (asset.SHA256.empty()) return fail("windows sha256 missing in manifest");
  return {};
}

Status requireSize(const PlatformAsset& asset) {
  if (asset.Size > 0) return {};
  if (asset.Size == 0) return fail("windows size_bytes missing in manifest");
  return fail(strprintf("windows size_bytes in manifest is %lld, not a size", static_cast<long long>(asset.Size)));
}

bool withdrawalMovesBack(const UpdateManifest& manifest, std::string_view installed) {
  auto same = [](std::string_view a, std::string_view b) { return !isNewerVersion(a, b) && !isNewerVersion(b, a); };
  return isNewerVersion(installed, manifest.Version) &&
         std::any_of(manifest.Withdrawn.begin(), manifest.Withdrawn.end(),
                     [&](const std::string& withdrawn) { return same(withdrawn, installed); });
}

Status requireRecordableVersion(std::string_view version) {
  if (version.size() + 1 <= maxVersionFileSize) return {};
  return fail(strprintf("manifest version is %zu bytes long; version.txt holds at most %zu", version.size(),
                        maxVersionFileSize - 1));
}

namespace {

// The downloaded archive and its record; the staging folder too when nothing else is in it.
void removeDownload(const std::string& stage, const std::string& staged, platform::FileSystem& files) {
  (void)files.remove(downloadRecordPath(staged));
  (void)files.remove(staged);
  (void)files.remove(stage);
}

// A launcher replaced by an earlier update was moved aside while it ran; now it can go, also
// when it kept a read-only attribute of its own. Only once what a killed run left is resolved
// and under the lock: while a record remains, an undo may still need it back in place.
void removeReplacedLauncher(const std::string& runningExe, bool recordLeft, platform::FileSystem& files) {
  if (runningExe.empty() || recordLeft) return;
  const std::string old = movedAsidePath(runningExe);
  if (!files.stat(old)) return;
  (void)files.clearBlockingAttributes(old);
  (void)files.remove(old);
}

// The update built from the release's chunks, through the same extraction and transaction.
UpdateOutcome updateFromChunks(net::HttpClient& documents, const UpdateManifest& manifest, std::string_view manifestUrl,
                               std::string_view installDir, const std::string& stage, const UpdateSystem& system,
                               platform::FileSystem& files) {
  net::HttpClient packs = system.makeClient(system.archiveTimeout);
  VH_TRY_ASSIGN(built,
                buildFromChunks(documents, packs, manifest,
                                {deriveBaseUrl(manifestUrl), std::string(installDir), stage, system.repair}, files));
  UpdateDone done{.updated = true,
                  .version = manifest.Version,
                  .fromChunks = true,
                  .fetchedBytes = built.fetchedBytes,
                  .found = built.found};
  if (system.repair && built.rebuilt.empty() && built.found.empty()) {
    (void)files.remove(built.archive);
    done.updated = false;
    return done;
  }
  auto extracted = extractZipSafe(built.archive, installDir, system.runningExe, files, system.progress,
                                  manifest.Version, system.observer, system.note, nullptr);
  (void)files.remove(built.archive);
  if (!extracted) return fail(extracted.error());
  (void)files.remove(stage);
  return done;
}

// The archive from its URL, else from each mirror in turn, all within the one time budget of
// the archive's download; each source is checked by the same digest and size, and a kept part
// goes on from one source to the next (the record names the archive, not where it came from).
// The log says which source served it, and why each one before it did not. Without mirrors the
// download's error comes back unchanged.
Status downloadFromEachSource(const UpdateSystem& system, ArchiveOffer offer, const std::vector<std::string>& mirrors,
                              const std::string& staged, platform::FileSystem& files) {
  UpdateObserver& observer = system.observer;
  if (mirrors.empty()) {
    net::HttpClient client = system.makeClient(system.archiveTimeout);
    return downloadAndVerifyZip(client, offer, staged, /*locked=*/true, files, system.progress, observer);
  }
  std::vector<std::string> sources{offer.assetUrl};
  sources.insert(sources.end(), mirrors.begin(), mirrors.end());
  const auto start = std::chrono::steady_clock::now();
  std::string failures;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    offer.assetUrl = sources[i];
    const std::string url = resolveDownloadUrl(offer.baseUrl, offer.assetUrl);
    const std::string which = strprintf("archive source %zu of %zu (%s)", i + 1, sources.size(), url.c_str());
    const auto left = system.archiveTimeout - (std::chrono::steady_clock::now() - start);
    if (left <= std::chrono::nanoseconds::zero()) {
      failures += "; " + which + ": not tried, the download's time budget is spent";
      continue;
    }
    if (i > 0) observer.onArchiveUrl(url);
    net::HttpClient client = system.makeClient(left);
    auto got = downloadAndVerifyZip(client, offer, staged, /*locked=*/true, files, system.progress, observer);
    if (got) {
      if (system.note) system.note("[launcher] the archive came from " + which);
      return {};
    }
    if (system.note) system.note("[launcher] " + which + " failed: " + got.error().message());
    failures += "; " + which + ": " + got.error().message();
  }
  return fail("no source served the archive" + failures);
}

// Hears, on its way to `inner`, whether the signatures were refused: only a refusal of the
// signatures is worth fetching the pair again for. acceptManifest tells nothing else.
class SignatureVerdict final : public UpdateObserver {
 public:
  explicit SignatureVerdict(UpdateObserver& inner) : inner_(inner) {}
  bool refused = false;

  void onSignatureChecked(const Status& verdict) override {
    refused = !verdict;
    inner_.onSignatureChecked(verdict);
  }
  void onTrustState(const TrustState& state) override { inner_.onTrustState(state); }
  void onManifestRead(const Result<UpdateManifest>& manifest) override { inner_.onManifestRead(manifest); }
  void onKeysVersionChecked(const Status& verdict, const TrustState& state) override {
    inner_.onKeysVersionChecked(verdict, state);
  }
  void onExpiryChecked(const Status& verdict) override { inner_.onExpiryChecked(verdict); }

 private:
  UpdateObserver& inner_;
};

}  // namespace

Result<AcceptedManifest> fetchAcceptedManifest(std::string_view manifestUrl, const TrustRoot& root,
                                               std::string_view installDir, platform::FileSystem& files,
                                               const UpdateSystem& system) {
  UpdateObserver& observer = system.observer;
  net::HttpClient documents = system.makeClient(system.documentTimeout);
  auto manifestBytes = fetchBytes(documents, manifestUrl, maxDocumentSize);
  observer.onManifestFetched(manifestUrl, manifestBytes);
  if (!manifestBytes) return fail(manifestBytes.error());
  const std::string signatureUrl = std::string(manifestUrl) + ".sig";
  auto signature = fetchBytes(documents, signatureUrl, maxSignatureSize);
  observer.onSignatureFetched(signatureUrl, signature);
  if (!signature) return fail(Error::wrap("signature missing: ", signature.error()));
  const TrustDocuments trustDocuments = documentsBeside(documents, manifestUrl);
  SignatureVerdict verdict(observer);
  auto accepted = acceptManifest(root, *manifestBytes, asText(*signature), trustDocuments, installDir, files,
                                 system.now(), verdict);
  if (accepted || !verdict.refused) return accepted;

  // A cache may serve the manifest of one release with the signature of another for a while
  // after a publish (one of the pair purged or expired before the other). Both once more,
  // afresh past every cache, before the signatures are called wrong; the same bytes again
  // are refused as they were.
  const auto n = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(system.now().time_since_epoch()).count());
  auto freshManifest = fetchFreshBytes(documents, freshUrl(manifestUrl, n), maxDocumentSize);
  if (!freshManifest) return accepted;
  auto freshSignature = fetchFreshBytes(documents, freshUrl(signatureUrl, n), maxSignatureSize);
  if (!freshSignature) return accepted;
  if (*freshManifest == *manifestBytes && *freshSignature == *signature) return accepted;
  verdict.refused = false;
  auto again = acceptManifest(root, *freshManifest, asText(*freshSignature), trustDocuments, installDir, files,
                              system.now(), verdict);
  if (again || !verdict.refused) return again;
  return fail("the update host served files of two different releases; try again later");
}

UpdateOutcome runUpdate(std::string_view manifestUrl, std::string_view publicKey, std::string_view installDir,
                        const UpdateSystem& system) {
  return runUpdate(manifestUrl, TrustRoot{{std::string(publicKey)}, 1, false}, installDir, system);
}

UpdateOutcome runUpdate(std::string_view manifestUrl, const TrustRoot& root, std::string_view installDir,
                        const UpdateSystem& system) {
  // Every step of this update, on every thread, waits out other processes' holds from one budget.
  platform::HoldBudget holdBudget(updateHoldBudget);
  const std::unique_ptr<platform::FileSystem> waiting = system.files.get().drawingOn(&holdBudget);
  platform::FileSystem& files = *waiting;
  // It is held to the end of this call, the download included. A lock that cannot be taken
  // for another reason than another launcher holding it (a folder or a read-only file at its
  // name, a folder that refuses new files) stops the update too: going on unlocked lets two
  // launchers tear each other's update apart. Whatever stands there is left as it is.
  const std::string lockPath = joinPath({installDir, install::updateLockName});
  auto lock = files.tryLock(lockPath);
  if (!lock) {
    return fail(
        Error::wrap("the update lock " + lockPath + " cannot be taken, so nothing was changed: ", lock.error()));
  }
  if (!*lock) return fail("another launcher is updating this install; nothing was changed");
  VH_TRY_ASSIGN(recovered, recoverInterruptedUpdate(installDir, files, system.note));
  if (recovered && system.note) system.note(recovered->logLine);
  const bool recordLeft = files.stat(recordPath(installDir)).has_value();
  removeReplacedLauncher(system.runningExe, recordLeft, files);

  UpdateObserver& observer = system.observer;
  VH_TRY_ASSIGN(accepted, fetchAcceptedManifest(manifestUrl, root, installDir, files, system));
  const UpdateManifest& manifest = accepted.manifest;

  const std::string stage = joinPath({installDir, install::stagingFolderName});
  const std::string staged = joinPath({stage, install::stagedArchiveName});
  const std::string installed = readInstalledVersion(installDir, files);
  const bool back = withdrawalMovesBack(manifest, installed);
  const bool repairOnly = system.repair && manifest.Version == installed;
  if (system.repair && !repairOnly && !back && !isNewerVersion(manifest.Version, installed)) {
    return fail("the install (" + installed + ") is newer than the release published (" + manifest.Version +
                "): -repair rebuilds an install of the published release only");
  }
  if (system.repair && !offersChunks(manifest)) {
    return fail("the release published describes no chunks to rebuild files from; -repair needs them");
  }
  if (!repairOnly && !back && !isNewerVersion(manifest.Version, installed)) {
    // Nothing newer: a download kept for a later try (an update completed from its record, a
    // release withdrawn) is of no use any more, and may be gigabytes.
    if (!recordLeft) removeDownload(stage, staged, files);
    return UpdateDone{false, manifest.Version};
  }
  // A record still waiting (a file it moved aside is held, by the old game still running from
  // it) is the next start's to finish: a new update's record would take its place and forget it.
  if (recordLeft) {
    return fail(
        "the last update is not finished yet (a file it moved aside is still in use); this start does "
        "not update, a later one does");
  }
  VH_TRY(requireDownloadUrl(manifest.Windows));
  VH_TRY(requireDigest(manifest.Windows));
  VH_TRY(requireSize(manifest.Windows));
  VH_TRY(requireRecordableVersion(manifest.Version));
  VH_TRY(requireRolloutPercent(manifest.RolloutPercent));
  // Going back from a withdrawn release does not wait for a share: it is a repair.
  // Nor does rebuilding the version already installed.
  if (!back && !repairOnly && manifest.RolloutPercent < 100 && !system.withinEveryShare) {
    VH_TRY_ASSIGN(installId, installIdentifier(installDir, files));
    if (!withinRollout(installId, manifest.Version, manifest.RolloutPercent)) {
      return UpdateDone{.updated = false, .version = manifest.Version, .heldBackAt = manifest.RolloutPercent};
    }
  }

  const ArchiveOffer offer{deriveBaseUrl(manifestUrl), manifest.Windows.URL, manifest.Windows.SHA256,
                           manifest.Windows.Size};
  observer.onArchiveUrl(resolveDownloadUrl(offer.baseUrl, offer.assetUrl));
  // The staging folder of another archive goes, unless a commit record still waits there for
  // a later start (recoverInterruptedUpdate keeps one it could not finish cleaning up): then
  // only the download's own files are replaced.
  if (!files.stat(recordPath(installDir)) && !keepsDownloadOf(staged, offer, files)) {
    // A record set aside as not acted on stays for whoever looks into it.
    if (files.stat(refusedRecordPath(installDir))) {
      (void)files.remove(downloadRecordPath(staged));
      (void)files.remove(staged);
    } else {
      (void)files.removeTree(stage);
    }
  }
  VH_TRY(files.makeDirs(stage));

  if (offersChunks(manifest)) {
    net::HttpClient documents = system.makeClient(system.documentTimeout);
    auto done = updateFromChunks(documents, manifest, manifestUrl, installDir, stage, system, files);
    if (done) {
      if (back) done->movedBackFrom = installed;
      return done;
    }
    if (system.repair) return done;
    // The archive is always there too: a release whose chunks cannot be had now still updates,
    // from the archive's URL and then its mirrors.
    if (system.note)
      system.note("the update from chunks failed, so the archive is downloaded: " + done.error().message());
  }

  VH_TRY(downloadFromEachSource(system, offer, manifest.Windows.Mirrors, staged, files));
  bool refusedForContents = false;
  if (auto extracted = extractZipSafe(staged, installDir, system.runningExe, files, system.progress, manifest.Version,
                                      observer, system.note, &refusedForContents);
      !extracted) {
    // An archive refused for what it holds would only be refused again.
    if (refusedForContents) removeDownload(stage, staged, files);
    return fail(extracted.error());
  }
  // A record kept for the next start (an old file that could not be removed yet) keeps the
  // staging folder.
  removeDownload(stage, staged, files);
  return UpdateDone{.updated = true, .version = manifest.Version, .movedBackFrom = back ? installed : std::string()};
}

}  // namespace vh::update
