#pragma once
// Removing an install: what its file list names, the launcher's own state, its shortcuts while
// they point into it, and its entry in the list of apps; the player's own files only when asked.
// The launcher runs it (its -uninstall mode): the launcher is in every install, and every
// update keeps it as new as the state files it has to remove.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace vh::update {

// What the uninstall removes through, handed down from the launcher's entry.
struct UninstallSystem {
  platform::FileSystem& files;
  platform::UserRegistry& registry;
  // The folders the installer may have put a shortcut in: the desktop and the start menu's
  // programs (missing ones are passed over).
  std::vector<std::string> shortcutFolders;
};

struct Uninstalled {
  bool hadList = false;  // false: only the payload's own files were known, and removed
  // The folder, when it stays because of files no list names (the player's, kept); empty when
  // the folder is gone.
  std::string keptFolder;
};

// Removes the install in the full path `folder`. Refused with nothing changed for a folder that
// holds no install (no version.txt, no file list and no entry: "no install of the game in ..."),
// while a launcher of this install runs (its update lock is held: "a launcher of this install is
// running...") or while the game runs (its file cannot be removed). An update a killed launcher
// left unfinished is first completed or undone, as the next start would. Then, in this order:
// the listed files, the launcher's own state, the player's files when `removePlayerFiles`, the
// shortcuts, the listed folders that are empty, the launcher, the list, the lock, the folder
// when empty, and last the entry. Killed at any point before the launcher's removal, the
// entry's command runs it again and it completes (after it, a run with -target-dir does); the
// first failure ends it, named, and a later run goes on from there.
Result<Uninstalled> uninstall(std::string_view folder, bool removePlayerFiles, const UninstallSystem& system);

}  // namespace vh::update
