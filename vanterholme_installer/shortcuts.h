#pragma once
// The desktop and start-menu shortcuts. The installer writes no shortcut file itself: it runs
// a short script in a hidden Windows PowerShell, whose WScript.Shell object saves them. They
// are a convenience, so nothing here reports anything: whatever happens, the install stands.

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/platform.h"

namespace vh::installer {

// Doubles every character PowerShell reads as a single quotation mark (U+0027, U+2018,
// U+2019, U+201A, U+201B), so the text can stand inside a single-quoted string. UTF-8 in and
// out; nothing else changes.
std::string doubleSingleQuotes(std::string_view text);

// The script: a line feed, then thirteen lines each ended by a line feed. `folder`, `target`
// and `icon` are inserted with their quotation marks doubled and otherwise as given.
std::string shortcutScript(std::string_view folder, bool desktop, bool startMenu, std::string_view target,
                           std::string_view icon);

// What createShortcuts asks of the system, replaceable in tests.
struct ShortcutSystem {
  std::function<Result<std::string>()> findPowerShell;                   // the absolute path of "powershell"
  std::function<Result<int>(const platform::ProcessStart&)> runProcess;  // starts and waits
};

// Makes the wanted shortcuts to the game in `folder` (the folder text as the user gave it,
// not cleaned) and returns when PowerShell has ended. With neither flag set it returns at
// once, looking at no file. The target is folder\VANTERHOLME.exe when anything of that name
// exists, else folder\VANTERHOLME_Launcher.exe; the icon is folder\vanterholme.ico when it
// exists, else the target.
void createShortcuts(std::string_view folder, bool desktop, bool startMenu, const ShortcutSystem& system);

// The same with the real system: "powershell" found through PATH and PATHEXT (never from the
// current folder), started hidden with the script as one argument, waited for.
void createShortcuts(std::string_view folder, bool desktop, bool startMenu);

}  // namespace vh::installer
