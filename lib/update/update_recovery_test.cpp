// What other programs and the player do to an install between two steps of an update, and
// what the next start makes of a record it finds: nothing of the player's is lost, nothing
// outside the install is touched, and the install ends as one whole version.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/path.h"
#include "install/install_layout.h"
#include "tests/support/run_update_fixture.h"
#include "update/update_record.h"

namespace vh::update {
namespace {

using Tree = std::map<std::string, std::string>;
const std::string listPath(install::fileListPath);

std::string hexOf(std::string_view text) {
  return encodeHex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class Recovery : public RunUpdate {
 public:
  // An install of `oldVersion` with its list, and an offer of `newVersion` with its list whose
  // archive carries every file of it.
  void listedRelease(const Tree& oldVersion, const Tree& newVersion) {
    for (const auto& [path, content] : oldVersion) {
      if (path.ends_with('/')) {
        ASSERT_TRUE(platform::makeDirs(install + "/" + path));
      } else {
        put(path, content);
      }
    }
    put(listPath, listOf(oldVersion));
    std::vector<std::pair<std::string, std::string>> archived;
    for (const auto& [path, content] : newVersion) {
      if (!path.ends_with('/')) archived.emplace_back(path, content);
    }
    archived.emplace_back(listPath, listOf(newVersion));
    offer(archived);
  }

  // A start with the update server gone: only what it finds on disk can help.
  UpdateOutcome startWithoutServer(platform::FileSystem& through) {
    server.serve(manifestUrl, test::failing(net::Failure::connect));
    auto outcome = run("", nullptr, through);
    server.serve(manifestUrl, test::answer(manifest));
    return outcome;
  }
  UpdateOutcome startWithoutServer() {
    test::FaultyFileSystem clean{platform::realFileSystem()};
    return startWithoutServer(clean);
  }

  // The operations of a whole update from this install, which is then put back as it was.
  std::vector<std::string> journalOfUpdate(const std::function<void()>& makeInstall) {
    test::FaultyFileSystem watching{platform::realFileSystem()};
    EXPECT_TRUE(run("", nullptr, watching));
    EXPECT_TRUE(platform::removeTree(install));
    EXPECT_TRUE(platform::makeDirs(install));
    makeInstall();
    return watching.journal;
  }

  // Runs the update dying right after the `nth` operation for which `at` holds.
  void dieAfter(const std::vector<std::string>& journal, const std::function<bool(const std::string&)>& at,
                int nth = 1) {
    std::size_t k = 0;
    for (int seen = 0; k < journal.size(); ++k) {
      if (at(journal[k]) && ++seen == nth) break;
    }
    ASSERT_LT(k, journal.size());
    test::FaultyFileSystem dying{platform::realFileSystem()};
    dying.allowed = k + 1;
    (void)run("", nullptr, dying);
    ASSERT_TRUE(test::exists(recordPath(install)));
  }

  // The record renamed into place: the first time prepared, the second committed.
  std::string recordRename() const { return "renameReplace " + recordPath(install) + ".new"; }
  void dieOnceCommitted(const std::vector<std::string>& journal) {
    dieAfter(
        journal, [&](const std::string& op) { return op == recordRename(); }, 2);
  }
  // The rename that puts `relative`'s new file in place.
  std::string placing(std::string_view relative) const {
    return "renameNoReplace " + joinPath({install, std::string(relative) + std::string(install::updateTempSuffix)});
  }
};

// The game's temporary taken away (a scanner's quarantine) once the record is committed: the
// old game stays at its name, and the update is undone whole.
TEST_F(Recovery, ANewFileTakenAwayLeavesTheOldOneInPlace) {
  int records = 0;
  files.failWhen = [&](std::string_view op, std::string_view path) {
    if (op == "renameReplace" && path == recordPath(install) + ".new" && ++records == 2) {
      (void)platform::remove(install + "/game.exe" + std::string(install::updateTempSuffix));
    }
    return false;
  };
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message().find("the new file is gone"), std::string::npos) << outcome.error().message();
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  EXPECT_FALSE(test::exists(install + "/data"));
  EXPECT_FALSE(test::exists(recordPath(install)));
}

// The same after a killed run: the next start cannot complete a file whose temporary is gone
// and whose old file still stands, so it undoes the update instead of counting it placed.
TEST_F(Recovery, ATemporaryGoneAfterAKillIsUndoneNotCountedPlaced) {
  auto journal = journalOfUpdate([&] { SetUp(); });
  dieOnceCommitted(journal);
  ASSERT_TRUE(platform::remove(install + "/game.exe" + std::string(install::updateTempSuffix)));
  ASSERT_FALSE(startWithoutServer());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("[launcher] undid the unfinished update to v0.9.1")) << notes[0];
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  EXPECT_FALSE(test::exists(install + "/data"));
}

// The old game moved aside cannot be removed yet (held), so the record stays; the game then
// writes a file at a name the update emptied. The next start only removes what waits aside.
TEST_F(Recovery, AFinishedUpdateNeverTakesAwayAgain) {
  listedRelease({{"game.exe", "old game"}, {"config.ini", "shipped config"}}, {{"game.exe", "new game"}});
  files.failWhen = [](std::string_view op, std::string_view path) {
    return (op == "remove" || op == "clearBlockingAttributes") && path.ends_with("game.exe.vh-update-old");
  };
  ASSERT_TRUE(run());
  ASSERT_TRUE(test::exists(recordPath(install)));
  test::writeText(install + "/config.ini", "the player's settings");
  ASSERT_FALSE(startWithoutServer());
  EXPECT_EQ(test::readText(install + "/config.ini"), "the player's settings");
  EXPECT_FALSE(test::exists(install + "/game.exe.vh-update-old"));
  EXPECT_FALSE(test::exists(recordPath(install)));
  EXPECT_EQ(test::readText(install + "/game.exe"), "new game");
}

// Records that name what no update writes: beside the install, or the player's save as an
// aside, a temporary or a removal. None is acted on; each is kept aside and told.
TEST_F(Recovery, ARecordNamingWhatIsNotOursIsNotActedOn) {
  const std::string head = "vanterholme update record 1\ncommitted\nversion\t" + hexOf("0.9.1") + "\n";
  const std::string save = "saves/slot1.sav";
  struct Case {
    const char* what;
    std::string record;
  };
  const Case cases[] = {
      {"a removal beside the install",
       head + "remove\tlate\tfile\t../outside.txt\t../outside.txt.vh-update-old\nend\n"},
      {"a removal beside it with backslashes",
       head + "remove\tlate\tfile\t..\\outside.txt\t..\\outside.txt.vh-update-old\nend\n"},
      {"a folder beside it", head + "remove\tlate\tfolder\t../beside\t../beside.vh-update-old\nend\n"},
      {"an empty folder beside it",
       "vanterholme update record 1\nprepared\nversion\t" + hexOf("0.9.1") + "\nfolder\t../empty\nend\n"},
      {"the save as an aside", head + "file\told\t-\tgame.exe\tgame.exe.vh-update-part\t" + save + "\nend\n"},
      {"the save as a temporary", head + "file\tnew\t-\tnew.txt\t" + save + "\tnew.txt.vh-update-old\nend\n"},
      {"the save as a removal's aside", head + "remove\tlate\tfile\tgame.exe\t" + save + "\nend\n"},
      {"an absolute path", head + "remove\tlate\tfile\t/etc/outside\t/etc/outside.vh-update-old\nend\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::removeTree(install));
    SetUp();
    notes.clear();
    test::writeText(dir / "outside.txt", "not the install's");
    ASSERT_TRUE(platform::makeDirs(dir / "beside"));
    test::writeText(dir / "beside/file.txt", "not the install's either");
    ASSERT_TRUE(platform::makeDirs(dir / "empty"));
    put(save, "the player's save");
    ASSERT_TRUE(platform::makeDirs(stage()));
    test::writeText(recordPath(install), c.record);
    (void)startWithoutServer();
    EXPECT_EQ(test::readText(dir / "outside.txt"), "not the install's");
    EXPECT_EQ(test::readText(dir / "beside/file.txt"), "not the install's either");
    EXPECT_TRUE(test::exists(dir / "empty"));
    EXPECT_EQ(test::readText(install + "/" + save), "the player's save");
    EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("[launcher] did not act on the update record of an earlier start")) << notes[0];
    EXPECT_EQ(test::readText(refusedRecordPath(install)), c.record);
  }
}

// A record that is there but cannot be opened for a moment (a scanner) is kept, and that
// start's update is refused, saying so; a later start completes it.
TEST_F(Recovery, ARecordThatCannotBeReadNowIsKept) {
  auto journal = journalOfUpdate([&] { SetUp(); });
  dieAfter(journal, [&](const std::string& op) { return op == placing("game.exe"); });
  test::FaultyFileSystem scanned{platform::realFileSystem()};
  scanned.failWhen = [&](std::string_view op, std::string_view path) {
    return op == "openRead" && path == recordPath(install);
  };
  auto refused = startWithoutServer(scanned);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("could not be read"), std::string::npos) << refused.error().message();
  EXPECT_TRUE(test::exists(recordPath(install)));
  EXPECT_FALSE(startWithoutServer());
  EXPECT_EQ(test::readText(install + "/game.exe"), "new game");
  EXPECT_EQ(test::readText(install + "/data/level1.dat"), "level one");
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.1\n");
  EXPECT_FALSE(test::exists(recordPath(install)));
}

