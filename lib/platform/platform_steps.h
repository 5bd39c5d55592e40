#pragma once
// The single steps each system supplies (files_win32.cpp / files_posix.cpp, and
// process_win32.cpp / process_posix.cpp for launch) under what platform_common.cpp writes
// once: makeDirs over makeDir, removeTree over lookAt and removeEntry, the two renames over
// rename. Internal to the platform layer.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/platform.h"

namespace vh::platform::steps {

// How much of a path is a volume, never made or removed: volumeLength on Windows; nothing on
// POSIX, where "C:" is an ordinary folder name.
std::size_t volumeLength(std::string_view path);
// The separator put between a folder and an entry's name in the paths that messages show.
char childSeparator();

// "mkdir <path>: ..." for something other than a folder in the way, in the system's words.
Error notADirectory(std::string_view path);
// "remove <path>: ..." for a path whose last element is "." or "..".
Error invalidName(std::string_view path);

// Starts the child and, with `wait`, waits for it and gives its exit code (0 without).
Result<int> launch(const ProcessStart& start, bool wait);

// Makes one folder whose parent exists.
Status makeDir(std::string_view path);

enum class Entry {
  none,    // nothing there
  folder,  // a folder to empty first
  other,   // a file, or a link (even to a folder), removed itself and never followed
};
Result<Entry> lookAt(const std::string& path);
// Removes a file, a link or an empty folder, read-only ones too (on POSIX, one gone meanwhile
// is fine).
Status removeEntry(const std::string& path, Entry entry, HoldBudget* budget);

// What a rename does with something already at its target.
enum class Existing {
  replace,  // replaced (MoveFileExW with MOVEFILE_REPLACE_EXISTING, rename(2))
  refuse,   // the rename fails and it stays as it is
};
// Renames `from` to `to`; errors name both paths.
Status rename(std::string_view from, std::string_view to, Existing existing, HoldBudget* budget);

#ifdef _WIN32
// Whether a step on `paths` that failed with the system's error `code` may have met another
// process holding one of them for a moment (hold_retry.h): a sharing or lock violation, or
// "access denied" while a file stands at one of the paths and none is a folder or read-only,
// hidden or system (nothing there at all: a folder that refuses new files).
bool heldByAnother(unsigned long code, std::initializer_list<const wchar_t*> paths);
#endif

}  // namespace vh::platform::steps
