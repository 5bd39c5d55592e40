#include "update/update_transaction.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "core/entry_name.h"
#include "core/path.h"
#include "install/install_layout.h"
#include "install/install_plan.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/hold_retry.h"
#include "zip/crc32.h"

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

std::string keyOf(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return windowsCaseKey(slashed);
}

// Whether what stands at `path` is the new file the record describes, read back whole: false
// only when the disk says it is not (another kind, another size, other bytes). nullopt when it
// cannot tell: a record of the first format, or a question that failed.
std::optional<bool> isNewFile(platform::FileSystem& files, const std::string& path, const Replacement& file) {
  if (!file.content) return std::nullopt;
  auto info = files.stat(path);
  if (!info) return std::nullopt;
  if (info->isDirectory || info->size != file.content->size) return false;
  auto in = files.openRead(path);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 18);
  std::uint32_t crc = 0;
  for (std::uint64_t at = 0; at < info->size;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), info->size - at));
    if (!in->readAt(at, std::span(buffer.data(), piece))) return std::nullopt;
    crc = zip::crc32Update(crc, std::span(buffer.data(), piece));
    at += piece;
  }
  return crc == file.content->crc32;
}

// How often the two renames of one file are tried as a unit when the new file will not take
// its name, each try after a pause drawn from the update's hold budget.
constexpr int unitTries = 4;
constexpr milliseconds unitPause(250);

