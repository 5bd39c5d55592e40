#include "update/uninstall.h"

#include <algorithm>
#include <set>

#include "core/entry_name.h"
#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "install/installed_files.h"
#include "install/shortcut_link.h"
#include "platform/small_files.h"
#include "update/apps_entry.h"
#include "update/extract_safe.h"
#include "update/update_transaction.h"

namespace vh::update {
namespace {

// Removes what is at `path`, a folder with all it holds; nothing there is no error.
Status removeIfThere(platform::FileSystem& files, const std::string& path) {
  auto info = files.stat(path);
  if (!info) return {};
  return info->isDirectory ? files.removeTree(path) : files.remove(path);
}

// The files the install is known to hold, relative and backslash-separated: its list's, or
// without one the payload's own.
std::vector<std::string> knownFiles(const std::optional<install::FileList>& list) {
  std::vector<std::string> found;
  if (list) {
    for (const auto& file : list->files) found.push_back(cleanPath(file.path));
  } else {
    for (std::string_view name : {install::gameFileName, install::launcherFileName, install::iconFileName})
      found.emplace_back(name);
  }
  return found;
}

// Every folder a listed entry sits in or names, deepest first: removed when empty at the end.
std::vector<std::string> knownFolders(const std::optional<install::FileList>& list) {
  std::set<std::string> found;
  auto addWithParents = [&](std::string relative) {
    while (true) {
      const std::string parent = parentPath(relative);
      if (parent == "." || parent.empty()) break;
      found.insert(parent);
      relative = parent;
    }
  };
  if (list) {
    for (const auto& folder : list->folders) {
      found.insert(cleanPath(folder));
      addWithParents(cleanPath(folder));
    }
    for (const auto& file : list->files) addWithParents(cleanPath(file.path));
  }
  std::vector<std::string> ordered(found.begin(), found.end());
  auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '\\'); };
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
  return ordered;
}

// The listed files but the launcher, each with the names it takes on its way into place.
Status removeListedFiles(platform::FileSystem& files, std::string_view folder, const std::vector<std::string>& known) {
  for (const auto& relative : known) {
    if (windowsCaseKey(relative) == windowsCaseKey(install::launcherFileName)) continue;
    const std::string path = joinPath({folder, relative});
    VH_TRY(removeIfThere(files, path));
    VH_TRY(removeIfThere(files, path + std::string(install::installTempSuffix)));
  }
  return {};
}

// The launcher's own state (install_layout.h) at the top and in the bookkeeping folder, and
// version.txt; the update lock and the file list stay until the end.
Status removeLauncherState(platform::FileSystem& files, std::string_view folder) {
  VH_TRY(removeIfThere(files, joinPath({folder, install::versionFileName})));
  const std::string bookkeeping = joinPath({folder, install::bookkeepingFolderName});
  for (const auto& [where, prefix] : {std::pair<std::string, std::string>{std::string(folder), ""},
                                      {bookkeeping, std::string(install::bookkeepingFolderName) + "\\"}}) {
    if (!files.stat(where)) continue;
    VH_TRY_ASSIGN(entries, files.listDirectory(where));
    for (const auto& entry : entries) {
      const std::string relative = prefix + entry.name;
      if (windowsCaseKey(relative) == windowsCaseKey(install::updateLockName)) continue;
      if (install::launcherStateHazard(relative)) VH_TRY(removeIfThere(files, joinPath({where, entry.name})));
    }
  }
  return {};
}

// What no list names: every entry of the folder but the launcher, its lock and the bookkeeping
// folder, which go later.
Status removePlayerFiles(platform::FileSystem& files, std::string_view folder) {
  VH_TRY_ASSIGN(entries, files.listDirectory(folder));
  for (const auto& entry : entries) {
    const std::string key = windowsCaseKey(entry.name);
    if (key == windowsCaseKey(install::launcherFileName) || key == windowsCaseKey(install::updateLockName) ||
        key == windowsCaseKey(install::bookkeepingFolderName)) {
      continue;
    }
    VH_TRY(removeIfThere(files, joinPath({folder, entry.name})));
  }
  return {};
}

// A shortcut of the installer's name whose target lies in this install; one the player pointed
// elsewhere since stays.
Status removeShortcuts(platform::FileSystem& files, std::string_view folder, const std::vector<std::string>& places) {
  for (const auto& place : places) {
    const std::string path = joinPath({place, install::shortcutFileName});
    auto bytes = platform::readSmallFile(files, path, install::maxShortcutSize);
    if (!bytes || !*bytes) continue;
    const auto target = install::shortcutTarget(asBytes(**bytes));
    if (!target || !install::shortcutPointsInto(*target, folder)) continue;
    VH_TRY(files.remove(path));
  }
  return {};
}

