#pragma once
#include <string>

namespace vh::installer {

// The per-user default install folder: %LOCALAPPDATA%\Programs\VANTERHOLME, else
// %USERPROFILE%\AppData\Local\Programs\VANTERHOLME, else the relative
// AppData\Local\Programs\VANTERHOLME. Read afresh from the environment at each call.
std::string defaultInstallDir();

}  // namespace vh::installer
