#include "install_dir.h"

#include "core/path.h"
#include "install/install_layout.h"
#include "platform/platform.h"

namespace vh::installer {

std::string defaultInstallDir() {
  std::string base = platform::getEnv("LOCALAPPDATA").value_or("");
  if (base.empty()) base = joinPath({platform::getEnv("USERPROFILE").value_or(""), "AppData", "Local"});
  return joinPath({base, "Programs", "VANTERHOLME"});
}

std::string gameOrLauncher(std::string_view folder) {
  std::string game = joinPath({folder, install::gameFileName});
  if (platform::stat(game)) return game;
  return joinPath({folder, install::launcherFileName});
}

}  // namespace vh::installer
