#pragma once
// The one way archive entries become files in a folder. Both programs use it: the installer
// over its embedded payload, the launcher over a downloaded update. They differ only in how
// a file reaches its final name (the write policy), in the wording of the containment error
// and in progress; the entry walk, the containment rule and the copy are the same.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"
#include "zip/zip_reader.h"

namespace vh::zip {

enum class WritePolicy {
  // The final path itself is created or truncated and rewritten (read-write, 0666). A failed
  // copy leaves it part-written; the output's close error is not looked at. Used for updates.
  inPlace,
  // "<final>.installing" is written beside the final path (write-only, 0755) and, once
  // complete and closed (its close error reported), renamed over it; a failure deletes it and
  // leaves the final file untouched. Used for installs.
  throughInstalling,
};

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
  WritePolicy policy = WritePolicy::inPlace;
  // An entry whose cleaned path leaves the folder ends the walk with this text and the
  // entry's name as stored, before anything of the entry is written.
  std::string_view unsafePathMessage;
  // The running program's own file. Windows refuses to rewrite a running program but lets it
  // be renamed, so an entry that is this file (by identity, whatever the spelling) is written
  // after the running file has been moved aside to movedAsidePath(). Empty: no such check.
  std::string_view runningExe;
  ExtractObserver* observer = nullptr;
  platform::FileSystem* files = nullptr;  // the real file system when null
};

// Extracts every entry below `targetDir` (cleaned here; it must exist or be made by the
// entries' own folders) in central-directory order. The first failure ends the walk; what
// was written before it stays.
Status extractArchive(Archive& archive, std::string_view targetDir, const ExtractOptions& options);

// Where a replaced running program is moved to: its path with ".old" appended.
std::string movedAsidePath(std::string_view exePath);

}  // namespace vh::zip
