// The update against a hostile world: for every operation of a real update, and everything
// another program or the disk may do to what that operation touches just before it, the run,
// then a start with the server unreachable, then one with it back. Nothing of the player's is
// lost or moved, a whole launcher stands at its path, and the install ends wholly one version.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tests/support/hostile_install.h"

namespace vh::update {
namespace {

// Every kind of step of the plan: a replacement, an addition, a file kept, a deletion, a file
// that becomes a folder, a folder that becomes a file, a folder dropped that keeps the player's
// mod, the running launcher, version.txt and the list; the player's files beside and inside.
const Version v090{"0.9.0",
                   {{"VANTERHOLME.exe", "old game"},
                    {"VANTERHOLME_Launcher.exe", "old launcher"},
                    {"data/a.dat", "kept a"},
                    {"data/b.dat", "old b"},
                    {"notes.txt", "old notes"},
                    {"maps", "maps as one file"},
                    {"levels/one.lvl", "one"},
                    {"levels/deep/two.lvl", "two"},
                    {"plugins/old.dll", "old plugin"}}};
const Version v091{"0.9.1",
                   {{"VANTERHOLME.exe", "new game"},
                    {"VANTERHOLME_Launcher.exe", "new launcher"},
                    {"data/a.dat", "kept a"},
                    {"data/b.dat", "new b"},
                    {"maps/m1.map", "first map"},
                    {"levels", "levels as one file"},
                    {"readme.txt", "new readme"},
                    {"logs/", ""}}};
const Tree players = {{"saves/slot1.sav", "the player's save"},
                      {"data/mine.cfg", "the player's settings"},
                      {"plugins/mod.txt", "the player's mod"}};

class HostileWorld : public HostileInstall {
 public:
  void SetUp() override {
    HostileInstall::SetUp();
    versions = {&v090, &v091};
  }
  void fresh() {
    makeInstall(v090, players);
    offerVersion(&v090, v091);
  }

