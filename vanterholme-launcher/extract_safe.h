#pragma once
// Unpacking a downloaded update archive over the install folder.

#include <string_view>

#include "core/error.h"

namespace vh::launcher {

// Extracts every entry of the ZIP file at `archivePath` below `targetDir`, in central-directory
// order, each file written in place under its final name (created or truncated). An entry
// whose cleaned path leaves the folder ends the call with "unsafe zip entry path: NAME" before
// anything of it is written. No rollback: entries before a failure stay new.
//
// The running launcher's own file cannot be opened for writing, so an entry that is that very
// file (by file identity, whatever the letter case of the two paths) is written after the
// running file has been moved aside to "<name>.old"; removeMovedAsideLauncher cleans up later.
Status extractZipSafe(std::string_view archivePath, std::string_view targetDir);

// The same, with the running executable named explicitly (tests).
Status extractZipSafe(std::string_view archivePath, std::string_view targetDir, std::string_view runningExe);

// The name a replaced running launcher is moved to.
std::string movedAsidePath(std::string_view exePath);

}  // namespace vh::launcher
