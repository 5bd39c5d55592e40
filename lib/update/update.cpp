#include "update/update.h"

#include "core/entry_name.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "platform/hold_retry.h"
#include "platform/platform.h"
#include "update/accept_manifest.h"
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

UpdateOutcome runUpdate(std::string_view manifestUrl, std::string_view publicKey, std::string_view installDir,
                        const UpdateSystem& system) {
  return runUpdate(manifestUrl, TrustRoot{{std::string(publicKey)}, 1, false}, installDir, system);
}

UpdateOutcome runUpdate(std::string_view manifestUrl, const TrustRoot& root, std::string_view installDir,
                        const UpdateSystem& system) {
  platform::FileSystem& files = system.files;
  platform::HoldBudget holdBudget(updateHoldBudget);
  // A folder that refuses the lock file refuses every write of an update too, so going on
  // without the lock risks nothing, and a start with nothing to update still works there.
  // It is held to the end of this call, the download included.
  auto lock = files.tryLock(joinPath({installDir, updateLockName}));
  if (lock && !*lock) return fail("another launcher is updating this install; nothing was changed");
  VH_TRY_ASSIGN(recovered, recoverInterruptedUpdate(installDir, files));
  if (recovered && system.note) system.note(recovered->logLine);

  net::HttpClient documents = system.makeClient(system.documentTimeout);
  VH_TRY_ASSIGN(manifestBytes, fetchBytes(documents, manifestUrl, maxDocumentSize));
  auto signature = fetchBytes(documents, std::string(manifestUrl) + ".sig", maxSignatureSize);
  if (!signature) return fail(Error::wrap("signature missing: ", signature.error()));
  const TrustDocuments trustDocuments = documentsBeside(documents, manifestUrl);
  VH_TRY_ASSIGN(accepted, acceptManifest(root, manifestBytes, asText(*signature), trustDocuments, installDir, files,
                                         system.now()));
  const UpdateManifest& manifest = accepted.manifest;

  const std::string installed = readInstalledVersion(installDir, files);
  if (!isNewerVersion(manifest.Version, installed)) return UpdateDone{false, manifest.Version};
  VH_TRY(requireDownloadUrl(manifest.Windows));
  VH_TRY(requireDigest(manifest.Windows));
  VH_TRY(requireSize(manifest.Windows));
  VH_TRY(requireRecordableVersion(manifest.Version));

  const ArchiveOffer offer{deriveBaseUrl(manifestUrl), manifest.Windows.URL, manifest.Windows.SHA256,
                           manifest.Windows.Size};
  const std::string stage = joinPath({installDir, stagingFolderName});
  const std::string staged = joinPath({stage, "update.zip"});
  // The staging folder of another archive goes, unless a commit record still waits there for
  // a later start (recoverInterruptedUpdate keeps one it could not finish cleaning up): then
  // only the download's own files are replaced.
  if (!files.stat(recordPath(installDir)) && !keepsDownloadOf(staged, offer, files)) (void)files.removeTree(stage);
  VH_TRY(files.makeDirs(stage));

  net::HttpClient archiveClient = system.makeClient(system.archiveTimeout);
  // Without the lock another launcher may be writing the same file: nothing kept is trusted.
  const bool locked = lock && *lock;
  VH_TRY(downloadAndVerifyZip(archiveClient, offer, staged, locked, files, system.progress));
  VH_TRY(extractZipSafe(staged, installDir, system.runningExe, files, system.progress, manifest.Version));
  // A record kept for the next start (an old file that could not be removed yet) keeps the
  // staging folder.
  (void)files.remove(downloadRecordPath(staged));
  (void)files.remove(staged);
  (void)files.remove(stage);
  return UpdateDone{true, manifest.Version};
}

}  // namespace vh::update
