// The installer's entry: window mode by default, or a silent install with -silent.

#include <cstdio>
#include <string>
#include <vector>

#include "core/options.h"
#include "extract.h"
#include "install_dir.h"
#include "payload.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "core/text.h"
#include "gui/gui.h"
#endif

namespace {

int run(const std::vector<std::string>& args) {
  using vh::OptionSet;
  std::string dir;
  bool silent = false;
  OptionSet options(args.empty() ? std::string() : args[0]);
  options.addString("dir", &dir, "", "Target install directory");
  options.addBool("silent", &silent, false, "Silent unattended install");
  switch (options.parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()))) {
    case OptionSet::Outcome::help: {
      const std::string usage = options.usage();
      std::fwrite(usage.data(), 1, usage.size(), stderr);
      return 0;
    }
    case OptionSet::Outcome::error:
      std::fwrite(options.errorText().data(), 1, options.errorText().size(), stderr);
      return 2;
    case OptionSet::Outcome::ok:
      break;
  }
  if (!silent) {
#ifdef _WIN32
    // -dir does not reach the window: its folder box starts with the default folder.
    vh::gui::runGUI();
    vh::gui::endProcess(0);
#else
    return 0;
#endif
  }
  // Silent mode reports only through the exit status; the folder is used exactly as typed.
  const std::string folder = dir.empty() ? vh::installer::defaultInstallDir() : dir;
  return vh::installer::extractZipBytes(vh::installer::payload(), folder, nullptr) ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Our messages are UTF-8 with bare line feeds; keep the C runtime from adding CRs.
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(vh::utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
