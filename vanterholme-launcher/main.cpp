// The launcher's entry: options, the update, one outcome line, then the game.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/options.h"
#include "core/path.h"
#include "default_pubkey.h"  // VH_DEFAULT_PUBKEY, made by the build
#include "install/install_layout.h"
#include "trust_root.h"  // VH_EXTRA_ROOT_KEYS, VH_ROOT_THRESHOLD, VH_MANIFESTS_EXPIRE, likewise
#include "launcher_log.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "uninstall_mode.h"
#include "update/apps_entry.h"
#include "update/channel.h"
#include "update/check_update.h"
#include "update/console_progress.h"
#include "update/update.h"

namespace {

// The folder of the running executable; "." when the system cannot tell.
std::string defaultTargetDir() {
  const std::string exe = vh::platform::executablePath();
  return exe.empty() ? std::string(".") : vh::parentPath(exe);
}

int uninstallMode(const std::string& targetDir, bool quiet, vh::platform::FileSystem& files) {
  using namespace vh::launcher;
  const std::string folder = vh::platform::fullPath(targetDir);
  const std::string exe = vh::platform::executablePath();
  const UninstallPrompts prompts{
      .ask = [](std::string_view text,
                bool defaultNo) { return vh::platform::askYesNo(uninstallText::caption, text, defaultNo); },
      .tell = [](std::string_view text, bool isError) { vh::platform::tell(uninstallText::caption, text, isError); },
  };
  if (mustHandOver(exe, folder)) {
    if (auto handed = handOver(exe, folder, quiet, files); !handed) {
      vh::logLine("[launcher] uninstall failed: " + handed.error().message());
      if (!quiet) prompts.tell(std::string(uninstallText::failed) + handed.error().message(), true);
      return 1;
    }
    return 0;
  }
  awaitHandOver(folder, files);
  const vh::update::UninstallSystem system{files, vh::platform::realUserRegistry(), vh::platform::shortcutFolders()};
  return runUninstall(folder, quiet, system, prompts);
}

// The manifest URL of the channel joined now (kept for later starts) or kept from before. A
// channel that cannot be kept fails the update: asking its manifest this once would leave the
// next start on another channel without a word.
vh::Result<std::string> channelUrl(const std::string& manifestUrl, const std::string& joined,
                                   const std::string& installDir, vh::platform::FileSystem& files,
                                   const std::function<void(const std::string&)>& toLog) {
  std::string channel = joined;
  if (!joined.empty()) {
    VH_TRY(vh::update::keepChannel(installDir, joined, files));
  } else {
    std::string why;
    channel = vh::update::keptChannel(installDir, files, &why);
    if (!why.empty()) toLog(vh::logLineNow("[launcher] " + why));
  }
  return vh::update::channelManifestUrl(manifestUrl, channel);
}

// -dry-run: what a start would do, said on standard error only (launcher.log is a change too),
// and no game start. Exit status 1 when the check itself failed, so a script can tell.
int dryRunCheck(const std::string& manifestUrl, const vh::update::TrustRoot& root, const std::string& targetDir,
                vh::platform::FileSystem& files) {
  vh::logLine("[launcher] dry run: checking " + manifestUrl + "...");
  const auto check = vh::update::checkForUpdate(manifestUrl, root, targetDir, vh::update::realUpdateSystem(files));
  if (!check) {
    vh::logLine("[launcher] dry run failed: " + check.error().message());
    return 1;
  }
  for (const std::string& line : vh::update::describeCheck(*check)) vh::logLine(line);
  return 0;
}

int run(const std::vector<std::string>& args) {
  using vh::OptionSet;
  std::string manifestUrl, pubkey, targetDir, gameExe, channel;
  bool checkOnly = false, dryRun = false, uninstall = false, quiet = false, repair = false;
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
  options.addString("channel", &channel, "",
                    "Update channel to join, kept for later starts (its manifest is -manifest with /manifest.json "
                    "replaced by /NAME/manifest.json); stable goes back to the default");
  options.addBool("dry-run", &dryRun, false, "Check for an update and change nothing");
  options.addBool("uninstall", &uninstall, false, "Remove the install in the target directory");
  options.addBool("quiet", &quiet, false, "With -uninstall: ask nothing and keep the player's files");
  if (auto status = options.parseProgramArgs(args)) return *status;
  if (auto name = channel.empty() ? vh::Status{} : vh::update::checkChannelName(channel); !name) {
    const std::string text = "invalid value " + vh::quoteEscaped(channel) +
                             " for flag -channel: " + name.error().message() + "\n" + options.usage();
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }
  vh::platform::FileSystem& files = vh::platform::realFileSystem();
  if (uninstall) return uninstallMode(targetDir, quiet, files);
  const auto root = vh::update::makeTrustRoot(pubkey, VH_EXTRA_ROOT_KEYS, VH_ROOT_THRESHOLD, VH_MANIFESTS_EXPIRE);
  if (dryRun) {
    // A dry run joins nothing: it asks the manifest of the channel named now, else of the kept one.
    std::string why;
    const std::string dryChannel = channel.empty() ? vh::update::keptChannel(targetDir, files, &why) : channel;
    const auto url = vh::update::channelManifestUrl(manifestUrl, dryChannel);
    if (!url) {
      vh::logLine("[launcher] dry run failed: " + url.error().message());
      return 1;
    }
    return dryRunCheck(*url, root, targetDir, files);
  }

  if (checkOnly) vh::logLine("[launcher] checking " + manifestUrl + "...");
  // The outcome line also goes to launcher.log in the install folder: started from a shortcut,
  // the console closes with the game's start before anyone reads it. A log that cannot be
  // written is no failure of the run.
  auto toLog = [&](const std::string& line) {
    (void)vh::launcher::appendToLog(vh::joinPath({targetDir, vh::install::launcherLogName}), line, files);
  };
  bool installChanged = false;
  const auto outcome = [&]() -> vh::update::UpdateOutcome {
    // On a console, a line that moves while the update runs; gone before the outcome line.
    vh::update::ConsoleProgress progress("[launcher] downloading", "[launcher] extracting");
    auto system = vh::update::realUpdateSystem(files);
    system.progress = progress.receiver();
    system.observer = vh::update::unobserved();  // nobody checks the launcher's own steps
    system.note = [&](const std::string& message) {
      installChanged = true;  // this start completed or undid an earlier one's update
      toLog(vh::logLineNow(message));
    };
    system.repair = repair;
    VH_TRY_ASSIGN(url, channelUrl(manifestUrl, channel, targetDir, files, toLog));
    return vh::update::runUpdate(url, root, targetDir, system);
  }();
  auto logOutcome = [&](const std::string& message) { toLog(vh::logLine(message)); };
  if (repair) {
    if (!outcome) {
      logOutcome("[launcher] repair failed: " + outcome.error().message());
      return 1;
    }
    if (outcome->heldBackAt != 0) {
      logOutcome("[launcher] repair: v" + outcome->version + " is offered to " + std::to_string(outcome->heldBackAt) +
                 "% of installs first; this one is not among them yet, so nothing was changed.");
      return 0;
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
  } else if (outcome->heldBackAt != 0) {
    logOutcome("[launcher] v" + outcome->version + " is offered to " + std::to_string(outcome->heldBackAt) +
               "% of installs first; this one is not among them yet.");
  } else if (!outcome->movedBackFrom.empty()) {
    logOutcome("[launcher] v" + outcome->movedBackFrom + " was withdrawn by its publisher; moved back to v" +
               outcome->version + ".");
  } else if (outcome->updated) {
    logOutcome("[launcher] successfully updated to v" + outcome->version + "!");
  } else {
    logOutcome("[launcher] already up to date (v" + outcome->version + ").");
  }
  if (outcome && outcome->updated) installChanged = true;
  // The list of apps shows the installed version and size: kept true after every change, but a
  // failure to write it never fails the update.
  if (installChanged) {
    if (auto refreshed =
            vh::update::refreshAppsEntry(vh::platform::fullPath(targetDir), files, vh::platform::realUserRegistry());
        !refreshed) {
      toLog(vh::logLineNow("[launcher] cannot update the list of apps: " + refreshed.error().message()));
    }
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
