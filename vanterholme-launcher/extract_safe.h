#pragma once
// Unpacking a downloaded update archive over the install folder.

#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"
#include "update_progress.h"
#include "zip/extract.h"

namespace vh::launcher {

// Extracts every entry of the ZIP file at `archivePath` below `targetDir`, in central-directory
// order. Every file is first written whole under a temporary name beside its final one; only
// when all are complete are they renamed over the final names, so a failure before that
// (a refused name, corrupt data, a full disk) leaves the install as it was and removes the
// temporaries, and the final names only ever hold whole files. Temporaries that a killed run
// left are removed first. An entry whose cleaned path leaves the folder, or that Windows would
// misread, ends the call with "unsafe zip entry path: NAME".
//
// The running launcher's own file cannot be rewritten, so the entry that is that very file
// (`runningExe`, by file identity, whatever spelling the archive uses) takes its place by
// moving it aside to movedAsidePath(), which the launcher's next start removes. An empty
// `runningExe` skips the check. `progress`, when given, hears of each file as it is begun and
// once more when all are in place.
Status extractZipSafe(std::string_view archivePath, std::string_view targetDir, std::string_view runningExe,
                      platform::FileSystem& files = platform::realFileSystem(), UpdateProgress* progress = nullptr);

using zip::movedAsidePath;

}  // namespace vh::launcher
