#pragma once
#include <string>
#include <string_view>

namespace vh::installer {

// The per-user default install folder: %LOCALAPPDATA%\Programs\VANTERHOLME, else
// %USERPROFILE%\AppData\Local\Programs\VANTERHOLME, else the relative
// AppData\Local\Programs\VANTERHOLME. Read afresh from the environment at each call.
std::string defaultInstallDir();

// What an install in `folder` starts, for the finished window and for the shortcuts alike:
// folder\VANTERHOLME.exe when anything of that name exists there, else
// folder\VANTERHOLME_Launcher.exe (joined by the path rules; the launcher is not checked).
std::string gameOrLauncher(std::string_view folder);

}  // namespace vh::installer