// True when the folder was there, empty, and is now gone.
Result<bool> removeIfEmpty(platform::FileSystem& files, const std::string& path) {
  auto entries = files.listDirectory(path);
  if (!entries || !entries->empty()) return false;
  VH_TRY(files.remove(path));
  return true;
}

// A folder the uninstall keeps must hold no launcher and no bookkeeping any more. A step that
// failed is read as nothing to remove (a stat that fails looks like a file not there): without
// this look the entry would go, and with it the one command that completes the uninstall.
Status checkNoInstallLeft(platform::FileSystem& files, std::string_view folder) {
  auto entries = files.listDirectory(folder);
  if (!entries) return fail(Error::wrap("cannot tell whether the uninstall is complete: ", entries.error()));
  for (const auto& entry : *entries) {
    const std::string key = windowsCaseKey(entry.name);
    if (key == windowsCaseKey(install::launcherFileName) || key == windowsCaseKey(install::bookkeepingFolderName)) {
      return fail(joinPath({folder, entry.name}) + " could not be removed: uninstall again");
    }
  }
  return {};
}

}  // namespace

Result<Uninstalled> uninstall(std::string_view folder, bool removePlayerFiles, const UninstallSystem& system) {
  platform::FileSystem& files = system.files;
  Uninstalled outcome;
  if (!files.stat(folder)) {
    // Nothing left of the folder (removed by hand, or by a run killed at its very end): what
    // remains is the entry and the shortcuts.
    VH_TRY(removeShortcuts(files, folder, system.shortcutFolders));
    VH_TRY(system.registry.removeKey(appsEntryKey(folder)));
    return outcome;
  }
  // A folder that is no install (the launcher copied somewhere and run there) is never emptied:
  // only one with the install's version, its list, or its entry in the list of apps.
  const std::string key = appsEntryKey(folder);
  VH_TRY_ASSIGN(entered, system.registry.readText(key, "InstallLocation"));
  if (!entered && !files.stat(joinPath({folder, install::versionFileName})) &&
      !files.stat(joinPath({folder, install::fileListPath}))) {
    return fail("no install of the game in " + std::string(folder) + ": nothing was removed");
  }
  const std::string lockPath = joinPath({folder, install::updateLockName});
  const bool lockWasThere = files.stat(lockPath).has_value();
  auto lock = files.tryLock(lockPath);
  if (!lock) return fail(Error::wrap("cannot take the update lock " + lockPath + ": ", lock.error()));
  if (!*lock) return fail("a launcher of this install is running: close it, then uninstall again");
  // A refusal leaves no lock file that was not there before.
  auto refuse = [&](Error error) -> Result<Uninstalled> {
    lock->reset();
    if (!lockWasThere) (void)files.remove(lockPath);
    return fail(std::move(error));
  };

  if (auto recovered = recoverInterruptedUpdate(folder, files); !recovered) {
    return refuse(
        Error::wrap("an update of this install is unfinished and could not be resolved: ", recovered.error()));
  }
  // Read before anything goes: a list another program holds now is a refusal, not an install
  // without one, which would leave the listed files behind.
  auto readList = install::readInstalledList(files, folder);
  if (!readList) return refuse(std::move(readList.error()));
  const std::optional<install::FileList> list = std::move(*readList);
  // The one file a running game holds: a running image cannot be removed.
  const std::string game = joinPath({folder, install::gameFileName});
  if (auto removed = removeIfThere(files, game); !removed) {
    return refuse(Error::wrap("the game seems to be running (close it, then uninstall again): ", removed.error()));
  }

  outcome.hadList = list.has_value();
  const std::vector<std::string> known = knownFiles(list);
  VH_TRY(removeListedFiles(files, folder, known));
  VH_TRY(removeLauncherState(files, folder));
  if (removePlayerFiles) VH_TRY(update::removePlayerFiles(files, folder));
  VH_TRY(removeShortcuts(files, folder, system.shortcutFolders));
  for (const auto& relative : knownFolders(list)) VH_TRY(removeIfEmpty(files, joinPath({folder, relative})));
  // Only now the launcher, whose -uninstall the entry names, and the list it goes by: a run
  // killed before this point is completed by the entry's command, knowing all it knew.
  VH_TRY(removeIfThere(files, joinPath({folder, install::launcherFileName})));
  VH_TRY(removeIfThere(files, joinPath({folder, install::fileListPath})));
  VH_TRY(removeIfEmpty(files, joinPath({folder, install::bookkeepingFolderName})));
  lock->reset();
  VH_TRY(removeIfThere(files, lockPath));
  VH_TRY_ASSIGN(folderGone, removeIfEmpty(files, std::string(folder)));
  if (!folderGone) {
    VH_TRY(checkNoInstallLeft(files, folder));
    outcome.keptFolder = std::string(folder);
  }
  // Last: until the entry goes, a second run knows this folder for an install.
  VH_TRY(system.registry.removeKey(key));
  return outcome;
}

}  // namespace vh::update
