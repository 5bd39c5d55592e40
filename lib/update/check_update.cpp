/*
 * Works out what a start would do with the manifest's offer and words it for the log.
 * checkForUpdate fills an UpdateCheck in stages and returns early when the offer is not newer or
 * would be refused, which leaves the archive fields at their defaults. describeCheck therefore
 * looks at `newer` and then `refusal` before it uses those fields.
 */
#include "update/check_update.h"

#include "core/format.h"
#include "core/path.h"
#include "install/install_layout.h"
#include "platform/read_only_file_system.h"
#include "update/download.h"
#include "update/update_record.h"
#include "update/version.h"

namespace vh::update {
namespace {

// A megabyte is 1,000,000 bytes here: 2,500,000 gives "2.5 MB (2500000 bytes)".
std::string megabytes(std::uint64_t bytes) {
  return strprintf("%.1f MB (%llu bytes)", static_cast<double>(bytes) / 1e6, static_cast<unsigned long long>(bytes));
}

// The refusals runUpdate makes of a newer offer before it fetches the archive, in its order.
std::optional<Error> refusalOf(const UpdateManifest& manifest) {
  // All four checks run when the list is built; their order decides which failure is reported when
  // several apply.
  for (Status status : {requireDownloadUrl(manifest.Windows), requireDigest(manifest.Windows),
                        requireSize(manifest.Windows), requireRecordableVersion(manifest.Version)}) {
    if (!status) return status.error();
  }
  return std::nullopt;
}

}  // namespace

Result<UpdateCheck> checkForUpdate(std::string_view manifestUrl, const TrustRoot& root, std::string_view installDir,
                                   const UpdateSystem& system) {
  // File access below must go through this wrapper, above all in fetchAcceptedManifest, since
  // accepting a manifest can write a newer key document.
  platform::ReadOnlyFileSystem files(system.files.get());
  VH_TRY_ASSIGN(accepted, fetchAcceptedManifest(manifestUrl, root, installDir, files, system));
  const UpdateManifest& manifest = accepted.manifest;
  UpdateCheck check;
  check.installed = readInstalledVersion(installDir, files);
  check.offered = manifest.Version;
  check.newer = isNewerVersion(manifest.Version, check.installed);
  // Set before the early returns, so a waiting record is reported even when nothing newer is
  // offered.
  check.unfinished = files.stat(recordPath(installDir)).has_value();
  if (!check.newer) return check;
  check.refusal = refusalOf(manifest);
  if (check.refusal) return check;
  const ArchiveOffer offer{deriveBaseUrl(manifestUrl), manifest.Windows.URL, manifest.Windows.SHA256,
                           manifest.Windows.Size};
  check.archiveUrl = resolveDownloadUrl(offer.baseUrl, offer.assetUrl);
  // requireSize has passed by now, so the signed size is positive and megabytes can take it as
  // unsigned.
  check.sizeBytes = manifest.Windows.Size;
  const std::string staged = joinPath({installDir, install::stagingFolderName, install::stagedArchiveName});
  // A staged archive counts only when it belongs to this same offer; otherwise keptBytes stays 0
  // and the line does not mention it.
  if (keepsDownloadOf(staged, offer, files)) {
    if (auto kept = files.stat(staged)) check.keptBytes = kept->size;
  }
  return check;
}

std::vector<std::string> describeCheck(const UpdateCheck& check) {
  std::vector<std::string> lines;
  // Stands apart from the chain below, so this line comes in addition to the verdict on the offer.
  if (check.unfinished) {
    lines.push_back(
        "[launcher] dry run: an interrupted update waits; a start first completes or undoes it, and does not "
        "update while it waits");
  }
  if (!check.newer) {
    lines.push_back("[launcher] dry run: already up to date (v" + check.offered + "); a start would change nothing.");
  } else if (check.refusal) {
    lines.push_back("[launcher] dry run: v" + check.offered + " is offered over the installed v" + check.installed +
                    ", and a start would refuse it: " + check.refusal->message());
  } else {
    std::string line = "[launcher] dry run: v" + check.offered + " is offered over the installed v" + check.installed +
                       "; a start would download " + megabytes(check.sizeBytes) + " from " + check.archiveUrl;
    if (check.keptBytes > 0) line += " (" + megabytes(check.keptBytes) + " of it kept by an earlier start)";
    lines.push_back(line + " and apply it.");
  }
  lines.push_back("[launcher] dry run: nothing was changed or downloaded.");
  return lines;
}

}  // namespace vh::update