// A real record copied into an install it does not describe (a backup restored, an installer
// run over it, a folder copied with its staging folder): not acted on, nothing changes.
TEST_F(Recovery, ARecordOfAnotherStateOfTheInstallIsNotActedOn) {
  listedRelease({{"game.exe", "old game"}, {"old.dll", "old dll"}, {"maps/", ""}, {"maps/a.map", "a"}},
                {{"game.exe", "new game"}, {"maps", "maps as one file"}});
  auto journal = journalOfUpdate([&] {
    SetUp();
    listedRelease({{"game.exe", "old game"}, {"old.dll", "old dll"}, {"maps/", ""}, {"maps/a.map", "a"}},
                  {{"game.exe", "new game"}, {"maps", "maps as one file"}});
  });
  dieOnceCommitted(journal);
  const std::string record = test::readText(recordPath(install));
  // The untouched copy: the old version as it was, and the record beside it.
  ASSERT_TRUE(platform::removeTree(install));
  ASSERT_TRUE(platform::makeDirs(install));
  SetUp();
  listedRelease({{"game.exe", "old game"}, {"old.dll", "old dll"}, {"maps/", ""}, {"maps/a.map", "a"}},
                {{"game.exe", "new game"}, {"maps", "maps as one file"}});
  ASSERT_TRUE(platform::makeDirs(stage()));
  test::writeText(recordPath(install), record);
  notes.clear();
  EXPECT_FALSE(startWithoutServer());
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_EQ(test::readText(install + "/old.dll"), "old dll");
  EXPECT_EQ(test::readText(install + "/maps/a.map"), "a");
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("[launcher] did not act on the update record of an earlier start")) << notes[0];
}

