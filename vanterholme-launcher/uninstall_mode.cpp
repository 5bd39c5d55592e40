#include "uninstall_mode.h"

#include <chrono>
#include <thread>

#include "core/entry_name.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "platform/platform.h"
#include "platform/small_files.h"
#include "update/apps_entry.h"

namespace vh::launcher {
namespace {

// A launcher is a few megabytes; a file far larger at its path is not copied.
constexpr std::size_t maxLauncherSize = std::size_t{256} << 20;
constexpr auto handOverBound = std::chrono::seconds(30);

std::string line(std::string_view a, std::string_view b = {}) { return std::string(a) + std::string(b); }

}  // namespace

int runUninstall(std::string_view folder, bool quiet, const update::UninstallSystem& system,
                 const UninstallPrompts& prompts) {
  bool removePlayerFiles = false;
  if (!quiet) {
    if (prompts.ask(line(uninstallText::confirm), false) != platform::Answer::yes) return 0;
    removePlayerFiles = prompts.ask(line(uninstallText::playerFiles, folder), true) == platform::Answer::yes;
  }
  auto done = update::uninstall(folder, removePlayerFiles, system);
  if (!done) {
    logLine("[launcher] uninstall failed: " + done.error().message());
    if (!quiet) prompts.tell(line(uninstallText::failed, done.error().message()), true);
    return 1;
  }
  if (!quiet) {
    std::string text(uninstallText::done);
    if (!done->keptFolder.empty()) text += line(uninstallText::kept, done->keptFolder);
    if (!done->hadList) text += line(uninstallText::withoutList);
    prompts.tell(text, false);
  }
  return 0;
}

bool mustHandOver(std::string_view exe, std::string_view folder) {
  return !exe.empty() && isWithinFolder(windowsCaseKey(cleanPath(folder)), windowsCaseKey(cleanPath(exe)));
}

Status handOver(std::string_view exe, std::string_view folder, bool quiet, platform::FileSystem& files) {
  const std::string lockPath = joinPath({folder, install::updateLockName});
  VH_TRY_ASSIGN(lock, files.tryLock(lockPath));
  if (!lock) return fail("a launcher of this install is running: close it, then uninstall again");
  const auto temp = platform::getEnv("TEMP");
  if (!temp || temp->empty()) return fail("cannot hand the uninstall over: no temporary folder (TEMP is not set)");
  // One copy per install, replaced by the next uninstall of the same folder.
  const std::string key = update::appsEntryKey(folder);
  const std::string copy = joinPath({*temp, key.substr(key.rfind('\\') + 1) + "-uninstall.exe"});
  VH_TRY_ASSIGN(bytes, platform::readSmallFile(files, exe, maxLauncherSize));
  if (!bytes) return fail("cannot hand the uninstall over: " + std::string(exe) + " cannot be read");
  VH_TRY(platform::writeSmallFile(files, copy, asBytes(*bytes), 0755));
  std::vector<std::string> args = {"-uninstall", "-target-dir", std::string(folder)};
  if (quiet) args.emplace_back("-quiet");
  VH_TRY(platform::startProcess({.program = copy, .args = args, .workingDir = *temp}));
  // Left to the system, which frees it when this process has ended: freed any earlier, the copy
  // could reach this launcher's file while it still runs.
  new platform::FileLock(std::move(*lock));
  return {};
}

void awaitHandOver(std::string_view folder, platform::FileSystem& files) {
  const std::string lockPath = joinPath({folder, install::updateLockName});
  if (!files.stat(lockPath)) return;
  const auto deadline = std::chrono::steady_clock::now() + handOverBound;
  while (std::chrono::steady_clock::now() < deadline) {
    // Free, or unreadable (the uninstall then names why): either way, waiting cannot help.
    auto lock = files.tryLock(lockPath);
    if (!lock || *lock) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vh::launcher
