#pragma once
// Unpacking a downloaded update archive over the install folder, all or nothing.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "install/file_list.h"
#include "platform/file_system.h"
#include "update/update_observer.h"
#include "update/update_progress.h"
#include "update/update_transaction.h"

namespace vh::update {

// Extracts every entry of the ZIP file at `archivePath` below `targetDir` as one transaction.
// Every entry is checked before anything is written: one whose cleaned path leaves the folder,
// that Windows would misread, that names the launcher's own state, or that would meet another
// entry in one file ends the call with "unsafe zip entry path: NAME". Then every file is
// written whole and flushed under a temporary name beside its final one, between a prepared and
// a committed record in the staging folder (update_record.h), and only then put in place
// (update_transaction.h): a failure at any step leaves the install as it was, and a killed run
// is finished or undone by the next start (recoverInterruptedUpdate, which runUpdate calls
// before anything else; none may be pending here).
//
// A non-empty `version` is written to version.txt as part of the same transaction, last, and
// the archive's own version.txt is not used. The running launcher's own file (`runningExe`, by
// file identity, whatever spelling the archive uses; empty: not looked for) takes its new
// content under its own name and is moved aside to movedAsidePath(), which the launcher's next
// start removes. `progress`, when given, hears of each file as it is begun and once more when
// all are in place; `observer` hears of the plan an archive with a file list makes, refused or
// not, before anything is written; `note` of what the player saved in a folder the update moved
// aside. A temporary or aside name already taken by a file stops the update before any change.
// When the archive itself is refused (not a ZIP file, an entry refused, a file list it
// disagrees with, or one that cannot reach its version from here) `*refusedForContents` is
// set: trying the same archive again cannot help. It is set too when the new files (each
// rounded up to a 4 KiB allocation unit) do not fit beside the archive: the archive must go to
// free the disk.
Status extractZipSafe(std::string_view archivePath, std::string_view targetDir, std::string_view runningExe,
                      platform::FileSystem& files, UpdateProgress* progress = nullptr, std::string_view version = {},
                      UpdateObserver& observer = unobserved(), const Note& note = {},
                      bool* refusedForContents = nullptr);

// Where a replaced running launcher is moved to: its path with ".old" appended.
std::string movedAsidePath(std::string_view exePath);

}  // namespace vh::update
