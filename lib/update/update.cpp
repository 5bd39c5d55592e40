#include "update/update.h"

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
  UpdateDone done{true, manifest.Version, true, built.fetchedBytes, built.found};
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

}  // namespace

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
  net::HttpClient documents = system.makeClient(system.documentTimeout);
  auto manifestBytes = fetchBytes(documents, manifestUrl, maxDocumentSize);
  observer.onManifestFetched(manifestUrl, manifestBytes);
  if (!manifestBytes) return fail(manifestBytes.error());
  const std::string signatureUrl = std::string(manifestUrl) + ".sig";
  auto signature = fetchBytes(documents, signatureUrl, maxSignatureSize);
  observer.onSignatureFetched(signatureUrl, signature);
  if (!signature) return fail(Error::wrap("signature missing: ", signature.error()));
  const TrustDocuments trustDocuments = documentsBeside(documents, manifestUrl);
  VH_TRY_ASSIGN(accepted, acceptManifest(root, *manifestBytes, asText(*signature), trustDocuments, installDir, files,
                                         system.now(), observer));
  const UpdateManifest& manifest = accepted.manifest;

  const std::string stage = joinPath({installDir, install::stagingFolderName});
  const std::string staged = joinPath({stage, install::stagedArchiveName});
  const std::string installed = readInstalledVersion(installDir, files);
  const bool repairOnly = system.repair && manifest.Version == installed;
  if (system.repair && !repairOnly && !isNewerVersion(manifest.Version, installed)) {
    return fail("the install (" + installed + ") is newer than the release published (" + manifest.Version +
                "): -repair rebuilds an install of the published release only");
  }
  if (system.repair && !offersChunks(manifest)) {
    return fail("the release published describes no chunks to rebuild files from; -repair needs them");
  }
  if (!repairOnly && !isNewerVersion(manifest.Version, installed)) {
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
    auto done = updateFromChunks(documents, manifest, manifestUrl, installDir, stage, system, files);
    if (done || system.repair) return done;
    // The archive is always there too: a release whose chunks cannot be had now still updates.
    if (system.note)
      system.note("the update from chunks failed, so the archive is downloaded: " + done.error().message());
  }

  net::HttpClient archiveClient = system.makeClient(system.archiveTimeout);
  VH_TRY(downloadAndVerifyZip(archiveClient, offer, staged, /*locked=*/true, files, system.progress, observer));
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
  return UpdateDone{true, manifest.Version};
}

}  // namespace vh::update
