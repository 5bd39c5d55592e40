#include "publish.h"

#include <algorithm>
#include <optional>

#include "core/path.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "core/format.h"
#include "keys.h"
#include "platform/platform.h"
#include "platform/small_files.h"
#include "release.h"
#include "staged_file.h"
#include "update/fetch.h"
#include "update/manifest.h"
#include "update/version.h"
#include "transfer.h"
#include "web_paths.h"
#include "folder_tree.h"

namespace vh::release {
namespace {

struct Published {
  std::string version;
  std::vector<std::uint8_t> bytes;
  std::string expires;
  update::PlatformAsset transfer, changes;
  std::vector<std::string> withdrawn;
};

// The manifest already published at `manifestFile`, its version read by the launcher's own
// reader; nullopt when nothing is published there yet.
Result<std::optional<Published>> publishedManifest(platform::FileSystem& files, const std::string& manifestFile) {
  if (!files.stat(manifestFile)) return std::nullopt;
  VH_TRY_ASSIGN(text, platform::readSmallFile(files, manifestFile, update::maxDocumentSize));
  std::vector<std::uint8_t> bytes;
  if (text) bytes.assign(text->begin(), text->end());
  auto manifest = text ? update::parseManifest(bytes)
                       : Result<update::UpdateManifest>(
                             fail(strprintf("larger than the %zu bytes a launcher reads", update::maxDocumentSize)));
  if (!manifest) {
    return fail(Error::wrap(platform::nativePath(manifestFile) +
                                ": the manifest already published there cannot be read, so the new " +
                                "version cannot be compared with it (move it away to publish anyway): ",
                            manifest.error()));
  }
  return Published{manifest->Version,         std::move(bytes),         manifest->Expires,
                   manifest->WindowsTransfer, manifest->WindowsChanges, manifest->Withdrawn};
}

// Puts the packed archive at its name unless the same bytes are already there; true when
// written. Left uncommitted, the packed file goes when `staged` does.
Result<bool> placeArchive(platform::FileSystem& files, platform::StagedFile& staged) {
  const std::string& archiveFile = staged.finalPath();
  if (auto existing = files.stat(archiveFile)) {
    const std::string shown = platform::nativePath(archiveFile);
    if (existing->isDirectory) return fail(shown + ": a folder is in the archive's place");
    VH_TRY_ASSIGN(same, sameContent(files, staged.temporaryPath(), archiveFile));
    if (same) return false;
    return fail(shown +
                ": an archive with other content is already published under this name; launchers may be "
                "downloading it, so it is never replaced (publish a new version or choose another -archive-path)");
  }
  VH_TRY(staged.commit(platform::StagedFile::Flush::no));
  return true;
}

// A web root inside the folder it publishes would be packed into the next release, archives
// and all. Compared by file identity, so another spelling, a link or letter case cannot hide it;
// the root need not exist yet, so its nearest existing folder is where the walk starts.
Status refuseRootInSource(platform::FileSystem& files, const std::string& root, const std::string& sourceDir) {
  const auto source = files.fileId(sourceDir);
  if (!source) return {};
  auto inside = [&](std::string path) {
    for (;;) {
      if (files.fileId(path) == source) return true;
      const std::string parent = parentPath(path);
      if (parent == path) return false;
      path = parent;
    }
  };
  const bool relative = !isAbsolutePath(root) && !root.starts_with('/') && !root.starts_with('\\');
  if (inside(cleanPath(root)) || (relative && inside(joinPath({platform::currentDirectory(), root})))) {
    return fail("-root " + platform::nativePath(root) + " is inside -src " + platform::nativePath(sourceDir) +
                ": every release would pack the web root, archives and all; put the web root elsewhere");
  }
  return {};
}

// The release described for transfer in the transfer folder beside its archives. A rerun of
// the release already published describes the same files again and keeps the changes document
// its manifest names (its previous release's description is no longer the newest).
struct TransferDirs {
  std::string published, staging;
};

Result<TransferDirs> transferDirs(const PublishInput& input) {
  VH_TRY_ASSIGN(baseFolder, archiveBaseFolder(input.manifestPath));
  const std::string dir = baseFolder.empty() ? joinPath({input.root, std::string(transferFolder)})
                                             : joinPath({input.root, baseFolder, std::string(transferFolder)});
  return TransferDirs{dir, dir + ".publishing"};
}

Result<TransferOutcome> describeRelease(platform::FileSystem& files, const PublishInput& input,
                                        const std::optional<Published>& published, bool rerun,
                                        const TransferDirs& dirs) {
  const std::string& transferDir = dirs.published;
  VH_TRY_ASSIGN(list, folderList(files, input.sourceDir));
  std::optional<PreviousTransfer> previous;
  if (published && !rerun && isLowerHex(published->transfer.SHA256, 64)) {
    auto description = readPublishedDescription(files, transferDir, published->transfer.SHA256);
    if (!description) {
      return fail(Error::wrap("the transfer description of the release published before cannot be read: ",
                              description.error()));
    }
    previous = PreviousTransfer{published->version, std::move(*description)};
  }
  VH_TRY_ASSIGN(outcome, writeTransfer(files, transferDir, dirs.staging, input.sourceDir, list, previous));
  if (rerun && !published->changes.URL.empty() && published->changes.URL.starts_with("/")) {
    outcome.changes = PublishedDocument{published->changes.URL.substr(1), published->changes.SHA256,
                                        static_cast<std::uint64_t>(published->changes.Size)};
  }
  return outcome;
}

bool sameVersion(std::string_view a, std::string_view b) {
  return !update::isNewerVersion(a, b) && !update::isNewerVersion(b, a);
}

// A withdrawal goes back: each version it withdraws is newer than the one it offers.
Status refuseWithdrawalsAhead(const std::vector<std::string>& withdrawn, std::string_view version) {
  for (const std::string& w : withdrawn) {
    VH_TRY(update::checkOfferedVersion(w));
    if (!update::isNewerVersion(w, version)) {
      return fail("-withdraw " + w + " is not newer than -version " + std::string(version) +
                  ": a withdrawal names the releases to go back from, and -version the one to go back to");
    }
  }
  return {};
}

}  // namespace

Result<std::string> defaultArchivePath(std::string_view manifestPath, std::string_view version) {
  VH_TRY_ASSIGN(folder, archiveBaseFolder(manifestPath));
  return (folder.empty() ? "" : folder + "/") + "downloads/vanterholme-" + std::string(version) + ".zip";
}

Result<PublishOutcome> publishRelease(platform::FileSystem& files, const PublishInput& input) {
  VH_TRY(update::checkOfferedVersion(input.version));
  VH_TRY(refuseWithdrawalsAhead(input.withdrawn, input.version));
  VH_TRY(checkWebPath("-manifest-path", input.manifestPath));
  VH_TRY_ASSIGN(defaultPath, defaultArchivePath(input.manifestPath, input.version));
  // The version's own archive may be published already, made over other bases: the way back
  // is an archive of its own.
  if (!input.withdrawn.empty()) defaultPath.replace(defaultPath.size() - 4, 4, "-back.zip");
  const std::string archivePath = input.archivePath.empty() ? defaultPath : input.archivePath;
  VH_TRY(checkWebPath("-archive-path", archivePath));
  VH_TRY_ASSIGN(archiveUrl, archiveUrlFor(input.manifestPath, archivePath));
  VH_TRY(refuseRootInSource(files, input.root, input.sourceDir));
  std::vector<std::string> keyPaths{input.keyPath};
  keyPaths.insert(keyPaths.end(), input.moreKeyPaths.begin(), input.moreKeyPaths.end());
  VH_TRY_ASSIGN(keys, readSecretKeys(files, keyPaths));
  PublishOutcome outcome;
  outcome.archiveFile = joinPath({input.root, archivePath});
  outcome.manifestFile = joinPath({input.root, input.manifestPath});

  VH_TRY_ASSIGN(published, publishedManifest(files, outcome.manifestFile));
  const bool notNewer = published && !update::isNewerVersion(input.version, published->version);
  auto refuseNotNewer = [&](std::string_view more) {
    return fail("version " + input.version + " is not newer than " + published->version + ", already published in " +
                platform::nativePath(outcome.manifestFile) + ": no launcher would take it" + std::string(more));
  };
  // Only the same version again can be the same release again: a rerun that completes one.
  // A withdrawal of the published version is the one way down.
  const bool withdrawsPublished =
      published && std::any_of(input.withdrawn.begin(), input.withdrawn.end(),
                               [&](const std::string& w) { return sameVersion(w, published->version); });
  // Installs went back from a withdrawn version: the same number again would be taken for it.
  if (published && std::any_of(published->withdrawn.begin(), published->withdrawn.end(),
                               [&](const std::string& w) { return sameVersion(w, input.version); })) {
    return fail("version " + input.version + " is withdrawn by the manifest published in " +
                platform::nativePath(outcome.manifestFile) + "; publish the fix under a newer version");
  }
  if (notNewer && published->version != input.version && !withdrawsPublished) {
    return refuseNotNewer(input.withdrawn.empty() ? "" : " (it withdraws other versions, not that one)");
  }

  VH_TRY_ASSIGN(keysVersion, publishedKeysVersion(files, outcome.manifestFile));
  const bool rerun = published && published->version == input.version;
  const std::string expires = rerun && input.keepPublishedExpiry ? published->expires : input.expires;

  VH_TRY_ASSIGN(packed, packFolder(files, input.sourceDir, outcome.archiveFile, input.baseDirs, input.progress));
  VH_TRY_ASSIGN(dirs, transferDirs(input));
  // What this run stages for transfer goes unless it is put in place.
  struct RemoveStaging {
    platform::FileSystem& files;
    const std::string& path;
    ~RemoveStaging() { (void)files.removeTree(path); }
  } removeStaging{files, dirs.staging};
  VH_TRY_ASSIGN(transfer, describeRelease(files, input, published, rerun, dirs));
  VH_TRY_ASSIGN(text, makeManifest(files, {input.version, input.releaseDate, input.changelog, archiveUrl,
                                           packed.archive.temporaryPath(), expires,
                                           static_cast<std::int64_t>(keysVersion.value_or(0)), transfer.full,
                                           transfer.changes, input.rolloutPercent, input.withdrawn, input.mirrors}));
  if (notNewer && !withdrawsPublished && asText(published->bytes) != text) {
    return refuseNotNewer(" (a rerun completes a release only with the same files, -date and -changelog)");
  }
  VH_TRY_ASSIGN(written, placeArchive(files, packed.archive));
  outcome.archiveWritten = written;
  outcome.bases = std::move(packed.bases);
  outcome.transfer = std::move(transfer);
  VH_TRY(commitTransfer(files, dirs.staging, dirs.published));

  VH_TRY(placeSignedManifest(files, outcome.manifestFile, text, keys, "publish"));
  return outcome;
}

}  // namespace vh::release
