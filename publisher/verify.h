#pragma once
// A release checked as the launcher will see it, before players do: the launcher's own update
// (runUpdate, with the launcher's clients) runs over an install of each base kept in memory
// (platform/memory_file_system.h), or over an empty install, and its outcome is the verdict.
// Rows explain it from what those runs were seen to do (update/update_observer.h): the manifest
// and its signature, the manifest's fields, the archive's URL, digest and size, every entry's
// name, the archive's file list against its entries, and what each update did.

#include <cstddef>
#include <string>
#include <vector>

#include "update/update.h"  // the launcher's UpdateSystem: its clients and their time-outs

namespace vh::release {

struct VerifyRequest {
  std::string publicKey;  // hex, as the launcher's -pubkey
  // The whole root of trust as the launcher's build has it; no keys: `publicKey` alone.
  update::TrustRoot trust;
  // The launcher's manifest URL, fetched with its ".sig" and the archive.
  std::string manifestUrl;
  // A local release folder (what publish writes, before upload), answering the same requests
  // through the client's transport: it is served where `manifestUrl` ends in "/" +
  // `manifestPath`, else at the top of the URL's host (the launcher then asks for that host's
  // "/" + `manifestPath`).
  std::string webRoot;
  std::string manifestPath = "api/v1/updates/manifest.json";
  // Whether, after an update failed, the rows read each entry's data to its end to show which
  // one is corrupt. The update itself always reads every file it writes.
  bool readEntryData = true;
  // Earlier releases' folders, laid out as the install folder (with their version.txt, or at
  // 0.0.0 without one): the update runs over an install of each; none: over an empty install
  // at 0.0.0. Given `newDir`, each install must end holding exactly that folder (bookkeeping
  // aside).
  std::vector<std::string> baseDirs;
  std::string newDir;
  // Hears of the archive's bytes as they arrive (a status line on a terminal); may be null.
  update::UpdateProgress* progress = nullptr;
  // A folder of our own: each install's staging folder (the download) and the archive kept for
  // the rows; made, and removed at the end.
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
// exactly as the launcher makes them (documents and archive each with its own time-out), and
// `system.files` holds the staging folder; each install the update runs over is kept in memory
// in its place.
VerifyReport verifyRelease(const VerifyRequest& request, const update::UpdateSystem& system);

// The report as a table, one row per line ("RESULT  CHECK  DETAIL"), and a closing line
// saying whether a launcher would apply the release.
std::string formatReport(const VerifyReport& report);

}  // namespace vh::release
