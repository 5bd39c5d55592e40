#pragma once
// Unpacking a downloaded update archive over the install folder.

#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"
#include "zip/extract.h"

namespace vh::launcher {

// Extracts every entry of the ZIP file at `archivePath` below `targetDir`, in central-directory
// order, each file written in place under its final name (created or truncated). An entry
// whose cleaned path leaves the folder ends the call with "unsafe zip entry path: NAME" before
// anything of it is written. No rollback: entries before a failure stay new.
//
// The running launcher's own file cannot be opened for writing, so an entry that is that very
// file (`runningExe`, by file identity, whatever the letter case of the two paths) is written
// after the running file has been moved aside to movedAsidePath(); the launcher's next start
// removes that copy. An empty `runningExe` skips the check.
Status extractZipSafe(std::string_view archivePath, std::string_view targetDir, std::string_view runningExe,
                      platform::FileSystem& files = platform::realFileSystem());

using zip::movedAsidePath;

}  // namespace vh::launcher
