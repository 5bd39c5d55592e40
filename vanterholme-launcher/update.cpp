/*
 * Carries out one update run from the manifest URL to the recorded version. The manifest is
 * fetched and its signature checked before it is parsed; only a newer version leads to the staging
 * folder, the archive download and the extraction over the install, with the version written last.
 * The first failing step ends the run with its error. Clients, file system and the running
 * program's path come from an UpdateSystem, so a caller can replace them.
 */
#include "update.h"

#include "core/path.h"
#include "core/text.h"
#include "download.h"
#include "extract_safe.h"
#include "fetch.h"
#include "manifest.h"
#include "platform/platform.h"
#include "signature.h"
#include "version.h"

namespace vh::launcher {

UpdateSystem realUpdateSystem() {
  return {[](std::chrono::nanoseconds timeout) { return net::HttpClient(timeout); }, &platform::realFileSystem(),
          platform::executablePath()};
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

UpdateOutcome runUpdate(std::string_view manifestUrl, std::string_view publicKey, std::string_view installDir,
                        const UpdateSystem& system) {
  platform::FileSystem& files = system.files ? *system.files : platform::realFileSystem();
  net::HttpClient documents = system.makeClient(system.documentTimeout);
  VH_TRY_ASSIGN(manifestBytes, fetchBytes(documents, manifestUrl));
  auto signature = fetchBytes(documents, std::string(manifestUrl) + ".sig");
  if (!signature) return fail(Error::wrap("signature missing: ", signature.error()));

  // Checked over the exact bytes fetched, and before parsing, so the parser and every later step
  // see only content the key has signed.
  if (auto verified = verifyEd25519Signature(publicKey, manifestBytes, asText(*signature)); !verified) {
    return fail(verified.error());
  }
  VH_TRY_ASSIGN(manifest, parseManifest(manifestBytes));

  const std::string installed = readInstalledVersion(installDir, files);
  if (!isNewerVersion(manifest.Version, installed)) return UpdateDone{false, manifest.Version};
  // Asked only once an update is due: a manifest without a Windows archive still counts as a
  // success when the install is current.
  VH_TRY(requireDownloadUrl(manifest.Windows));
  VH_TRY(requireDigest(manifest.Windows));

  const std::string baseUrl = deriveBaseUrl(manifestUrl);
  // Emptied and made again, so that nothing from an earlier run mixes with this download; only
  // failing to make it ends the run.
  const std::string stage = joinPath({installDir, ".update_stage"});
  (void)files.removeTree(stage);
  VH_TRY(files.makeDirs(stage));

  net::HttpClient archiveClient = system.makeClient(system.archiveTimeout);
  const std::string staged = joinPath({stage, "update.zip"});
  if (auto got = downloadAndVerifyZip(archiveClient, baseUrl, manifest.Windows.URL, manifest.Windows.SHA256,
                                      manifest.Windows.Size, staged, files, system.progress);
      !got) {
    return fail(got.error());
  }
  // Writes straight into the install folder. A failure returns before the version is recorded
  // below and leaves the staging folder behind.
  if (auto extracted = extractZipSafe(staged, installDir, system.runningExe, files, system.progress); !extracted) {
    return fail(extracted.error());
  }
  // The files are new now; a version that is not recorded makes the next start apply the same
  // update again, which the player should hear about rather than see as a success.
  if (auto recorded = writeInstalledVersion(installDir, manifest.Version, files); !recorded) {
    return fail(Error::wrap("update applied, but its version could not be recorded (the next start applies it again): ",
                            recorded.error()));
  }
  (void)files.removeTree(stage);
  return UpdateDone{true, manifest.Version};
}

}  // namespace vh::launcher
