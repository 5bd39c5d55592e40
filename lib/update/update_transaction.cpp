#include "update/update_transaction.h"

#include <chrono>
#include <thread>

#include "core/path.h"
#include "install/install_layout.h"
#include "platform/file_system.h"
#include "platform/hold_retry.h"

namespace vh::update {
namespace {

using std::chrono::milliseconds;

// A replacement's three places, as paths.
struct Places {
  std::string finalPath, temporary, aside;
};

Places placesOf(std::string_view installDir, const Replacement& file) {
  return {joinPath({installDir, file.finalPath}), joinPath({installDir, file.temporary}),
          joinPath({installDir, file.aside})};
}

bool exists(platform::FileSystem& files, const std::string& path) { return files.stat(path).has_value(); }

// How often the two renames of one file are tried as a unit when the new file will not take
// its name, each try after a pause drawn from the update's hold budget.
constexpr int unitTries = 4;
constexpr milliseconds unitPause(250);

// Moves the old file aside and the new one into its place. A hold on the new file is waited
// out before the old one moves, and the second rename follows the first directly without
// waiting, so the final name is empty only for that moment; should it fail, the old file is
// moved back at once and the pair is tried again while the budget lasts.
Status placeOne(platform::FileSystem& files, const Places& at, bool hadOld, bool running) {
  for (int attempt = 1;; ++attempt) {
    VH_TRY(files.awaitRelease(at.temporary));
    if (hadOld) {
      // The launcher's .old of an earlier update may still be there, read-only; it must not
      // refuse the move. Other asides are the update's own and new.
      if (running) (void)files.clearBlockingAttributes(at.aside);
      VH_TRY(files.renameReplace(at.finalPath, at.aside));
    }
    Status placed = platform::NoWaiting(files).files().renameNoReplace(at.temporary, at.finalPath);
    if (placed) return {};
    if (hadOld) {
      if (auto back = files.renameNoReplace(at.aside, at.finalPath); !back) {
        return fail(Error(placed.error().message() + "; the old file could not be moved back and is now " + at.aside +
                          " (" + back.error().message() + ")"));
      }
    }
    platform::HoldBudget* budget = files.holdBudget();
    if (attempt >= unitTries || !budget) return placed;
    const milliseconds pause = budget->take(unitPause);
    if (pause.count() == 0) return placed;
    std::this_thread::sleep_for(pause);
  }
}

// The exact reverse of placeOne: the new file goes back to its temporary name and the old one
// back to its own, so an undone file is in the state of one never begun, and a record whose
// undo was cut short still rolls forward to the whole new version.
Status revertOne(platform::FileSystem& files, const Places& at, bool hadOld) {
  if (!exists(files, at.temporary) && exists(files, at.finalPath)) {
    VH_TRY(files.renameNoReplace(at.finalPath, at.temporary));
  }
  if (hadOld && !exists(files, at.finalPath) && exists(files, at.aside)) {
    VH_TRY(files.renameNoReplace(at.aside, at.finalPath));
  }
  return {};
}

// A removal undone: what was moved aside goes back, unless something took its place.
Status revertRemoval(platform::FileSystem& files, std::string_view installDir, const Removal& removal) {
  const std::string path = joinPath({installDir, removal.path});
  const std::string aside = joinPath({installDir, removal.aside});
  if (exists(files, aside) && !exists(files, path)) VH_TRY(files.renameNoReplace(aside, path));
  return {};
}

// Reverts files [0, count) newest first, then the late removals [0, removed), then turns the
// record back into a prepared one and discards it (which brings back the early ones).
Status undo(std::string_view installDir, const UpdateRecord& record, std::size_t count, std::size_t removed,
            platform::FileSystem& files) {
  for (std::size_t i = count; i-- > 0;) {
    VH_TRY(revertOne(files, placesOf(installDir, record.files[i]), record.files[i].hadOld));
  }
  for (std::size_t i = removed; i-- > 0;) {
    if (!record.removals[i].early) VH_TRY(revertRemoval(files, installDir, record.removals[i]));
  }
  UpdateRecord prepared = record;
  prepared.state = UpdateRecord::State::prepared;
  VH_TRY(writeRecord(installDir, prepared, files));
  discardPrepared(installDir, prepared, files);
  return {};
}

// Removes the moved-aside old files and then the record; one that cannot go now keeps the
// record, so the next start removes it. The running launcher's stays: it cannot be removed
// while it runs, and the next start removes it by its one name.
void finish(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& waiting) {
  platform::NoWaiting noWaiting(waiting);
  platform::FileSystem& files = noWaiting.files();
  bool clean = true;
  for (const auto& file : record.files) {
    if (!file.hadOld || file.running) continue;
    // An old read-only file keeps its attribute aside, and Windows refuses to delete it.
    const std::string aside = joinPath({installDir, file.aside});
    if (files.remove(aside)) continue;
    (void)files.clearBlockingAttributes(aside);
    if (!files.remove(aside) && exists(files, aside)) clean = false;
  }
  for (const auto& removal : record.removals) {
    const std::string aside = joinPath({installDir, removal.aside});
    if (removal.isFolder) {
      // Holds only files the old version listed: the plan refused a folder with anything else.
      if (!files.removeTree(aside) && exists(files, aside)) clean = false;
      continue;
    }
    if (files.remove(aside)) continue;
    (void)files.clearBlockingAttributes(aside);
    if (!files.remove(aside) && exists(files, aside)) clean = false;
  }
  // Only empty ones go: the player's own files keep their folder.
  for (const auto& folder : record.emptiedFolders) (void)files.remove(joinPath({installDir, folder}));
  if (!clean) return;
  (void)files.remove(recordPath(installDir));
  (void)files.remove(parentPath(recordPath(installDir)));  // the staging folder, when nothing else is in it
}

// Takes away the old files and folders the new version lacks, the late ones, before any
// replacement (a folder that becomes a file must be gone first). From the disk, a removal whose
// aside exists was made already, and one whose path holds the other kind (the file that took a
// folder's place) was made and finished.
Status removeOld(std::string_view installDir, const UpdateRecord& record, bool fromDisk, std::size_t& removed,
                 platform::FileSystem& files) {
  for (removed = 0; removed < record.removals.size(); ++removed) {
    const Removal& removal = record.removals[removed];
    if (removal.early) continue;
    const std::string path = joinPath({installDir, removal.path});
    const std::string aside = joinPath({installDir, removal.aside});
    if (fromDisk) {
      auto there = files.stat(path);
      if (exists(files, aside) || !there || there->isDirectory != removal.isFolder) continue;
    }
    // The plan names every file the old version listed: one the player removed already is
    // no failure.
    if (auto moved = files.renameNoReplace(path, aside); !moved && exists(files, path)) return moved;
  }
  return {};
}

// Rolls every file forward. A run that has just committed knows each one's state; a start
// that finds a record asks the disk where the killed run stopped: a file whose temporary is
// gone is in place already, and one whose old file is aside only needs the new one moved in.
Status rollForward(std::string_view installDir, const UpdateRecord& record, bool fromDisk, std::size_t& placed,
                   platform::FileSystem& files) {
  for (placed = 0; placed < record.files.size(); ++placed) {
    const auto& file = record.files[placed];
    const Places at = placesOf(installDir, file);
    if (!fromDisk) {
      VH_TRY(placeOne(files, at, file.hadOld, file.running));
    } else if (exists(files, at.temporary)) {
      VH_TRY(placeOne(files, at, file.hadOld && exists(files, at.finalPath), file.running));
    }
  }
  return {};
}

}  // namespace

void discardPrepared(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& waiting) {
  platform::NoWaiting noWaiting(waiting);
  platform::FileSystem& files = noWaiting.files();
  bool clean = true;
  for (const auto& file : record.files) {
    const std::string temporary = joinPath({installDir, file.temporary});
    if (!files.remove(temporary) && exists(files, temporary)) clean = false;
  }
  for (auto folder = record.newFolders.rbegin(); folder != record.newFolders.rend(); ++folder) {
    // Stays when something else is in it; and the file that a new folder replaces may still
    // stand at its name.
    const std::string path = joinPath({installDir, *folder});
    if (auto info = files.stat(path); info && info->isDirectory) (void)files.remove(path);
  }
  // A file that was to become a folder comes back once the folder made in its place is gone.
  for (auto removal = record.removals.rbegin(); removal != record.removals.rend(); ++removal) {
    if (!removal->early) continue;
    if (!revertRemoval(files, installDir, *removal) || exists(files, joinPath({installDir, removal->aside}))) {
      clean = false;
    }
  }
  if (!clean) return;
  (void)files.remove(recordPath(installDir) + std::string(install::rewriteTempSuffix));
  (void)files.remove(recordPath(installDir));
  (void)files.remove(parentPath(recordPath(installDir)));  // the staging folder, when nothing else is in it
}

Status setAsideEarly(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& files) {
  for (const Removal& removal : record.removals) {
    if (!removal.early) continue;
    VH_TRY(files.renameNoReplace(joinPath({installDir, removal.path}), joinPath({installDir, removal.aside})));
  }
  return {};
}

Status applyReplacements(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& files) {
  std::size_t removed = 0, placed = 0;
  auto forward = removeOld(installDir, record, false, removed, files);
  if (forward) forward = rollForward(installDir, record, false, placed, files);
  if (forward) {
    finish(installDir, record, files);
    return {};
  }
  // The failed file was moved back by placeOne (or its error says where the old one is); its
  // revert finds it unchanged and only the earlier ones are undone. A failed removal moved
  // nothing.
  const std::size_t filesTouched = removed < record.removals.size() ? 0 : placed + 1;
  if (auto undone = undo(installDir, record, filesTouched, removed, files); !undone) {
    return fail(Error(forward.error().message() + "; undoing the update failed too (" + undone.error().message() +
                      "), the next start of the launcher completes it"));
  }
  return forward;
}

Result<std::optional<Recovery>> recoverInterruptedUpdate(std::string_view installDir, platform::FileSystem& files) {
  // A record being written when the run died: the record in place, if any, still holds.
  if (const std::string half = recordPath(installDir) + std::string(install::rewriteTempSuffix); exists(files, half))
    (void)files.remove(half);
  auto found = readRecord(installDir, files);
  if (!found) {
    // Records are renamed into place whole, so this one is damaged or not ours; keeping it would
    // stop every update for good.
    (void)files.remove(recordPath(installDir));
    return std::optional<Recovery>(
        Recovery{"[launcher] removed an update record that could not be read: " + found.error().message()});
  }
  if (!*found) return std::optional<Recovery>();
  const UpdateRecord& record = **found;
  const std::string undid = "[launcher] undid the unfinished update to v" + record.version + " of an earlier start";
  if (record.state == UpdateRecord::State::prepared) {
    discardPrepared(installDir, record, files);
    return std::optional<Recovery>(Recovery{undid});
  }
  std::size_t removed = 0, placed = 0;
  auto forward = removeOld(installDir, record, true, removed, files);
  if (forward) forward = rollForward(installDir, record, true, placed, files);
  if (forward) {
    finish(installDir, record, files);
    return std::optional<Recovery>(
        Recovery{"[launcher] completed the unfinished update to v" + record.version + " of an earlier start"});
  }
  if (auto undone = undo(installDir, record, record.files.size(), record.removals.size(), files); !undone) {
    return fail(Error("an earlier start's update could not be completed (" + forward.error().message() +
                      ") nor undone (" + undone.error().message() + ")"));
  }
  return std::optional<Recovery>(Recovery{undid + " (" + forward.error().message() + ")"});
}

}  // namespace vh::update
