// The launcher's entry: options, the update, one outcome line, then the game.

#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/options.h"
#include "core/format.h"
#include "core/path.h"
#include "default_pubkey.h"  // VH_DEFAULT_PUBKEY, made by the build
#include "install/install_layout.h"
#include "trust_root.h"  // VH_EXTRA_ROOT_KEYS, VH_ROOT_THRESHOLD, VH_MANIFESTS_EXPIRE, likewise
#include "launcher_log.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "update/console_progress.h"
#include "update/update.h"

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
  bool repair = false;
  OptionSet options(args.empty() ? std::string() : args[0]);
  options.addString("manifest", &manifestUrl, VH_DEFAULT_MANIFEST_URL, "Manifest URL");
  options.addString("pubkey", &pubkey, VH_DEFAULT_PUBKEY, "Ed25519 hex public key");
  options.addString("target-dir", &targetDir, defaultTargetDir(), "Install directory");
  options.addString("game-exe", &gameExe, std::string(vh::install::gameFileName),
                    "Game executable to launch after updating");
  options.addBool("check-only", &checkOnly, false, "Only check for update without modifying files");
  options.addBool("repair", &repair, false,
                  "Check every installed file by size and digest, rebuild what is wrong from the published "
                  "release, say what was found and done, and exit without starting the game");
  if (auto status = options.parseProgramArgs(args)) return *status;
  vh::platform::FileSystem& files = vh::platform::realFileSystem();

  if (checkOnly) vh::logLine("[launcher] checking " + manifestUrl + "...");
  // The outcome line also goes to launcher.log in the install folder: started from a shortcut,
  // the console closes with the game's start before anyone reads it. A log that cannot be
  // written is no failure of the run.
  auto toLog = [&](const std::string& line) {
    (void)vh::launcher::appendToLog(vh::joinPath({targetDir, vh::install::launcherLogName}), line, files);
  };
  const auto outcome = [&] {
    // On a console, a line that moves while the update runs; gone before the outcome line.
    vh::update::ConsoleProgress progress("[launcher] downloading", "[launcher] extracting");
    auto system = vh::update::realUpdateSystem(files);
    system.progress = progress.receiver();
    system.observer = vh::update::unobserved();  // nobody checks the launcher's own steps
    system.note = [&](const std::string& message) { toLog(vh::logLineNow(message)); };
    system.repair = repair;
    const auto root = vh::update::makeTrustRoot(pubkey, VH_EXTRA_ROOT_KEYS, VH_ROOT_THRESHOLD, VH_MANIFESTS_EXPIRE);
    return vh::update::runUpdate(manifestUrl, root, targetDir, system);
  }();
  auto logOutcome = [&](const std::string& message) { toLog(vh::logLine(message)); };
  if (repair) {
    if (!outcome) {
      logOutcome("[launcher] repair failed: " + outcome.error().message());
      return 1;
    }
    for (const auto& found : outcome->found) logOutcome("[launcher] repair: " + found);
    if (outcome->found.empty()) {
      logOutcome("[launcher] repair: every file of v" + outcome->version + " is whole; nothing was changed.");
    } else {
      logOutcome(vh::strprintf("[launcher] repair: %zu file(s) rebuilt; the install is whole v%s.",
                               outcome->found.size(), outcome->version.c_str()));
    }
    return 0;
  }
  if (!outcome) {
    logOutcome("[launcher] update skipped/failed: " + outcome.error().message());
  } else if (outcome->updated) {
    logOutcome("[launcher] successfully updated to v" + outcome->version + "!");
  } else {
    logOutcome("[launcher] already up to date (v" + outcome->version + ").");
  }
  if (checkOnly || gameExe.empty()) return 0;

  // The game is started after a failed update too; a missing game or a failed start is silent.
  const std::string gamePath = vh::isAbsolutePath(gameExe) ? gameExe : vh::joinPath({targetDir, gameExe});
  if (!files.stat(gamePath)) return 0;
  (void)vh::platform::startProcess({gamePath, {}, targetDir, false});
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(vh::platform::programArgs(argc, argv)); }
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
