// The installer's entry: window mode by default, or a silent install with -silent, which makes
// the shortcuts only when -shortcuts asks for them (a script that installs for a player may
// want them; one that installs for a test or a server does not).

#include <cstdio>
#include <string>
#include <vector>

#include "core/options.h"
#include "extract.h"
#include "install_dir.h"
#include "payload.h"
#include "shortcuts.h"
#include "platform/file_system.h"
#include "platform/platform.h"

#ifdef _WIN32
#include "gui/run_gui.h"
#endif

namespace {

int run(const std::vector<std::string>& args) {
  using vh::OptionSet;
  std::string dir;
  bool silent = false;
  bool shortcuts = false;
  OptionSet options(args.empty() ? std::string() : args[0]);
  options.addString("dir", &dir, "", "Target install directory");
  options.addBool("silent", &silent, false, "Silent unattended install");
  options.addBool("shortcuts", &shortcuts, false, "Silent mode: also create the desktop and start-menu shortcuts");
  if (auto status = options.parseProgramArgs(args)) return *status;
  vh::platform::FileSystem& files = vh::platform::realFileSystem();
  if (!silent) {
#ifdef _WIN32
    // -dir does not reach the window: its folder box starts with the default folder.
    vh::gui::runGUI(files);
#else
    return 0;
#endif
  }
  // Silent mode reports only through the exit status; the folder is used exactly as typed.
  const std::string folder = dir.empty() ? vh::installer::defaultInstallDir() : dir;
  auto payload =
      vh::installer::openPayload(files, vh::platform::executablePath(), vh::installer::builtLayout(), nullptr);
  if (!payload) return 1;
  if (!vh::installer::extractPayload(*payload, folder, files, nullptr)) return 1;
  // A convenience, as in the window: whatever happens to them, the install stands.
  if (shortcuts) vh::installer::createShortcuts(folder, true, true);
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(vh::platform::programArgs(argc, argv)); }
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
