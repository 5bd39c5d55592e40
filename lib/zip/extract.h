#pragma once
// The one way archive entries become files in a folder. Both programs use it: the installer
// over its embedded payload, the launcher over a downloaded update. They differ only in how
// files reach their final names (the write policy), in the wording of the refusal and in
// progress; the entry walk, the name rules and the copy are the same.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"
#include "zip/zip_reader.h"

namespace vh::zip {

enum class WritePolicy {
  // Every file is first written completely beside its final name, as "<final>" +
  // updateTempSuffix, and closed (its close error reported). Only when all of them are
  // there are they renamed over their final names, in archive order, each with one rename
  // that replaces. A failure before the renames removes the temporaries and leaves every
  // final file as it was. Used for updates, which replace a working install.
  allThenRename,
  // Each file is written as "<final>.installing" beside its final name and, once complete
  // and closed, renamed over it before the next entry; a failure deletes that temporary and
  // leaves the final file untouched, while the files before it stay new. Used for installs,
  // which fill an empty folder or one of their own.
  eachThenRename,
};

// The ending of an update's temporary files; a run removes any that a killed run left.
inline constexpr std::string_view updateTempSuffix = ".vh-update-part";

// Progress of file entries, in archive order. Folder entries are not reported.
class ExtractObserver {
 public:
  virtual ~ExtractObserver() = default;
  // Before the entry's data is read, once its folder exists.
  virtual void onFileStart(const Entry& entry) = 0;
  // After each piece of the entry's data has been written.
  virtual void onFileBytes(const Entry& entry, std::size_t count) = 0;
};

struct ExtractOptions {
  WritePolicy policy = WritePolicy::allThenRename;
  // An entry whose cleaned path leaves the folder, or that Windows would read as something
  // else than a file (windowsNameHazard), ends the walk with this text and the entry's name
  // as stored, its control characters made visible, before anything of the entry is written.
  std::string_view unsafePathMessage;
  // The running program's own file. Windows refuses to replace a running program but lets it
  // be renamed, so the entry that is this file (by identity, whatever the spelling) replaces
  // it by moving it aside to movedAsidePath() first; should the new file then not take its
  // name, the old one is moved back. Empty: no such entry is looked for.
  std::string_view runningExe;
  ExtractObserver* observer = nullptr;
  platform::FileSystem* files = nullptr;  // the real file system when null
};

// Extracts every entry below `targetDir` (cleaned here; made on the way with the entries'
// own folders) in central-directory order. The first failure ends the walk.
Status extractArchive(Archive& archive, std::string_view targetDir, const ExtractOptions& options);

// Removes the update temporaries that a killed run left anywhere below `folder`.
void removeStaleTemporaries(std::string_view folder, platform::FileSystem& files);

// Where a replaced running program is moved to: its path with ".old" appended.
std::string movedAsidePath(std::string_view exePath);

}  // namespace vh::zip