// An installer run over an install whose killed update had placed some files: the next start
// does not take the installer's files for the update's, and leaves one whole version.
TEST_F(Recovery, AnInstallerRunOverAKilledUpdateIsNotCompletedOver) {
  auto make = [&] {
    SetUp();
    put("VANTERHOLME_Launcher.exe", "old launcher");
    offer({{"VANTERHOLME_Launcher.exe", "new launcher"}, {"game.exe", "new game"}, {"data/level1.dat", "level one"}});
  };
  make();
  auto journal = journalOfUpdate(make);
  dieAfter(journal, [&](const std::string& op) { return op == placing("VANTERHOLME_Launcher.exe"); });
  ASSERT_EQ(test::readText(install + "/VANTERHOLME_Launcher.exe"), "new launcher");
  // The installer of 0.9.0 writes its files over whatever is there.
  test::writeText(install + "/VANTERHOLME_Launcher.exe", "old launcher");
  test::writeText(install + "/game.exe", "old game");
  test::writeText(install + "/version.txt", "0.9.0\n");
  (void)startWithoutServer();
  EXPECT_EQ(test::readText(install + "/VANTERHOLME_Launcher.exe"), "old launcher");
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  EXPECT_FALSE(test::exists(install + "/data"));
  EXPECT_FALSE(test::exists(install + "/VANTERHOLME_Launcher.exe.vh-update-old"));
  EXPECT_FALSE(test::exists(recordPath(install)));
}

// Where the old version had a file and the player now has a folder of that name, the folder is
// the player's: it stays where it is, and the update completes.
TEST_F(Recovery, APlayersFolderWhereTheOldVersionHadAFileStays) {
  listedRelease({{"game.exe", "old game"}, {"notes", "shipped notes"}}, {{"game.exe", "new game"}});
  ASSERT_TRUE(platform::remove(install + "/notes"));
  put("notes/mine.txt", "the player's text");
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(test::readText(install + "/notes/mine.txt"), "the player's text");
  EXPECT_FALSE(test::exists(install + "/notes.vh-update-old"));
  EXPECT_FALSE(test::exists(recordPath(install)));
  EXPECT_EQ(test::readText(install + "/game.exe"), "new game");
}

