// The launcher's entry: options, the update, one outcome line, then the game.

#include <cstdio>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/path.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "core/text.h"
#endif

namespace {

// The folder of the running executable; "." when the system cannot tell.
std::string defaultTargetDir() {
  const std::string exe = vh::platform::executablePath();
  return exe.empty() ? std::string(".") : vh::parentPath(exe);
}

int run(const std::vector<std::string>& args) {
  using vh::OptionSet;
  std::string manifestUrl, pubkey, targetDir, gameExe;
  bool checkOnly = false;
  OptionSet options(args.empty() ? std::string() : args[0]);
  options.addString("manifest", &manifestUrl, VH_DEFAULT_MANIFEST_URL, "Manifest URL");
  options.addString("pubkey", &pubkey, VH_DEFAULT_PUBKEY, "Ed25519 hex public key");
  options.addString("target-dir", &targetDir, defaultTargetDir(), "Install directory");
  options.addString("game-exe", &gameExe, "VANTERHOLME.exe", "Game executable to launch after updating");
  options.addBool("check-only", &checkOnly, false, "Only check for update without modifying files");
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
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Log lines are UTF-8 with bare line feeds; keep the C runtime from adding CRs.
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(vh::utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
