// The update as one transaction: every file operation of a real update made to fail, or the
// process made to die after it, and the next start; the refusals made before any write; one
// update at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "install/file_list.h"
#include "update/update_fixture.h"
#include "update/update_record.h"

namespace vh::update {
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

// A release over an install of 0.9.0: what the installed version holds ("dir/" a folder), what
// the player made there, what the new version holds, which of its files the archive leaves out
// (they are kept), and whether both versions carry a file list.
struct Release {
  const char* name;
  Tree oldVersion;
  Tree player;
  Tree newVersion;
  std::vector<std::string> kept;
  bool listed = false;
};

// The list of a version, as the publisher writes it.
std::string listOf(const Tree& version) {
  install::FileList list;
  for (const auto& [path, content] : version) {
    if (path.ends_with('/')) {
      list.folders.push_back(path.substr(0, path.size() - 1));
    } else {
      list.files.push_back({path, content.size(), encodeHex(crypto::sha256(test::bytes(content)))});
    }
  }
  return install::formatFileList(list);
}

// `tree` with every folder that its paths imply.
Tree withFolders(Tree tree) {
  Tree out = tree;
  for (const auto& [path, content] : tree) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos && slash + 1 < path.size();
         slash = path.find('/', slash + 1)) {
      out[path.substr(0, slash + 1)] = "";
    }
  }
  return out;
}

const std::string listPath(install::fileListPath);

const Release releases[] = {
    // Replaces several files, the running launcher among them, adds one in a new folder and
    // carries its own version.txt; no lists, so nothing is ever deleted.
    {"replaces",
     {{"game.exe", "old game"},
      {"VANTERHOLME_Launcher.exe", "old launcher"},
      {"data/a.dat", "old a"},
      {"data/b.dat", "old b"},
      {"readme.txt", "kept"}},
     {},
     {{"game.exe", "new game"},
      {"VANTERHOLME_Launcher.exe", "new launcher"},
      {"data/a.dat", "new a"},
      {"data/b.dat", "new b"},
      {"data/new/c.dat", "c"},
      {"readme.txt", "kept"}},
     {"readme.txt"}},
    // Both versions listed: a file and a folder of files deleted (the player's file in that
    // folder keeps it), a file that becomes a folder, a folder that becomes a file, an empty
    // folder added, a file kept from the installed version, the player's saves untouched.
    {"deletes and changes kinds",
     {{"game.exe", "old game"},
      {"VANTERHOLME_Launcher.exe", "old launcher"},
      {"data/a.dat", "old a"},
      {"data/b.dat", "old b"},
      {"maps", "maps as one file"},
      {"levels/one.lvl", "one"},
      {"levels/deep/two.lvl", "two"},
      {"plugins/old.dll", "conflicts now"},
      {"readme.txt", "kept"}},
     {{"plugins/mod.txt", "the player's mod"}, {"saves/slot1.sav", "the player's save"}},
     {{"game.exe", "new game"},
      {"VANTERHOLME_Launcher.exe", "new launcher"},
      {"data/a.dat", "new a"},
      {"maps/m1.map", "first map"},
      {"maps/m2.map", "second map"},
      {"levels", "levels as one file"},
      {"logs/", ""},
      {"readme.txt", "kept"}},
     {"readme.txt"},
     true},
};

class UpdateFaults : public RunUpdate, public ::testing::WithParamInterface<Release> {
 public:
  void SetUp() override {
    RunUpdate::SetUp();
    launcher = install + "/VANTERHOLME_Launcher.exe";
    const Release& release = GetParam();
    std::vector<std::pair<std::string, std::string>> archived;
    for (const auto& [path, content] : release.newVersion) {
      if (path.ends_with('/') || std::ranges::count(release.kept, path)) continue;
      archived.emplace_back(path, content);
    }
    archived.emplace_back("version.txt", "0.9.1 as the archive says\n");
    if (release.listed) archived.emplace_back(listPath, listOf(release.newVersion));
    offer(archived);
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
    const Release& release = GetParam();
    ASSERT_TRUE(platform::removeTree(install));
    ASSERT_TRUE(platform::makeDirs(install));
    test::writeText(install + "/version.txt", "0.9.0\n");
    for (const Tree* part : {&release.oldVersion, &release.player}) {
      for (const auto& [path, content] : withFolders(*part)) {
        if (path.ends_with('/')) {
          ASSERT_TRUE(platform::makeDirs(install + "/" + path));
        } else {
          test::writeText(install + "/" + path, content);
        }
      }
    }
    if (release.listed) {
      ASSERT_TRUE(platform::makeDirs(install + "/" + std::string(install::fileListFolder)));
      test::writeText(install + "/" + listPath, listOf(release.oldVersion));
    }
    notes.clear();
  }