// Moves the old file aside and the new one into its place. A hold on the new file is waited
// out before the old one moves, and the second rename follows the first directly without
// waiting, so the final name is empty only for that moment; should it fail, the old file is
// moved back at once and the pair is tried again while the budget lasts.
//
// `ownName`: the update emptied the name itself (the old file moved aside, the folder it
// replaces taken away) or made the folder it is in. A file another program writes there in the
// moment between the two renames is then at a name of the game's own files, as the lists say,
// and the new file takes its place as it would have a moment later; a folder there is
// another's and stays.
// `halfway` is set when it fails with the old file aside and not back at its name: only then
// has it changed anything.
Status placeOne(platform::FileSystem& files, const Places& at, bool hadOld, bool running, bool ownName, bool& halfway) {
  halfway = false;
  for (int attempt = 1;; ++attempt) {
    // Another program may have taken the new file away (a scanner's quarantine), also while we
    // waited for it: the old file must then stay where it is.
    auto released = files.awaitRelease(at.temporary);
    if (!exists(files, at.temporary)) {
      return fail(Error(at.temporary + ": the new file is gone; another program removed it"));
    }
    VH_TRY(std::move(released));
    if (hadOld) {
      // The launcher's .old of an earlier update may still be there, read-only; it must not
      // refuse the move. Other asides are the update's own and new: whatever stands at one is
      // no file of the update's and is never replaced.
      if (running) {
        (void)files.clearBlockingAttributes(at.aside);
        VH_TRY(files.renameReplace(at.finalPath, at.aside));
      } else {
        VH_TRY(files.renameNoReplace(at.finalPath, at.aside));
      }
    }
    Status placed = platform::NoWaiting(files).files().renameNoReplace(at.temporary, at.finalPath);
    if (!placed && ownName) {
      if (auto there = files.stat(at.finalPath); there && !there->isDirectory) {
        placed = platform::NoWaiting(files).files().renameReplace(at.temporary, at.finalPath);
      }
    }
    if (placed) return {};
    if (hadOld) {
      if (auto back = files.renameNoReplace(at.aside, at.finalPath); !back) {
        halfway = true;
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
// undo was cut short still rolls forward to the whole new version. What stands at the final
// name moves only when it is proven to be the new file: by its content, or (a record of the
// first format) by its old file waiting aside. The old file itself, moved back already or
// never moved, stays.
Status revertOne(platform::FileSystem& files, const Places& at, const Replacement& file) {
  // An old file with no aside waiting is at its name (never moved, or moved back): it stays,
  // also when its bytes are the new file's (a full archive carries unchanged files too).
  const bool oldAtItsName = file.hadOld && !exists(files, at.aside);
  bool movedNew = false;
  if (!oldAtItsName && !exists(files, at.temporary) && exists(files, at.finalPath)) {
    const std::optional<bool> proven = isNewFile(files, at.finalPath, file);
    const bool isNew = proven ? *proven : true;
    if (isNew) {
      VH_TRY(files.renameNoReplace(at.finalPath, at.temporary));
      movedNew = true;
    } else if (proven && file.hadOld && exists(files, at.aside)) {
      // Another program put its own file at the name (an installer run over the install): the
      // old one waiting aside is no longer anything's, and the name keeps what stands there.
      VH_TRY(files.remove(at.aside));
    }
  }
  if (file.hadOld && exists(files, at.aside)) {
    auto there = files.stat(at.finalPath);
    if (!there) {
      // An old file that cannot come back now (held) leaves the new one at the name, so the
      // name is never left empty (the launcher's least of all) and the record still completes.
      Status back = files.renameNoReplace(at.aside, at.finalPath);
      if (!back && movedNew) (void)files.renameNoReplace(at.temporary, at.finalPath);
      return back;
    }
    // Another program made a folder at the name in the moment it was empty: no rename can put
    // the old file back while it stands. (A file there may be the old one itself, never moved,
    // with another's file at the aside's name: both stay.)
    if (there->isDirectory) {
      return fail(Error("the old file waits as " + at.aside + ": another program made a folder at " + at.finalPath +
                        " while the update replaced it"));
    }
  }
  return {};
}

// Moves what `from` holds into the folder `to`, folder by folder, and removes `from` once
// empty; a name taken in both by a file stops it (nothing is replaced).
Status mergeInto(platform::FileSystem& files, const std::string& from, const std::string& to) {
  VH_TRY_ASSIGN(entries, files.listDirectory(from));
  for (const auto& entry : entries) {
    const std::string source = joinPath({from, entry.name});
    const std::string target = joinPath({to, entry.name});
    auto there = files.stat(target);
    if (!there) {
      VH_TRY(files.renameNoReplace(source, target));
    } else if (there->isDirectory && entry.isDirectory) {
      VH_TRY(mergeInto(files, source, target));
    } else {
      return fail(Error("the old " + source + " cannot go back: " + target + " is taken"));
    }
  }
  return files.remove(from);
}

// A removal undone: what was moved aside goes back. When something took its place, a folder
// made at a moved folder's name (the game saving into it again) takes the old folder's files
// back into it, so the player's file and the old version's end where each was made;
// `emptiedHere` says the name was certainly emptied by this update, so that a file at it is at
// a name of the old version's own files, which the old file takes back. Otherwise the old one
// waits and the error says so.
Status revertRemoval(platform::FileSystem& files, std::string_view installDir, const Removal& removal,
                     bool emptiedHere) {
  const std::string path = joinPath({installDir, removal.path});
  const std::string aside = joinPath({installDir, removal.aside});
  auto asideInfo = files.stat(aside);
  if (!asideInfo) return {};
  auto there = files.stat(path);
  if (!there) return files.renameNoReplace(aside, path);
  if (removal.isFolder && there->isDirectory && asideInfo->isDirectory) return mergeInto(files, aside, path);
  if (emptiedHere && !removal.isFolder && !there->isDirectory && !asideInfo->isDirectory) {
    return files.renameReplace(aside, path);
  }
  return fail(Error(aside + " could not be moved back yet: another program made " + path));
}

// A file that became a folder comes back only once that folder is gone; something saved into
// it meanwhile (the game writing into the new version's folder) keeps it. Then the record stays
// committed, the new files stay whole under their temporary names, and a later start completes
// the update around the save instead.
Status earlyOnesCanComeBack(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& files) {
  std::set<std::string> temporaries;
  for (const auto& file : record.files) temporaries.insert(keyOf(file.temporary));
  for (const auto& removal : record.removals) {
    if (!removal.early || !exists(files, joinPath({installDir, removal.aside}))) continue;
    const std::string path = joinPath({installDir, removal.path});
    if (auto info = files.stat(path); !info || !info->isDirectory) continue;
    for (const auto& found : filesBelow(files, path)) {
      if (!temporaries.contains(keyOf(removal.path + "/" + found))) {
        return fail(Error("the old " + path + " cannot come back while " + joinPath({path, found}) +
                          ", saved there since the update began, stands"));
      }
    }
  }
  return {};
}

// Reverts files [0, count) newest first, then the late removals [0, removed), then turns the
// record back into a prepared one and discards it (which brings back the early ones). What
// cannot be undone now does not stop the rest: the install comes as near the old version as it
// can, and the record, still committed, keeps what waits aside named for the next start.
Status undo(std::string_view installDir, const UpdateRecord& record, std::size_t count, std::size_t removed,
            platform::FileSystem& files) {
  Status first;
  auto keep = [&](Status step) {
    if (!step && first) first = std::move(step);
  };
  for (std::size_t i = count; i-- > 0;) keep(revertOne(files, placesOf(installDir, record.files[i]), record.files[i]));
  for (std::size_t i = removed; i-- > 0;) {
    if (!record.removals[i].early) keep(revertRemoval(files, installDir, record.removals[i], false));
  }
  VH_TRY(std::move(first));
  VH_TRY(earlyOnesCanComeBack(installDir, record, files));
  UpdateRecord prepared = record;
  prepared.state = UpdateRecord::State::prepared;
  VH_TRY(writeRecord(installDir, prepared, files));
  return discardPrepared(installDir, prepared, files, EarlyRemovals::made);
}

// Removes one moved-aside file of the update's; false when it is still there.
bool removeAside(platform::FileSystem& files, const std::string& aside) {
  if (files.remove(aside)) return true;
  // An old read-only file keeps its attribute aside, and Windows refuses to delete it.
  (void)files.clearBlockingAttributes(aside);
  return files.remove(aside) || !exists(files, aside);
}

// Deletes from a moved-aside folder what the old version's list has there, and the folder once
// empty. Anything else is the player's (saved there while the update ran) and stays, with the
// folder, named in the log. False when a file of the update's could not go yet.
bool removeFolderAside(platform::FileSystem& files, std::string_view installDir, const Removal& removal,
                       const Note& note) {
  const std::string aside = joinPath({installDir, removal.aside});
  if (!removal.holdsKnown) return files.removeTree(aside) || !exists(files, aside);
  bool clean = true;
  std::vector<std::string> folders;
  for (const auto& inside : removal.holds) {
    if (inside.ends_with('/')) {
      folders.push_back(inside.substr(0, inside.size() - 1));
    } else if (!removeAside(files, joinPath({aside, inside}))) {
      clean = false;
    }
  }
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const auto& folder : folders) (void)files.remove(joinPath({aside, folder}));
  if (files.remove(aside) || !exists(files, aside)) return clean;
  if (!clean) return false;
  std::string kept;
  for (const auto& path : filesBelow(files, aside)) kept += (kept.empty() ? "" : ", ") + escapeControls(path);
  // Nothing of the player's in it: it stays for the next start to remove.
  if (kept.empty()) return false;
  if (note) {
    note("[launcher] kept what the player saved in " + escapeControls(removal.path) +
         " while the update ran: " + escapeControls(removal.aside) + " holds " + kept);
  }
  return true;
}

// Removes the moved-aside old files and then the record, which says "placed" by now; one that
// cannot go now keeps the record, so the next start removes it. The running launcher's stays:
// it cannot be removed while it runs, and the next start removes it by its one name.
void finish(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& waiting, const Note& note) {
  platform::NoWaiting noWaiting(waiting);
  platform::FileSystem& files = noWaiting.files();
  bool clean = true;
  for (const auto& file : record.files) {
    if (!file.hadOld || file.running) continue;
    if (!removeAside(files, joinPath({installDir, file.aside}))) clean = false;
  }
  for (const auto& removal : record.removals) {
    if (removal.isFolder) {
      if (!removeFolderAside(files, installDir, removal, note)) clean = false;
    } else if (!removeAside(files, joinPath({installDir, removal.aside}))) {
      clean = false;
    }
  }
  // Only empty ones go: the player's own files keep their folder.
  for (const auto& folder : record.emptiedFolders) (void)files.remove(joinPath({installDir, folder}));
  if (!clean) return;
  (void)files.remove(recordPath(installDir));
  (void)files.remove(parentPath(recordPath(installDir)));  // the staging folder, when nothing else is in it
}

// Every file is in place: from here on a start only removes what the record names aside. A
// record that cannot be rewritten stays committed, and the next start finds every file placed.
void markPlaced(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& files) {
  UpdateRecord placed = record;
  placed.state = UpdateRecord::State::placed;
  (void)writeRecord(installDir, placed, files);
}

// A folder moved aside is looked into again: what the player saved there since the plan
// looked would otherwise go with it. Anything the old version's list does not name undoes the
// update, as the plan would have refused it.
Status checkMovedFolder(platform::FileSystem& files, std::string_view installDir, const UpdateRecord& record,
                        const Removal& removal) {
  std::set<std::string> ours;
  for (const auto& inside : removal.holds) {
    if (!inside.ends_with('/')) ours.insert(keyOf(inside));
  }
  std::vector<std::string> strangers;
  for (const auto& found : filesBelow(files, joinPath({installDir, removal.aside}))) {
    if (!ours.contains(keyOf(found))) strangers.push_back(removal.path + "/" + found);
  }
  if (strangers.empty()) return {};
  return fail("the archive cannot bring this install to v" + record.version + ": " +
              install::foreignFilesReason(removal.path, strangers));
}

// Takes away the old files and folders the new version lacks, the late ones, before any
// replacement (a folder that becomes a file must be gone first). What stands at a path is
// looked at on every run: nothing there is no failure (the player removed it), and a kind other
// than the old list's (a folder where the old version had a file) is the player's and stays.
// From the disk, a removal whose aside exists was made already.
Status removeOld(std::string_view installDir, const UpdateRecord& record, bool fromDisk, std::size_t& removed,
                 platform::FileSystem& files) {
  for (removed = 0; removed < record.removals.size(); ++removed) {
    const Removal& removal = record.removals[removed];
    if (removal.early) continue;
    const std::string path = joinPath({installDir, removal.path});
    const std::string aside = joinPath({installDir, removal.aside});
    if (fromDisk && exists(files, aside)) continue;
    auto there = files.stat(path);
    if (there && there->isDirectory != removal.isFolder) continue;
    if (auto moved = files.renameNoReplace(path, aside); !moved) {
      if (exists(files, path)) return moved;
      continue;
    }
    if (!there) {
      // The question failed, not the move: what moved is looked at where it is now.
      if (auto moved = files.stat(aside); moved && moved->isDirectory != removal.isFolder) {
        VH_TRY(files.renameNoReplace(aside, path));
        continue;
      }
    }
    if (removal.isFolder && removal.holdsKnown) {
      if (auto checked = checkMovedFolder(files, installDir, record, removal); !checked) {
        ++removed;  // made: the undo brings it back
        return checked;
      }
    }
  }
  return {};
}

// Rolls every file forward. A run that has just committed knows each one's state; a start
// that finds a record asks the disk where the killed run stopped: a file whose temporary is
// gone is in place already when what stands at its name is the new file, and one whose old
// file is aside only needs the new one moved in. A temporary gone with anything else at the
// name (the old file, one another program put there) cannot be completed.
Status rollForward(std::string_view installDir, const UpdateRecord& record, bool fromDisk, std::size_t& placed,
                   bool& halfway, platform::FileSystem& files) {
  // The names this update empties or makes the folder of itself.
  std::set<std::string> removed, madeFolders;
  for (const auto& removal : record.removals) (removal.early ? madeFolders : removed).insert(keyOf(removal.path));
  auto ownName = [&](const Replacement& file) {
    if (file.hadOld || removed.contains(keyOf(file.finalPath))) return true;
    const std::string path = keyOf(file.finalPath);
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (madeFolders.contains(path.substr(0, slash))) return true;
    }
    return false;
  };
  for (placed = 0; placed < record.files.size(); ++placed) {
    const auto& file = record.files[placed];
    const Places at = placesOf(installDir, file);
    if (!fromDisk) {
      VH_TRY(placeOne(files, at, file.hadOld, file.running, ownName(file), halfway));
    } else if (exists(files, at.temporary)) {
      // An old file waiting aside is not at its name: what stands there is another's.
      const bool oldAtName = file.hadOld && exists(files, at.finalPath) && !exists(files, at.aside);
      VH_TRY(placeOne(files, at, oldAtName, file.running, ownName(file), halfway));
    } else if (!exists(files, at.finalPath)) {
      // Taken away before it was placed (a scanner's quarantine, and an undo that could not
      // finish): nothing is in place to complete.
      return fail(Error(at.temporary + ": the new file is gone, and nothing stands at " + at.finalPath));
    } else if (auto proven = isNewFile(files, at.finalPath, file); proven && !*proven) {
      return fail(Error(at.temporary + ": the new file is gone, and " + at.finalPath + " is not it"));
    }
  }
  return {};
}

// What the walk finds below a folder, by its path below it; a folder that cannot be listed
// counts as found, since nothing shows it is the update's.
class FoundBelow : public platform::FolderVisitor {
 public:
  Status visit(const platform::WalkEntry& entry) override {
    if (!entry.isFolder()) found.push_back(entry.relative);
    return {};
  }
  Status unlisted(const platform::WalkEntry& folder, const Error&) override {
    found.push_back(folder.relative);
    return {};
  }
  std::vector<std::string> found;
};

}  // namespace

std::vector<std::string> filesBelow(platform::FileSystem& files, const std::string& folder) {
  FoundBelow below;
  (void)platform::walkFolder(files, folder, below);
  return std::move(below.found);
}

Status discardPrepared(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& waiting,
                       EarlyRemovals early) {
  platform::NoWaiting noWaiting(waiting);
  platform::FileSystem& files = noWaiting.files();
  // A temporary that cannot go yet (held; the running launcher moved back to its temporary
  // name) only keeps the record, and a later start removes it: the install is whole meanwhile.
  bool clean = true;
  for (const auto& file : record.files) {
    const std::string temporary = joinPath({installDir, file.temporary});
    if (!files.remove(temporary) && exists(files, temporary)) clean = false;
  }
  std::string stays;  // the first old file or folder that could not come back
  for (auto folder = record.newFolders.rbegin(); folder != record.newFolders.rend(); ++folder) {
    // Stays when something else is in it; and the file that a new folder replaces may still
    // stand at its name.
    const std::string path = joinPath({installDir, *folder});
    if (auto info = files.stat(path); !info || !info->isDirectory || files.remove(path)) continue;
    // An empty one another program holds open goes at a later start, which the record tells.
    if (auto inside = files.listDirectory(path); inside && inside->empty()) clean = false;
  }
  // A file that was to become a folder comes back once the folder made in its place is gone.
  for (auto removal = record.removals.rbegin(); removal != record.removals.rend(); ++removal) {
    if (!removal->early) continue;
    auto back = revertRemoval(files, installDir, *removal, early == EarlyRemovals::made);
    if ((!back || exists(files, joinPath({installDir, removal->aside}))) && stays.empty()) {
      stays = back ? joinPath({installDir, removal->aside}) + " could not be moved back yet" : back.error().message();
    }
  }
  if (!stays.empty()) return fail(Error(stays + "; the update record stays for the next start"));
  if (!clean) return {};
  (void)files.remove(recordPath(installDir) + std::string(install::rewriteTempSuffix));
  (void)files.remove(recordPath(installDir));
  (void)files.remove(parentPath(recordPath(installDir)));  // the staging folder, when nothing else is in it
  return {};
}

Status setAsideEarly(std::string_view installDir, UpdateRecord& record, platform::FileSystem& files) {
  for (auto removal = record.removals.begin(); removal != record.removals.end(); ++removal) {
    if (!removal->early) continue;
    if (auto moved =
            files.renameNoReplace(joinPath({installDir, removal->path}), joinPath({installDir, removal->aside}));
        !moved) {
      // What stands at this aside and the ones after is no file of the update's (another program
      // may have made one there since the names were checked): only what moved comes back.
      record.removals.erase(std::remove_if(removal, record.removals.end(), [](const Removal& r) { return r.early; }),
                            record.removals.end());
      return moved;
    }
  }
  return {};
}

Status applyReplacements(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& files,
                         const Note& note) {
  std::size_t removed = 0, placed = 0;
  auto forward = removeOld(installDir, record, false, removed, files);
  bool halfway = false;
  if (forward) forward = rollForward(installDir, record, false, placed, halfway, files);
  if (forward) {
    markPlaced(installDir, record, files);
    finish(installDir, record, files, note);
    return {};
  }
  // The failed file was moved back by placeOne, or left as it was, and is not reverted (an old
  // launcher's .old from an earlier update, still running, or bytes equal to the new file's
  // would make it look replaced); only when its old file is aside and not back is it undone. A
  // failed removal moved nothing.
  const std::size_t filesTouched = removed < record.removals.size() ? 0 : placed + (halfway ? 1 : 0);
  if (auto undone = undo(installDir, record, filesTouched, removed, files); !undone) {
    return fail(Error(forward.error().message() + "; undoing the update failed too (" + undone.error().message() +
                      "), the next start of the launcher completes it"));
  }
  return forward;
}

namespace {

// Whether a committed record is this install's: some file it names stands as the record says
// (a whole temporary, or the new file at its name), or a file it set aside early waits there.
// A record copied with its staging folder into an untouched install, or one an installer ran
// over, finds none of them. A record of the first format cannot tell, and is taken as before.
bool belongsHere(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& files) {
  if (record.firstFormat) return true;
  for (auto file = record.files.rbegin(); file != record.files.rend(); ++file) {  // version.txt first: small
    const Places at = placesOf(installDir, *file);
    if (isNewFile(files, at.temporary, *file).value_or(false) ||
        isNewFile(files, at.finalPath, *file).value_or(false)) {
      return true;
    }
  }
  for (const auto& removal : record.removals) {
    if (removal.early && exists(files, joinPath({installDir, removal.aside}))) return true;
  }
  return false;
}

// A record that is not acted on is kept beside its place, where no start reads it again, and
// the log says why.
Result<std::optional<Recovery>> setAside(std::string_view installDir, const std::string& why,
                                         platform::FileSystem& files) {
  const std::string kept = refusedRecordPath(installDir);
  if (auto moved = files.renameReplace(recordPath(installDir), kept); !moved) {
    return fail(
        Error::wrap("an update record that is not acted on (" + why + ") could not be set aside: ", moved.error()));
  }
  return std::optional<Recovery>(
      Recovery{"[launcher] did not act on the update record of an earlier start (" + why + "); it is kept as " + kept});
}

}  // namespace

Result<std::optional<Recovery>> recoverInterruptedUpdate(std::string_view installDir, platform::FileSystem& files,
                                                         const Note& note) {
  // A record being written when the run died: the record in place, if any, still holds.
  if (const std::string half = recordPath(installDir) + std::string(install::rewriteTempSuffix); exists(files, half))
    (void)files.remove(half);
  // One that is there and cannot be read now (a scanner holding it) is neither trusted nor given
  // up: the error stops this start's update, and a later start reads it.
  VH_TRY_ASSIGN(found, readRecord(installDir, files));
  if (!found.refused.empty()) return setAside(installDir, found.refused, files);
  if (!found.record) return std::optional<Recovery>();
  const UpdateRecord& record = *found.record;
  const std::string undid = "[launcher] undid the unfinished update to v" + record.version + " of an earlier start";
  const std::string completed =
      "[launcher] completed the unfinished update to v" + record.version + " of an earlier start";
  if (record.state == UpdateRecord::State::prepared) {
    if (auto discarded = discardPrepared(installDir, record, files, EarlyRemovals::unknown); !discarded) {
      return fail(Error::wrap("an earlier start's update could not be undone yet: ", discarded.error()));
    }
    return std::optional<Recovery>(Recovery{undid});
  }
  if (!belongsHere(installDir, record, files)) {
    return setAside(installDir, "none of the files it names stands in this install as it says", files);
  }
  if (record.state == UpdateRecord::State::placed) {
    finish(installDir, record, files, note);
    return std::optional<Recovery>(Recovery{completed});
  }
  std::size_t removed = 0, placed = 0;
  auto forward = removeOld(installDir, record, true, removed, files);
  bool halfway = false;
  if (forward) forward = rollForward(installDir, record, true, placed, halfway, files);
  if (forward) {
    markPlaced(installDir, record, files);
    finish(installDir, record, files, note);
    return std::optional<Recovery>(Recovery{completed});
  }
  if (auto undone = undo(installDir, record, record.files.size(), record.removals.size(), files); !undone) {
    return fail(Error("an earlier start's update could not be completed (" + forward.error().message() +
                      ") nor undone (" + undone.error().message() + ")"));
  }
  return std::optional<Recovery>(Recovery{undid + " (" + forward.error().message() + ")"});
}

}  // namespace vh::update