  // Why the install is not as the weaker outcome says, after the starts that found the player's
  // folder at `base`, the name of a file of the update's ("" when it is). One more start must
  // say that the update waits.
  std::string keptAroundAFolder(const std::string& base) {
    auto again = start(false);
    if (again || !refusesOverRecord(again.error().message())) return "a start did not say the update waits\n";
    if (!disk->stat(recordPath(root))) return "no record is kept\n";
    if (auto folder = disk->stat(full(base)); !folder || !folder->isDirectory) return "the folder is not there\n";
    // The launcher's old file waits whole at its .old while the folder has its name.
    if (std::string wrong = lostOrBroken(base == launcherName); !wrong.empty()) return wrong;
    // The player moves the folder away, and the next start resolves the record.
    if (!disk->removeTree(full(base))) return "the folder cannot be moved away\n";
    std::erase_if(playerFiles, [&](const auto& file) { return file.first.starts_with(base + "/"); });
    auto resolved = start(true);
    if (std::string wrong = lostOrBroken() + wholeAtOneOf({&v090, &v091}, false); !wrong.empty()) {
      return "once the folder was gone (" + (resolved ? std::string("ok") : resolved.error().message()) + "):\n" +
             wrong;
    }
    return {};
  }
};

// Whether some version has a file (not a folder) at `base`.
bool aFileOfSomeVersion(const std::string& base) {
  if (base == "version.txt" || base == install::fileListPath) return true;
  for (const Version* version : {&v090, &v091}) {
    if (auto at = version->files.find(base); at != version->files.end() && !at->first.ends_with('/')) return true;
  }
  return false;
}

TEST_F(HostileWorld, EveryEventBeforeEveryOperationLeavesOneWholeVersion) {
  fresh();
  ASSERT_TRUE(start(true));
  ASSERT_EQ(notWhole(v091, false), "") << describe();
  const std::vector<std::string> journal = world->journal;

  const auto began = std::chrono::steady_clock::now();
  std::size_t cases = 0, acted = 0, failures = 0, weaker = 0;
  std::map<std::string, std::size_t> seen;
  for (std::size_t k = 0; k < journal.size(); ++k) {
    const std::size_t nth = ++seen[journal[k]];
    for (Event event : allEvents) {
      ++cases;
      fresh();
      bool did = false;
      std::string base;  // what the event acted on, below the install
      std::map<std::string, std::size_t> count;
      world->before = [&](std::string_view op, std::string_view path) {
        const std::string entry = std::string(op) + " " + std::string(path);
        if (entry == journal[k] && ++count[entry] == nth) {
          did = act(event, path);
          base = baseOf(relativeOf(path));
        }
      };
      auto first = start(true);
      world->before = nullptr;
      world->held.clear();
      world->diskFull = false;
      std::string wrong = lostOrBroken();
      std::optional<UpdateOutcome> last;
      if (!did) {
        if (!wrong.empty()) wrong = "after the run:\n" + wrong;
      } else {
        ++acted;
        if (wrong.empty()) {
          auto second = start(false);
          wrong = lostOrBroken();
          if (wrong.empty()) {
            // Or a record kept with its refusal line, for the next start to resolve.
            const bool record = disk->stat(recordPath(root)).has_value();
            if (!(record && !second && refusesOverRecord(second.error().message()))) {
              wrong = wholeAtOneOf({&v090, &v091}, record);
            }
            if (!wrong.empty()) wrong = "after the second start (" + second.error().message() + "):\n" + wrong;
          } else {
            wrong = "after the second start:\n" + wrong;
          }
        } else {
          wrong = "after the run (" + (first ? std::string("updated") : first.error().message()) + "):\n" + wrong;
        }
        if (wrong.empty()) {
          last = start(true);
          wrong = lostOrBroken() + wholeAtOneOf({&v090, &v091}, false);
          if (!wrong.empty()) {
            wrong = "after the third start (" + (*last ? std::string("ok") : last->error().message()) + "):\n" + wrong;
          }
        }
      }
      // The one case no order of renames can win: a folder another program makes at the name
      // of a file the update is replacing, in the moment between moving the old file aside and
      // renaming the new one in (or inside the folder the update has just made at the name of
      // a file). Neither version's file can stand at that name while the folder does, and
      // Windows has no rename that swaps two files or replaces a running program's image. What
      // is asserted instead: the folder and everything of the player's stay, the record stays
      // and every start says so, the old file (the launcher's included) waits whole at its
      // aside; and once the player moves the folder away, one start makes the install whole.
      if (!wrong.empty() && event == Event::folderAt && aFileOfSomeVersion(base)) {
        if (std::string why = keptAroundAFolder(base); why.empty()) {
          ++weaker;
          continue;
        } else {
          wrong += "and not the weaker outcome either: " + why;
        }
      }
      if (!wrong.empty()) {
        ++failures;
        if (failures <= 12) {
          ADD_FAILURE() << nameOf(event) << " before operation " << k << " (" << journal[k] << ", #" << nth << ")\n"
                        << wrong << "  the install:\n"
                        << describe();
        }
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%zu operations, %zu cases (%zu where the event acted), %zu failed, %zu kept around a folder, %.1f s\n",
              journal.size(), cases, acted, failures, weaker, seconds);
}

// Two faults the walk found, each where one event meets one step: what another program does,
// just before the step named, then two starts with nothing in the way.
TEST_F(HostileWorld, WhatTheWalkFoundStaysMended) {
  struct Case {
    const char* what;
    std::string before;  // the operation, as the journal names it
    std::function<void(HostileWorld&)> event;
    const char* firstRefusal;  // in the first start's error
  };
  const std::string launcherOld = full(launcherName) + ".old";
  const Case cases[] = {
      // Taken for an install without a list, the update kept the old version's files for good.
      {"the installed list held while the plan reads it", "openRead " + full(std::string(install::fileListPath)),
       [](HostileWorld& t) { t.world->held.push_back(t.full(std::string(install::fileListPath))); },
       "installed file list cannot be read now"},
      // The undo moved the new launcher away, then could not bring the old one back: no launcher.
      {"the old launcher held when a later file fails and the update is undone",
       "awaitRelease " + full("data/b.dat.vh-update-part"),
       [&](HostileWorld& t) {
         (void)t.act(Event::quarantine, t.full("data/b.dat"));
         t.world->held.push_back(launcherOld);
       },
       "undoing the update failed too"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    world->before = [&](std::string_view op, std::string_view path) {
      if (std::string(op) + " " + std::string(path) == c.before) c.event(*this);
    };
    auto first = start(true);
    world->before = nullptr;
    world->held.clear();
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().message().find(c.firstRefusal), std::string::npos) << first.error().message();
    EXPECT_EQ(lostOrBroken(), "") << describe();
    (void)start(true);
    EXPECT_EQ(lostOrBroken(), "") << describe();
    // The running launcher an undo moved back to its temporary name goes at the start after.
    auto third = start(true);
    EXPECT_EQ(lostOrBroken() + wholeAtOneOf({&v090, &v091}, false), "")
        << (third ? "" : third.error().message()) << "\n"
        << describe();
  }
}

}  // namespace
}  // namespace vh::update