  // What the install holds once the update is through.
  Tree expectedNew() const {
    const Release& release = GetParam();
    Tree expected = withFolders(release.newVersion);
    for (const auto& [path, content] : withFolders(release.player)) expected[path] = content;
    if (!release.listed) {
      for (const auto& [path, content] : withFolders(release.oldVersion)) expected.try_emplace(path, content);
    } else {
      expected[std::string(install::fileListFolder) + "/"] = "";
      expected[listPath] = listOf(release.newVersion);
    }
    expected["version.txt"] = "0.9.1\n";  // the manifest's, not the archive's
    return expected;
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
      EXPECT_TRUE(path == stage || path == stage + "update.zip" || path == stage + "download-record")
          << "left in the staging folder: " << path << "\n"
          << describe(now.stage);
    }
    const bool isOld = now.install == oldTree;
    EXPECT_TRUE(isOld || now.install == newTree) << "a mix of versions:\n" << describe(now.install);
    return isOld;
  }

  // A start with the update server gone: only what it finds on disk can help.
  void startWithoutServer() {
    server.serve(manifestUrl, test::failing(net::Failure::connect));
    test::FaultyFileSystem clean;
    EXPECT_FALSE(run(launcher, nullptr, clean));
    server.serve(manifestUrl, test::answer(manifest));
  }

  std::string launcher;
  const std::string oldLauncher = "VANTERHOLME_Launcher.exe.old";
  Tree oldTree, newTree;
  std::vector<std::string> journal;  // the file operations of the update that went through
};

INSTANTIATE_TEST_SUITE_P(Releases, UpdateFaults, ::testing::ValuesIn(releases), [](const auto& info) {
  std::string name = info.param.name;
  std::ranges::replace(name, ' ', '_');
  return name;
});

