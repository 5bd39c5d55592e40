// The update as one transaction: every file operation of a real update made to fail, or the
// process made to die after it, and the next start; the refusals made before any write; one
// update at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "update_fixture.h"
#include "update_record.h"

namespace vh::launcher {
namespace {

// Every file (with its content) and folder below `root`, by relative path. The lock file stays
// on Linux, where nothing deletes it on close, and is no part of an install.
using Tree = std::map<std::string, std::string>;
void collect(const std::string& root, const std::string& relative, Tree& tree) {
  auto listed = platform::listDirectory(relative.empty() ? root : root + "/" + relative);
  ASSERT_TRUE(listed) << listed.error().message();
  for (const auto& entry : *listed) {
    const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (path == updateLockName) continue;
    if (entry.isDirectory) {
      tree[path + "/"] = "";
      collect(root, path, tree);
    } else {
      tree[path] = test::readText(root + "/" + path);
    }
  }
}

// The install as a player sees it, and apart from it what stays in the staging folder.
struct Snapshot {
  Tree install;
  Tree stage;
};
Snapshot snapshot(const std::string& root) {
  Tree all;
  collect(root, "", all);
  Snapshot out;
  const std::string stage = std::string(stagingFolderName) + "/";
  for (auto& [path, content] : all) {
    (path.starts_with(stage) ? out.stage : out.install)[path] = content;
  }
  return out;
}

std::string describe(const Tree& tree) {
  std::string out;
  for (const auto& [path, content] : tree) out += "  " + path + " = " + content.substr(0, 40) + "\n";
  return out;
}

// A release that replaces several files, the running launcher among them, adds one in a new
// folder and carries its own version.txt, over an install of 0.9.0.
class UpdateFaults : public RunUpdate {
 public:
  void SetUp() override {
    RunUpdate::SetUp();
    launcher = install + "/VANTERHOLME_Launcher.exe";
    offer({{"game.exe", "new game"},
           {"VANTERHOLME_Launcher.exe", "new launcher"},
           {"data/a.dat", "new a"},
           {"data/b.dat", "new b"},
           {"data/new/c.dat", "c"},
           {"version.txt", "0.9.1 as the archive says\n"}});
    reset();
    oldTree = snapshot(install).install;
    auto outcome = run(launcher);
    ASSERT_TRUE(outcome) << outcome.error().message();
    newTree = snapshot(install).install;
    newTree.erase(oldLauncher);
    journal = files.journal;
  }

  // The old install, as it was before any run.
  void reset() {
    ASSERT_TRUE(platform::removeTree(install));
    ASSERT_TRUE(platform::makeDirs(install + "/data"));
    test::writeText(install + "/version.txt", "0.9.0\n");
    test::writeText(install + "/game.exe", "old game");
    test::writeText(launcher, "old launcher");
    test::writeText(install + "/data/a.dat", "old a");
    test::writeText(install + "/data/b.dat", "old b");
    test::writeText(install + "/readme.txt", "kept");
    notes.clear();
  }

  // Whole at one version, nothing of ours but a downloaded archive left; which version. The old
  // launcher moved aside is whole and waits for the next start to remove it (it may still be
  // running); a run that could not tell the running launcher removed it already.
  bool checkWhole(const char* when) {
    SCOPED_TRACE(when);
    Snapshot now = snapshot(install);
    if (now.install.contains(oldLauncher) && !oldTree.contains(oldLauncher)) {
      EXPECT_EQ(now.install[oldLauncher], "old launcher");
      now.install.erase(oldLauncher);
    }
    for (const auto& [path, content] : now.stage) {
      const std::string stage = std::string(stagingFolderName) + "/";
      EXPECT_TRUE(path == stage || path == stage + "update.zip") << "left in the staging folder: " << path
                                                                          << "\n" << describe(now.stage);
    }
    const bool isOld = now.install == oldTree;
    EXPECT_TRUE(isOld || now.install == newTree) << "a mix of versions:\n" << describe(now.install);
    return isOld;
  }

