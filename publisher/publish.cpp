#include "publish.h"

#include <optional>

#include "core/path.h"
#include "core/text.h"
#include "platform/platform.h"
#include "release.h"
#include "staged_file.h"
#include "update/manifest.h"
#include "update/version.h"

namespace vh::release {
namespace {

// The version already offered at `manifestFile`, read by the launcher's own reader; nullopt
// when nothing is published there yet.
Result<std::optional<std::string>> publishedVersion(const std::string& manifestFile) {
  if (!platform::stat(manifestFile)) return std::nullopt;
  VH_TRY_ASSIGN(bytes, platform::readFile(manifestFile));
  auto manifest = update::parseManifest(bytes);
  if (!manifest) {
    return fail(Error::wrap(platform::nativePath(manifestFile) +
                                ": the manifest already published there cannot be read, so the new " +
                                "version cannot be compared with it (move it away to publish anyway): ",
                            manifest.error()));
  }
  return manifest->Version;
}

// Puts the packed archive at its name unless the same bytes are already there; true when
// written. Left uncommitted, the packed file goes when `staged` does.
Result<bool> placeArchive(StagedFile& staged) {
  const std::string& archiveFile = staged.finalPath();
  if (auto existing = platform::stat(archiveFile)) {
    const std::string shown = platform::nativePath(archiveFile);
    if (existing->isDirectory) return fail(shown + ": a folder is in the archive's place");
    VH_TRY_ASSIGN(same, sameContent(staged.temporaryPath(), archiveFile));
    if (same) return false;
    return fail(shown +
                ": an archive with other content is already published under this name; launchers may be "
                "downloading it, so it is never replaced (publish a new version or choose another -archive-path)");
  }
  VH_TRY(staged.commit());
  return true;
}

std::string urlPathOf(std::string relative) {
  for (char& c : relative) c = (c == '\\') ? '/' : c;
  return "/" + relative;
}

}  // namespace

Result<PublishOutcome> publishRelease(const PublishInput& input) {
  VH_TRY_ASSIGN(key, readSecretKey(input.keyPath));
  PublishOutcome outcome;
  outcome.archiveFile = joinPath({input.root, input.archivePath});
  outcome.manifestFile = joinPath({input.root, input.manifestPath});

  VH_TRY_ASSIGN(published, publishedVersion(outcome.manifestFile));
  if (published && !update::isNewerVersion(input.version, *published)) {
    return fail("version " + input.version + " is not newer than " + *published + ", already published in " +
                platform::nativePath(outcome.manifestFile) + ": no launcher would take it");
  }

  VH_TRY_ASSIGN(packed, packFolder(input.sourceDir, outcome.archiveFile, input.baseDirs, input.progress));
  VH_TRY_ASSIGN(written, placeArchive(packed.archive));
  outcome.archiveWritten = written;
  outcome.bases = std::move(packed.bases);

  VH_TRY_ASSIGN(
      text, makeManifest({input.version, input.releaseDate, {}, urlPathOf(input.archivePath), outcome.archiveFile}));
  VH_TRY_ASSIGN(signature, signDocument(key, asBytes(text)));
  VH_TRY(platform::makeDirs(parentPath(outcome.manifestFile)));
  VH_TRY_ASSIGN(manifest, StagedFile::write(outcome.manifestFile, asBytes(text)));
  VH_TRY_ASSIGN(sig, StagedFile::write(outcome.manifestFile + ".sig", asBytes(signature)));
  // Both documents are whole on disk before either is renamed, so the window is just the two
  // renames. A launcher asks for the manifest and then for its signature. Renaming the
  // manifest first, it sees a mismatched pair only when both renames fall between its two
  // requests (or both requests between the renames); renaming the signature first would also
  // catch every launcher whose requests merely overlap the renames. Either way a launcher
  // caught in it fails its signature check, changes nothing, and updates on its next start.
  VH_TRY(manifest.commit());
  if (auto done = sig.commit(); !done) {
    return fail(Error::wrap(platform::nativePath(outcome.manifestFile) +
                                ": the new manifest is in place but its signature is not, so launchers will refuse "
                                "it until publish is run again: ",
                            done.error()));
  }
  return outcome;
}

}  // namespace vh::release
