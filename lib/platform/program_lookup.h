#pragma once
// Finding a program by its bare name ("powershell") the way Windows does, through PATH and
// PATHEXT, without ever starting a copy that merely lies in the current folder: a program
// planted beside the installer (or wherever it was started from) must not run in place of
// the system's. Windows rules throughout; the system is asked only through `ProgramLookupSystem`,
// so the rules are tested natively with a made-up file system.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vh::platform {

// What the lookup needs from the system.
struct ProgramLookupSystem {
  // True when a file (not a folder) is at `path`.
  std::function<bool(std::string_view path)> isFile;
  // True when both paths name the same existing file.
  std::function<bool(std::string_view a, std::string_view b)> sameFile;
  // An environment variable; nullopt when it is not set (names compared as the system does).
  std::function<std::optional<std::string>(std::string_view name)> getEnv;
  // The current folder; empty when unknown (its matches are then tried as relative names).
  std::string currentDir;
};

// The absolute, cleaned path of the program `name` (a bare name, with or without an
// extension), or an error saying why there is none.
//
// Each folder of PATH (";"-separated; empty entries skipped; a quoted part may hold ";" and
// its quotation marks are removed) is tried in order, and in each folder the name followed
// by each extension of PATHEXT in order and in lower case (".COM;.EXE;.BAT;.CMD" when it
// names none). A name that already ends in one of those extensions (letter case ignored) is
// tried as it stands first. Only files count, never folders.
//
// Before PATH, the current folder is searched unless NoDefaultCurrentDirectoryInExePath is
// set (to anything). A match there is refused, and the lookup stops with an error, unless the
// first match through PATH is that same file. A match through a relative PATH entry is
// refused too.
Result<std::string> findProgram(std::string_view name, const ProgramLookupSystem& system);

// The same, asking the real system (stat, sameFile, getEnv, currentDirectory).
Result<std::string> findProgram(std::string_view name);

}  // namespace vh::platform
