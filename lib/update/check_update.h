#pragma once
// What a start of the launcher would do, found without changing anything: the launcher's
// -dry-run. The documents are fetched and believed exactly as runUpdate does, through a file
// system that refuses every change (a newer key document is believed for this run and not
// kept); the lock is not taken, nothing an earlier start left is completed, undone or removed,
// and the archive is not requested.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "update/update.h"

namespace vh::update {

struct UpdateCheck {
  std::string installed;  // version.txt's ("0.0.0" when it is missing or unreadable)
  std::string offered;    // the manifest's
  bool newer = false;
  // A record of an interrupted update waits: a start completes or undoes it first, and does
  // not update while it still waits.
  bool unfinished = false;
  // For a newer offer: where the archive would come from, its signed size, how much of it an
  // earlier start kept for the download to go on from, and what a start would refuse the
  // offer for before it downloads anything (a missing digest, no positive size, ...).
  std::string archiveUrl;
  std::int64_t sizeBytes = 0;
  std::uint64_t keptBytes = 0;
  std::optional<Error> refusal;
};

// A failure is one the update itself would end with at the same step (the host, the
// signature, the manifest, the expiry).
Result<UpdateCheck> checkForUpdate(std::string_view manifestUrl, const TrustRoot& root, std::string_view installDir,
                                   const UpdateSystem& system);

// The launcher's lines for a check, each a message for the log ("[launcher] dry run: ...").
std::vector<std::string> describeCheck(const UpdateCheck& check);

}  // namespace vh::update