// A folder that becomes a file: a save written into it while the new files are written undoes
// the update with the plan's refusal; one written into its aside later stays there and is told.
TEST_F(Recovery, APlayersFileSavedIntoAFolderThatBecomesAFileIsKept) {
  const Tree v090 = {{"game.exe", "old game"}, {"maps/", ""}, {"maps/a.map", "a"}};
  const Tree v091 = {{"game.exe", "new game"}, {"maps", "maps as one file"}};
  listedRelease(v090, v091);
  bool saved = false;
  files.failWhen = [&](std::string_view op, std::string_view path) {
    if (!saved && op == "create" && path.ends_with(install::updateTempSuffix)) {
      saved = true;
      test::writeText(install + "/maps/save.txt", "saved meanwhile");
    }
    return false;
  };
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "the archive cannot bring this install to v0.9.1: maps: the new version has a file here, and this "
            "folder holds files the launcher did not install (maps/save.txt)");
  EXPECT_EQ(test::readText(install + "/maps/save.txt"), "saved meanwhile");
  EXPECT_EQ(test::readText(install + "/maps/a.map"), "a");
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_FALSE(test::exists(install + "/maps.vh-update-old"));

  ASSERT_TRUE(platform::remove(install + "/maps/save.txt"));
  saved = false;
  files.failWhen = [&](std::string_view op, std::string_view path) {
    if (!saved && op == "renameNoReplace" && path.ends_with(install::updateTempSuffix)) {
      saved = true;
      test::writeText(install + "/maps.vh-update-old/late.txt", "saved later");
    }
    return false;
  };
  notes.clear();
  outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(test::readText(install + "/maps"), "maps as one file");
  EXPECT_EQ(test::readText(install + "/maps.vh-update-old/late.txt"), "saved later");
  EXPECT_FALSE(test::exists(install + "/maps.vh-update-old/a.map"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            "[launcher] kept what the player saved in maps while the update ran: maps.vh-update-old holds late.txt");
  EXPECT_FALSE(test::exists(recordPath(install)));
}

// A file of the player's at the name of a temporary or an aside stops the update before any
// change, and stays as it was.
TEST_F(Recovery, APlayersFileAtANameOfTheUpdatesOwnStays) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> archive;
  };
  const Case cases[] = {
      {"readme.txt.vh-update-part", {{"game.exe", "new game"}, {"readme.txt", "new readme"}}},
      {"game.exe.vh-update-old", {{"game.exe", "new game"}}},
      {"data/level1.dat.vh-update-part", {{"game.exe", "new game"}, {"data/level1.dat", "level one"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::removeTree(install));
    SetUp();
    put(c.name, "the player's");
    offer(c.archive);
    auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "the update cannot begin: " + joinPath({install, c.name}) +
                                             " is in the way, a file the launcher did not make at a name it uses "
                                             "for its own; nothing was changed");
    EXPECT_EQ(test::readText(install + "/" + c.name), "the player's");
    EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
    EXPECT_FALSE(test::exists(install + "/readme.txt"));
  }
}

// A start that finds nothing newer, once what a killed run left is completed, removes the
// download that run kept.
TEST_F(Recovery, AnUpToDateStartRemovesAKeptDownload) {
  auto journal = journalOfUpdate([&] { SetUp(); });
  dieOnceCommitted(journal);
  ASSERT_TRUE(test::exists(stagedZip()));
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_FALSE(outcome->updated);
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.1\n");
  EXPECT_FALSE(test::exists(stage()));
}

// The launcher moved aside by an earlier update goes only once no record names it: an undo
// may still need it back at its name.
TEST_F(Recovery, TheReplacedLauncherGoesOnlyOnceNoRecordNamesIt) {
  const std::string launcher = install + "/VANTERHOLME_Launcher.exe";
  test::writeText(launcher, "new launcher");
  test::writeText(launcher + ".old", "old launcher");
  ASSERT_TRUE(platform::makeDirs(stage()));
  test::writeText(recordPath(install), "vanterholme update record 1\ncommitted\nversion\t" + hexOf("0.9.1") +
                                           "\nfile\told\trunning\tVANTERHOLME_Launcher.exe\tVANTERHOLME_Launcher.exe."
                                           "vh-update-part\tVANTERHOLME_Launcher.exe.old\nend\n");
  test::FaultyFileSystem keeping{platform::realFileSystem()};  // the record cannot be removed yet
  keeping.failWhen = [&](std::string_view op, std::string_view path) {
    return op == "remove" && path == recordPath(install);
  };
  server.serve(manifestUrl, test::failing(net::Failure::connect));
  (void)run(launcher, nullptr, keeping);
  ASSERT_TRUE(test::exists(recordPath(install)));
  EXPECT_EQ(test::readText(launcher + ".old"), "old launcher");

  (void)run(launcher, nullptr, files);
  EXPECT_FALSE(test::exists(recordPath(install)));
  EXPECT_FALSE(test::exists(launcher + ".old"));
  EXPECT_EQ(test::readText(launcher), "new launcher");
}

}  // namespace
}  // namespace vh::update