TEST_P(UpdateFaults, TheUpdateItselfIsWholeAndFlushedBeforeItCommits) {
  EXPECT_EQ(newTree, expectedNew()) << "got:\n" << describe(newTree) << "expected:\n" << describe(expectedNew());
  EXPECT_EQ(test::readText(launcher + ".old"), "old launcher");  // the next start removes it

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
  EXPECT_EQ(temporaries, offered().size());  // the archive's files, version.txt's among them
  EXPECT_LT(committed, at("renameReplace " + launcher));
}
// (a) Operation k fails: the update fails and the install is the old one with nothing of ours
// left, or the failure is one the update passes over (a removal once every file is in place, a
// question whose answer only saves work) and the install is the new one, whose leftovers the
// record names for the next start. Either way the next start leaves it whole.
TEST_P(UpdateFaults, EveryOperationThatFailsLeavesTheInstallWhole) {
  std::size_t oldCount = 0;
  for (std::size_t k = 0; k < journal.size(); ++k) {
    SCOPED_TRACE("failing operation " + std::to_string(k) + ": " + journal[k]);
    reset();
    test::FaultyFileSystem failing;
    failing.failWhen = [&](std::string_view, std::string_view) { return failing.journal.size() == k + 1; };
    auto outcome = run(launcher, nullptr, failing);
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
TEST_P(UpdateFaults, DyingAfterAnyOperationIsHealedByTheNextStart) {
  std::size_t forward = 0, back = 0;
  for (std::size_t k = 0; k <= journal.size(); ++k) {
    SCOPED_TRACE("dead after operation " + std::to_string(k));
    reset();
    test::FaultyFileSystem dying;
    dying.allowed = k;
    (void)run(launcher, nullptr, dying);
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
    EXPECT_EQ(after.stage.size(), 3u);  // the folder, the archive and its record, kept for the next try
  }
}

// The file list decides what an update may delete and whether it can reach the new version at
// all: refusals come before any change, and without a list that proves it, nothing is deleted.
TEST_F(RunUpdate, TheFileListDecidesWhatIsDeletedAndWhatIsRefused) {
  const Tree v090 = {{"game.exe", "old game"}, {"data/config.ini", "old config"}, {"old.dll", "old dll"}};
  const Tree v091 = {{"game.exe", "new game"}, {"data/config.ini", "new config, longer"}};
  struct Case {
    const char* what;
    const char* installedList;  // "" none, "old" the list of v0.9.0, else this text
    std::vector<std::pair<std::string, std::string>> archive;
    bool listed;  // the archive carries the list of v0.9.1
    const char* refused;  // "" applies
    Tree after;           // the files of v0.9.0 that differ once through ("": gone)
  };
  const Case cases[] = {
      {"a full archive over a listed install deletes what left the game", "old",
       {{"game.exe", "new game"}, {"data/config.ini", "new config, longer"}}, true, "",
       {{"game.exe", "new game"}, {"data/config.ini", "new config, longer"}, {"old.dll", ""}}},
      {"an archive made against another base is refused", "old", {{"game.exe", "new game"}}, true,
       "the archive cannot bring this install to v0.9.1: 1 file of that version neither in the archive nor here as "
       "the installed version has them (data/config.ini); a full archive is needed",
       {}},
      {"without an installed list nothing is deleted", "",
       {{"game.exe", "new game"}, {"data/config.ini", "new config, longer"}}, true, "",
       {{"game.exe", "new game"}, {"data/config.ini", "new config, longer"}}},
      {"a damaged installed list counts as none", "vanterholme file list 1\nfile\tnot a digest\n",
       {{"game.exe", "new game"}, {"data/config.ini", "new config, longer"}}, true, "",
       {{"game.exe", "new game"}, {"data/config.ini", "new config, longer"}}},
      {"without an installed list a file of another size is not the new version's", "",
       {{"game.exe", "new game"}}, true,
       "the archive cannot bring this install to v0.9.1: 1 file of that version neither in the archive nor here as "
       "the installed version has them (data/config.ini); a full archive is needed",
       {}},
      {"an archive without a list is applied as before, and the installed list goes", "old",
       {{"game.exe", "new game"}}, false, "", {{"game.exe", "new game"}}},
      {"an archive that disagrees with its own list is refused", "old",
       {{"game.exe", "new game"}, {"data/config.ini", "new config, longer"}, {"extra.txt", "unlisted"}}, true,
       "the archive cannot bring this install to v0.9.1: it disagrees with its own file list (extra.txt: in the "
       "archive, not in its file list)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::removeTree(install));
    SetUp();
    for (const auto& [path, content] : v090) put(path, content);
    const std::string listAt = install + "/" + std::string(install::fileListPath);
    if (*c.installedList) {
      put(listPath, std::string(c.installedList) == "old" ? listOf(v090) : c.installedList);
    }
    auto archived = c.archive;
    if (c.listed) archived.emplace_back(listPath, listOf(v091));
    offer(archived);
    const Tree before = snapshot(install).install;
    auto outcome = run();
    if (*c.refused) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message(), c.refused);
      EXPECT_EQ(snapshot(install).install, before);
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error().message();
    for (const auto& [path, content] : v090) {
      const auto changed = c.after.find(path);
      EXPECT_EQ(test::readText(install + "/" + path), changed == c.after.end() ? content : changed->second) << path;
      if (changed != c.after.end() && changed->second.empty()) {
        EXPECT_FALSE(test::exists(install + "/" + path)) << path;
      }
    }
    EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.1\n");
    if (c.listed) {
      EXPECT_EQ(test::readText(listAt), listOf(v091));
    } else {
      EXPECT_FALSE(test::exists(listAt));
    }
  }
}

// A listed folder that must become a file but holds a file the player made is refused before
// anything changes, naming that file.
TEST_F(RunUpdate, AFolderWithThePlayersFilesNeverBecomesAFile) {
  const Tree v090 = {{"game.exe", "old game"}, {"mods/official.pak", "shipped"}};
  for (const auto& [path, content] : v090) put(path, content);
  put("mods/mine.pak", "the player's");
  put(listPath, listOf(v090));
  const Tree v091 = {{"game.exe", "new game"}, {"mods", "now one file"}};
  offer({{"game.exe", "new game"}, {"mods", "now one file"}, {listPath, listOf(v091)}});
  const Tree before = snapshot(install).install;
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "the archive cannot bring this install to v0.9.1: mods: the new version has a file here, and this "
            "folder holds files the launcher did not install (mods/mine.pak)");
  EXPECT_EQ(snapshot(install).install, before);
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
}  // namespace vh::update
