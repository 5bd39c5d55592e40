#include "install_dir.h"

#include "core/path.h"
#include "platform/platform.h"

namespace vh::installer {

std::string defaultInstallDir() {
  std::string base = platform::getEnv("LOCALAPPDATA").value_or("");
  if (base.empty()) base = joinPath({platform::getEnv("USERPROFILE").value_or(""), "AppData", "Local"});
  return joinPath({base, "Programs", "VANTERHOLME"});
}

}  // namespace vh::installer
