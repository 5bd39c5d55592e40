// The installed list's reading, apart from the checks beside it in installed_files.cpp: the
// installer reads the list (for its entry in the list of apps) and must not link the digests,
// whose library would add ADVAPI32, USER32 and WS2_32 to its imports.
#include "install/installed_files.h"

#include "core/path.h"
#include "platform/small_files.h"

namespace vh::install {

Result<std::optional<FileList>> readInstalledList(platform::FileSystem& files, std::string_view installDir) {
  const std::string path = joinPath({installDir, fileListPath});
  if (!files.stat(path)) return std::optional<FileList>();
  auto text = platform::readSmallFile(files, path, maxFileListSize);
  if (!text)
    return fail(Error::wrap("the installed file list cannot be read now, so nothing was changed: ", text.error()));
  if (!*text) return std::optional<FileList>();
  auto list = parseFileList(**text);
  if (!list) return std::optional<FileList>();
  return std::optional<FileList>(std::move(*list));
}

}  // namespace vh::install
