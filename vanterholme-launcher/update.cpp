#include "update.h"

#include "core/path.h"
#include "core/text.h"
#include "download.h"
#include "extract_safe.h"
#include "fetch.h"
#include "manifest.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "signature.h"
#include "version.h"

namespace vh::launcher {
namespace {

UpdateOutcome failed(Error error, std::string version = {}) { return {false, std::move(version), std::move(error)}; }

}  // namespace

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

UpdateOutcome runUpdate(std::string_view manifestUrl, std::string_view publicKey, std::string_view installDir,
                        const UpdateTimeouts& timeouts) {
  net::HttpClient documents(timeouts.documents);
  auto manifestBytes = fetchBytes(documents, manifestUrl);
  if (!manifestBytes) return failed(manifestBytes.error());
  auto signature = fetchBytes(documents, std::string(manifestUrl) + ".sig");
  if (!signature) return failed(Error::wrap("signature missing: ", signature.error()));

  if (auto verified = verifyEd25519Signature(publicKey, *manifestBytes, asText(*signature)); !verified) {
    return failed(verified.error());
  }
  auto manifest = parseManifest(*manifestBytes);
  if (!manifest) return failed(manifest.error());

  const std::string installed = readInstalledVersion(installDir);
  if (!isNewerVersion(manifest->Version, installed)) return {false, manifest->Version, std::nullopt};
  if (manifest->Windows.URL.empty()) return failed(Error("windows download URL missing in manifest"), manifest->Version);
  // An update without a digest would download code and run it unchecked: refuse it before
  // anything is fetched or made.
  if (manifest->Windows.SHA256.empty()) return failed(Error("windows sha256 missing in manifest"), manifest->Version);

  const std::string baseUrl = deriveBaseUrl(manifestUrl);
  const std::string stage = joinPath({installDir, ".update_stage"});
  (void)platform::removeTree(stage);
  if (auto made = platform::makeDirs(stage); !made) return failed(made.error());

  net::HttpClient archiveClient(timeouts.archive);
  const std::string staged = joinPath({stage, "update.zip"});
  if (auto got = downloadAndVerifyZip(archiveClient, baseUrl, manifest->Windows.URL, manifest->Windows.SHA256, staged);
      !got) {
    return failed(got.error());
  }
  if (auto extracted = extractZipSafe(staged, installDir); !extracted) return failed(extracted.error());
  writeInstalledVersion(installDir, manifest->Version);
  (void)platform::removeTree(stage);
  return {true, manifest->Version, std::nullopt};
}

}  // namespace vh::launcher
