// The launcher's entry: options, the update, one outcome line, then the game.

#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/options.h"
#include "core/path.h"
#include "extract_safe.h"
#include "platform/platform.h"
#include "update.h"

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

  // A launcher replaced by an earlier update was moved aside while it ran; now it can go.
  if (const std::string self = vh::platform::executablePath(); !self.empty()) {
    (void)vh::platform::remove(vh::launcher::movedAsidePath(self));
  }

  if (checkOnly) vh::logLine("[launcher] checking " + manifestUrl + "...");
  const auto outcome = vh::launcher::runUpdate(manifestUrl, pubkey, targetDir);
  if (outcome.error) {
    vh::logLine("[launcher] update skipped/failed: " + outcome.error->message());
  } else if (outcome.updated) {
    vh::logLine("[launcher] successfully updated to v" + outcome.version + "!");
  } else {
    vh::logLine("[launcher] already up to date (v" + outcome.version + ").");
  }
  if (checkOnly || gameExe.empty()) return 0;

  // The game is started after a failed update too; a missing game or a failed start is silent.
  const std::string gamePath = vh::isAbsolutePath(gameExe) ? gameExe : vh::joinPath({targetDir, gameExe});
  if (!vh::platform::stat(gamePath)) return 0;
  (void)vh::platform::startProcess({gamePath, {}, targetDir, false, false});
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
