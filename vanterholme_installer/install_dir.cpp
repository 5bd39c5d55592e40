/*
 * Works out the default install folder and which program in an install folder gets started.
 * Nothing is cached, so an answer reflects the environment or the disk at the time of the call.
 */
#include "install_dir.h"

#include "core/path.h"
#include "install/install_layout.h"
#include "platform/platform.h"

namespace vh::installer {

std::string defaultInstallDir() {
  // Unset is folded into empty here, so the one check below sends both cases to the profile
  // folder.
  std::string base = platform::getEnv("LOCALAPPDATA").value_or("");
  if (base.empty()) base = joinPath({platform::getEnv("USERPROFILE").value_or(""), "AppData", "Local"});
  return joinPath({base, "Programs", "VANTERHOLME"});
}

ShortcutStarts builtShortcutStarts() {
#if VH_SHORTCUT_STARTS_LAUNCHER
  return ShortcutStarts::launcher;
#else
  return ShortcutStarts::game;
#endif
}

std::string programToStart(std::string_view folder, ShortcutStarts starts) {
  if (starts == ShortcutStarts::game) {
    std::string game = joinPath({folder, install::gameFileName});
    if (platform::stat(game)) return game;
  }
  return joinPath({folder, install::launcherFileName});
}

std::string gameOrLauncher(std::string_view folder) { return programToStart(folder, builtShortcutStarts()); }

}  // namespace vh::installer
