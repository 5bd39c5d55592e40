#include "extract_safe.h"

namespace vh::launcher {

Status extractZipSafe(std::string_view archivePath, std::string_view targetDir, std::string_view runningExe,
                      platform::FileSystem& files) {
  VH_TRY_ASSIGN(archive, zip::Archive::openFile(archivePath));
  zip::removeStaleTemporaries(targetDir, files);
  zip::ExtractOptions options;
  options.policy = zip::WritePolicy::allThenRename;
  options.unsafePathMessage = "unsafe zip entry path: ";
  options.runningExe = runningExe;
  options.files = &files;
  return zip::extractArchive(archive, targetDir, options);
}

}  // namespace vh::launcher
