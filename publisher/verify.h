#pragma once
// A release checked as the launcher will see it, before players do: the manifest and its
// signature, the manifest's fields, the archive's URL, digest and size, every entry's name,
// and the archive's file list against its entries, each through the launcher's own code.

#include <cstddef>
#include <string>
#include <vector>

#include "update/update.h"  // the launcher's UpdateSystem: its clients and their time-outs

namespace vh::release {

struct VerifyRequest {
  std::string publicKey;  // hex, as the launcher's -pubkey
  // The launcher's manifest URL. Fetched, with its ".sig" and the archive, unless `webRoot`
  // is set; then it only gives the base URL that an archive path beginning with "/" joins.
  std::string manifestUrl;
  // A local release folder (what publish writes, before upload): the manifest and its
  // signature at `manifestPath` below it, the archive at the manifest URL's path below it.
  std::string webRoot;
  std::string manifestPath = "api/v1/updates/manifest.json";
  // Whether each entry's data is read to its end (lengths and CRC-32, as extraction checks
  // them). The matching digest already pins the bytes to what the publisher packed; reading
  // catches an archive that a faulty tool packed, at the cost of inflating all of it.
  bool readEntryData = true;
  // Earlier releases' folders that a cumulative archive was made against, and the new version's
  // folder: the launcher's plan is run over each base (with the archive's list, or the
  // folder's when the archive has none), what it refuses is named, and the files an update
  // from it deletes are listed. Both or neither.
  std::vector<std::string> baseDirs;
  std::string newDir;
  // Hears of the archive's bytes as they arrive (a status line on a terminal); may be null.
  update::UpdateProgress* progress = nullptr;
  // A folder of our own for the downloaded archive while its entries are read; made, and
  // removed at the end.
  std::string stagingDir;
};

struct VerifyRow {
  enum class Verdict { ok, warn, fail };
  Verdict verdict = Verdict::ok;
  std::string check;
  std::string detail;
};

struct VerifyReport {
  std::vector<VerifyRow> rows;
  std::size_t entriesPassed = 0;  // entries with no finding (their rows are left out)
  // Whether a launcher of this build would apply the release: no row fails.
  bool applies() const;
};

// Runs every check it can: a failure ends only the checks that need its result (no archive
// without a manifest), so one run shows all that is wrong. The clients come from `system`
// exactly as the launcher makes them (documents and archive each with its own time-out).
VerifyReport verifyRelease(const VerifyRequest& request,
                           const update::UpdateSystem& system = update::realUpdateSystem());

// The report as a table, one row per line ("RESULT  CHECK  DETAIL"), and a closing line
// saying whether a launcher would apply the release.
std::string formatReport(const VerifyReport& report);

}  // namespace vh::release
