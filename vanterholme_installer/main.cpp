// The installer's entry: window mode by default, or a silent install with -silent.

#include <cstdio>
#include <string>
#include <vector>

#include "core/options.h"
#include "extract.h"
#include "install_dir.h"
#include "payload.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/registry.h"

#ifdef _WIN32
#include "gui/run_gui.h"
#endif

namespace {

int run(const std::vector<std::string>& args) {
  using vh::OptionSet;
  std::string dir;
  bool silent = false;
  OptionSet options(args.empty() ? std::string() : args[0]);
  options.addString("dir", &dir, "", "Target install directory");
  options.addBool("silent", &silent, false, "Silent unattended install");
  if (auto status = options.parseProgramArgs(args)) return *status;
  const vh::installer::InstallServices services{vh::platform::realFileSystem(), vh::platform::realUserRegistry(),
                                                VH_PUBLISHER};
  if (!silent) {
#ifdef _WIN32
    // -dir does not reach the window: its folder box starts with the default folder.
    vh::gui::runGUI(services);
#else
    return 0;
#endif
  }
  // Silent mode reports only through the exit status; the folder is used exactly as typed.
  const std::string folder = dir.empty() ? vh::installer::defaultInstallDir() : dir;
  return vh::installer::installPayload(vh::installer::payload(), folder, services, nullptr) ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(vh::platform::programArgs(argc, argv)); }
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