  // A start with the update server gone: only what it finds on disk can help.
  void startWithoutServer() {
    server.serve(manifestUrl, test::failing(net::Failure::connect));
    test::FaultyFileSystem clean;
    EXPECT_FALSE(run(launcher, nullptr, &clean));
    server.serve(manifestUrl, test::answer(manifest));
  }

  std::string launcher;
  const std::string oldLauncher = "VANTERHOLME_Launcher.exe.old";
  Tree oldTree, newTree;
  std::vector<std::string> journal;  // the file operations of the update that went through
};

TEST_F(UpdateFaults, TheUpdateItselfIsWholeAndFlushedBeforeItCommits) {
  EXPECT_EQ(newTree.at("version.txt"), "0.9.1\n");  // the manifest's, not the archive's
  EXPECT_EQ(newTree.at("VANTERHOLME_Launcher.exe"), "new launcher");
  EXPECT_EQ(test::readText(launcher + ".old"), "old launcher");  // the next start removes it
  EXPECT_EQ(newTree.at("data/new/c.dat"), "c");
  EXPECT_EQ(newTree.at("readme.txt"), "kept");
  EXPECT_EQ(newTree.size(), oldTree.size() + 2);  // data/new/ and c.dat

  // The committed record is renamed into place after every temporary was flushed, and the
  // first replacement comes after it.
  auto at = [&](std::string_view prefix, std::size_t from = 0) {
    for (std::size_t i = from; i < journal.size(); ++i) {
      if (journal[i].starts_with(prefix)) return i;
    }
    return journal.size();
  };
  const std::string record = "renameReplace " + recordPath(install) + ".new";
  const std::size_t prepared = at(record);
  const std::size_t committed = at(record, prepared + 1);
  ASSERT_LT(committed, journal.size());
  std::size_t temporaries = 0;
  for (std::size_t i = 0; i < journal.size(); ++i) {
    if (!journal[i].starts_with("create ") || !journal[i].ends_with(updateTempSuffix)) continue;
    ++temporaries;
    EXPECT_GT(i, prepared) << journal[i];
    const std::size_t flushed = at("flush " + journal[i].substr(7), i);
    EXPECT_LT(flushed, committed) << journal[i];
  }
  EXPECT_EQ(temporaries, 6u);  // five files of the archive and version.txt
  EXPECT_LT(committed, at("renameReplace " + launcher));
}

// (a) Operation k fails: the update fails and the install is the old one with nothing of ours
// left, or the failure is one the update passes over (a removal once every file is in place, a
// question whose answer only saves work) and the install is the new one, whose leftovers the
// record names for the next start. Either way the next start leaves it whole.
TEST_F(UpdateFaults, EveryOperationThatFailsLeavesTheInstallWhole) {
  std::size_t oldCount = 0;
  for (std::size_t k = 0; k < journal.size(); ++k) {
    SCOPED_TRACE("failing operation " + std::to_string(k) + ": " + journal[k]);
    reset();
    test::FaultyFileSystem failing;
    failing.failWhen = [&](std::string_view, std::string_view) { return failing.journal.size() == k + 1; };
    auto outcome = run(launcher, nullptr, &failing);
    if (!outcome) {
      EXPECT_TRUE(checkWhole("after the failure")) << outcome.error().message();
      ++oldCount;
    }
    startWithoutServer();
    EXPECT_EQ(checkWhole("after the next start"), !outcome.has_value());
    if (HasFailure()) break;
  }
  std::printf("%zu operations; %zu failures fail the update, the rest are passed over\n", journal.size(),
              oldCount);
}

// (b) The process dies after operation k, then a start with the update server unreachable:
// wholly old or wholly new, version.txt agreeing, the launcher whole, nothing of ours left, and
// launcher.log told when that start completed or undid the killed one's update.
TEST_F(UpdateFaults, DyingAfterAnyOperationIsHealedByTheNextStart) {
  std::size_t forward = 0, back = 0;
  for (std::size_t k = 0; k <= journal.size(); ++k) {
    SCOPED_TRACE("dead after operation " + std::to_string(k));
    reset();
    test::FaultyFileSystem dying;
    dying.allowed = k;
    (void)run(launcher, nullptr, &dying);
    const bool recordLeft = test::exists(recordPath(install));
    notes.clear();
    startWithoutServer();
    const bool isOld = checkWhole("after the next start");
    if (recordLeft) {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_TRUE(notes[0].starts_with(isOld ? "[launcher] undid the unfinished update to v0.9.1"
                                             : "[launcher] completed the unfinished update to v0.9.1"))
          << notes[0];
      (isOld ? back : forward) += 1;
    } else {
      EXPECT_TRUE(notes.empty());
    }
    if (HasFailure()) break;
  }
  std::printf("%zu kill points: %zu rolled forward, %zu undone by the next start\n", journal.size() + 1, forward,
              back);
}

// Archives that would make two entries meet in one file, name the install folder as a file, or
// name the launcher's own state: refused before anything is written, the install untouched.
TEST_F(RunUpdate, RefusesEntriesThatWouldMeetBeforeAnyWrite) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    const char* refused;
  };
  const Case cases[] = {
      {{{"a.txt", "1"}, {"a.txt", "2"}}, "a.txt"},
      {{{"Readme.txt", "1"}, {"README.TXT", "2"}}, "README.TXT"},
      {{{"x.txt", "1"}, {"sub/../x.txt", "2"}}, "sub/../x.txt"},
      {{{"game.exe", "new"}, {".", "the folder"}}, "."},
      {{{"x/..", "the folder"}}, "x/.."},
      {{{"maps", "a file"}, {"maps/x.dat", "below it"}}, "maps/x.dat"},
      {{{"Maps/x.dat", "below"}, {"maps", "a file"}}, "maps"},
      {{{".update_stage/update.zip", "x"}}, ".update_stage/update.zip"},
      {{{"launcher.log", "x"}}, "launcher.log"},
      {{{"VANTERHOLME_Launcher.exe.old", "x"}}, "VANTERHOLME_Launcher.exe.old"},
      {{{"a.vh-update-part", "first"}, {"a", "second"}}, "a.vh-update-part"},
      {{{"data/x.VH-UPDATE-OLD", "x"}}, "data/x.VH-UPDATE-OLD"},
      {{{".update_lock", "x"}}, ".update_lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    SetUp();
    offer(c.files);
    const Snapshot before = snapshot(install);
    auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), std::string("unsafe zip entry path: ") + c.refused);
    const Snapshot after = snapshot(install);
    EXPECT_EQ(after.install, before.install);
    EXPECT_EQ(after.stage.size(), 2u);  // the folder and the archive, kept for the next try
  }
}

// One update at a time: a second launcher changes nothing and says why; a folder that refuses
// the lock file does not stop a start.
TEST_F(RunUpdate, OneUpdateAtATime) {
  auto held = platform::FileLock::tryTake(install + "/" + std::string(updateLockName));
  ASSERT_TRUE(held && *held);
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "another launcher is updating this install; nothing was changed");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");

  held->reset();
  files.failWhen = [](std::string_view op, std::string_view) { return op == "tryLock"; };
  outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(test::readText(install + "/game.exe"), "new game");
}

// A record that is not ours, or damaged, is removed and told rather than stopping every update.
TEST_F(RunUpdate, AnUnreadableRecordIsRemovedAndTold) {
  ASSERT_TRUE(platform::makeDirs(stage()));
  test::writeText(recordPath(install), "vanterholme update record 1\ncommitted\nfile\tgarbage\n");
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("[launcher] removed an update record that could not be read")) << notes[0];
  EXPECT_EQ(test::readText(install + "/game.exe"), "new game");
}

}  // namespace
}  // namespace vh::launcher
