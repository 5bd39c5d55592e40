#pragma once
#include <string>
#include <string_view>

namespace vh::installer {

// The per-user default install folder: %LOCALAPPDATA%\Programs\VANTERHOLME, else
// %USERPROFILE%\AppData\Local\Programs\VANTERHOLME, else the relative
// AppData\Local\Programs\VANTERHOLME. Read afresh from the environment at each call.
std::string defaultInstallDir();

// What the shortcuts and the finished window start, the publisher's choice when building the
// installer (VH_SHORTCUT_STARTS). The game alone never updates unless it starts the launcher
// itself; the launcher updates first and then starts the game.
enum class ShortcutStarts { game, launcher };
// The build's setting.
ShortcutStarts builtShortcutStarts();

// What an install in `folder` starts with `starts`: for `game`, folder\VANTERHOLME.exe when
// anything of that name exists there, else folder\VANTERHOLME_Launcher.exe; for `launcher`,
// folder\VANTERHOLME_Launcher.exe. Joined by the path rules; the launcher is never checked.
std::string programToStart(std::string_view folder, ShortcutStarts starts);

// The same with the build's setting, for the finished window and for the shortcuts alike.
std::string gameOrLauncher(std::string_view folder);

}  // namespace vh::installer
