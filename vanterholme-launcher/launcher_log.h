#pragma once
// launcher.log in the install folder: the outcome lines of past runs, for a player who started
// the launcher from a shortcut and never saw its console (it closes when the game starts).
// Nothing reads the log back; it only keeps the newest lines within a bounded size.

#include <cstddef>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"

namespace vh::launcher {

inline constexpr std::size_t launcherLogLimit = 64 * 1024;

// Appends `line` (a line feed is added when it has none) to the log at `path`, creating it,
// and keeps the log within `limit` bytes: the oldest whole lines go first, and a single line
// longer than the bound keeps only its beginning (cut between whole UTF-8 characters). Only
// the newest `limit` bytes of an existing log are read.
//
// The old log is never lost to a failed write: the new content is written whole beside it
// ("<path>.new") and renamed over it. A log that exists but cannot be read, or is a folder, is
// left alone and reported; a missing one is made.
Status appendToLog(std::string_view path, std::string_view line, platform::FileSystem& files,
                   std::size_t limit = launcherLogLimit);

}  // namespace vh::launcher
