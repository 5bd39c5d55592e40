/*
 * Runs uninstall on a small install planted in a temporary folder and compares what is left on
 * disk, byte for byte, with what should be left. The fixture plants the files, the shortcuts and
 * the apps entry before a test starts; the test then passes uninstall a file system, real or
 * faulty, and a registry kept in memory. Results are read from the disk itself, so an injected
 * fault cannot colour them. Refusals are checked by comparing snapshots taken before and after,
 * and interrupted runs by cutting an uninstall short and running it again.
 */
#include "update/uninstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/path.h"
#include "install/file_list.h"
#include "platform/platform.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/memory_registry.h"
#include "tests/support/shell_link.h"
#include "tests/support/testutil.h"
#include "update/apps_entry.h"

namespace vh::update {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;  // relative path ("/"-separated) -> bytes; a folder ends in "/"

// Folders are entries too, so an empty folder left behind shows up in a comparison. A missing
// folder and an empty one both give an empty tree; a test that must tell them apart asks
// fs::exists.
Tree treeOf(const std::string& folder) {
  Tree found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).generic_string();
    found[entry.is_directory() ? relative + "/" : relative] =
        entry.is_directory() ? "" : test::readText(entry.path().string());
  }
  return found;
}

// Existing folders are accepted, so a second tree can be laid over the first, as SetUp does with
// the player's files. A name ending in "/" is the way to get an empty folder; parents of files
// need no entry of their own.
void plant(const std::string& folder, const Tree& tree) {
  for (const auto& [relative, bytes] : tree) {
    const fs::path path = fs::path(folder) / relative;
    if (relative.ends_with("/")) {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      test::writeText(path.string(), bytes);
    }
  }
}

void writeLink(const std::string& path, const std::string& target) {
  const auto bytes = test::shellLink(target, "", true, 20);
  test::writeText(path, std::string(bytes.begin(), bytes.end()));
}

// The shortcuts' names are Chinese, which std::filesystem would read in the ANSI code page on
// Windows: they are looked at through the platform's UTF-8 calls.
bool exists(const std::string& path) { return platform::stat(path).has_value(); }

// An install of 0.9.1 with a list, the launcher's state of a few runs (its identifier and
// channel too), and the player's saves, one of them in a folder the list names; its shortcut on
// the desktop, and one in the start menu that the player pointed at another game.
class UninstallTest : public ::testing::Test {
 protected:
  // KilledAnywhereTheNextRunCompletes also calls this by hand in each round, so it has to work
  // again with the desktop, the menu folder and the registry still there from the round before.
  void SetUp() override {
    install::FileList list;
    list.files = {{"VANTERHOLME.exe", 4, std::string(64, 'a')},
                  {"VANTERHOLME_Launcher.exe", 4, std::string(64, 'b')},
                  {"data/pack.bin", 4, std::string(64, 'c')}};
    // data/empty has no listed file under it, so it is known only by its entry here. data is
    // listed as well, but must survive while the player's mine.cfg is in it.
    list.folders = {"data", "data/empty"};
    plant(folder, {{"VANTERHOLME.exe", "game"},
                   {"VANTERHOLME_Launcher.exe", "lnch"},
                   {"data/pack.bin", "pack"},
                   {"data/empty/", ""},
                   {".vanterholme/file-list.txt", install::formatFileList(list)},
                   {".vanterholme/keys.txt", "keys"},
                   {".vanterholme/install-id", "0123456789abcdef0123456789abcdef\n"},
                   {".vanterholme/channel", "beta\n"},
                   {"version.txt", "0.9.1\n"},
                   {"launcher.log", "log\n"},
                   {".update_stage/update.zip", "PK"},
                   {".update_lock", ""},
                   {"VANTERHOLME_Launcher.exe.old", "old"},
                   {"data/pack.bin.installing", "half"}});
    plant(folder, player);
    fs::create_directories(desktop);
    fs::create_directories(menu);
    writeLink(desktop + "/岚石前哨 VANTERHOLME.lnk", joinPath({folder, "VANTERHOLME.exe"}));
    // Same file name as the link on the desktop, so only the target can tell the two apart.
    writeLink(menu + "/岚石前哨 VANTERHOLME.lnk", joinPath({dir.path(), "other", "VANTERHOLME.exe"}));
    ASSERT_TRUE(writeAppsEntry(folder, {"p", "20270104"}, files, registry));
  }

  // The folder "none" is never created, so these runs also pass over a missing shortcut folder.
  // The result refers to `through` and the registry without owning them; both must outlive the
  // call it is handed to.
  UninstallSystem system(platform::FileSystem& through) { return {through, registry, {desktop, menu, dir / "none"}}; }
  // Two layers: the outer one says whether the registry could be read, the inner one whether the
  // value is there.
  bool entered() { return registry.readText(appsEntryKey(folder), "InstallLocation").value().has_value(); }

  // Declared first because the paths below are built from it, and members are initialised in order
  // of declaration.
  test::TempDir dir;
  const std::string folder = dir / "VANTERHOLME";
  const std::string desktop = dir / "Desktop";
  const std::string menu = dir / "Programs";
  // Both planted by SetUp and used as the expected remainder, so the two cannot drift apart.
  const Tree player = {{"saves/slot1.sav", "slot"}, {"data/mine.cfg", "mine"}};
  platform::FileSystem& files = platform::realFileSystem();
  test::MemoryRegistry registry;
};

TEST_F(UninstallTest, RemovesWhatIsOursAndKeepsThePlayersFiles) {
  auto done = uninstall(folder, false, system(files));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(done->hadList);
  EXPECT_EQ(done->keptFolder, folder);
  EXPECT_EQ(treeOf(folder),
            (Tree{{"saves/", ""}, {"saves/slot1.sav", "slot"}, {"data/", ""}, {"data/mine.cfg", "mine"}}));
  EXPECT_FALSE(exists(desktop + "/岚石前哨 VANTERHOLME.lnk"));
  EXPECT_TRUE(exists(menu + "/岚石前哨 VANTERHOLME.lnk")) << "it points elsewhere now";
  EXPECT_FALSE(entered());
}

TEST_F(UninstallTest, AskedToTheFolderGoesWhole) {
  auto done = uninstall(folder, true, system(files));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->keptFolder, "");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(entered());
}

TEST_F(UninstallTest, WithoutAListOnlyThePayloadsFilesGo) {
  // version.txt and the apps entry stay, so the folder still counts as an install and is not
  // refused.
  fs::remove(folder + "/.vanterholme/file-list.txt");
  auto done = uninstall(folder, false, system(files));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(done->hadList);
  Tree left = player;
  // Nothing of data/ is known without the list, not even the installer's temporary there.
  left.insert({{"saves/", ""},
               {"data/", ""},
               {"data/pack.bin", "pack"},
               {"data/pack.bin.installing", "half"},
               {"data/empty/", ""}});
  EXPECT_EQ(treeOf(folder), left);
}

TEST_F(UninstallTest, RefusedWithNothingChangedWhileALauncherHoldsTheLock) {
  const Tree before = treeOf(folder);
  // Held until the test ends, so the comparison of the trees happens under the lock too.
  auto held = platform::FileLock::tryTake(folder + "/.update_lock");
  ASSERT_TRUE(held && *held);
  auto done = uninstall(folder, true, system(files));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "a launcher of this install is running: close it, then uninstall again");
  EXPECT_EQ(treeOf(folder), before);
  EXPECT_TRUE(entered());
}

TEST_F(UninstallTest, RefusedWithNothingChangedWhenTheGameCannotBeRemoved) {
  // The planted lock file goes first: with it in the snapshot, one left behind by the refused run
  // would not show as a difference.
  fs::remove(folder + "/.update_lock");
  const Tree before = treeOf(folder);
  test::FaultyFileSystem faulty(files);
  // The suffix matches the game but not VANTERHOLME_Launcher.exe, and only removal fails; other
  // calls on the game's file go through.
  faulty.failWhen = [](std::string_view op, std::string_view path) {
    return op == "remove" && path.ends_with("VANTERHOLME.exe");
  };
  auto done = uninstall(folder, false, system(faulty));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message().starts_with("the game seems to be running")) << done.error().message();
  EXPECT_EQ(treeOf(folder), before) << "not even a lock file is left";
  EXPECT_TRUE(entered());
}

// The launcher copied elsewhere and run there: that folder is nobody's install.
TEST_F(UninstallTest, AFolderWithoutAnInstallIsLeftAlone) {
  const std::string downloads = dir / "Downloads";
  // A launcher alone does not make an install. The player's files are asked for as well, so the
  // picture would be lost if the refusal came too late.
  plant(downloads, {{"VANTERHOLME_Launcher.exe", "lnch"}, {"holiday.jpg", "jpg"}});
  auto done = uninstall(downloads, true, system(files));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "no install of the game in " + downloads + ": nothing was removed");
  EXPECT_EQ(treeOf(downloads), (Tree{{"VANTERHOLME_Launcher.exe", "lnch"}, {"holiday.jpg", "jpg"}}));
}

// Killed after any number of steps, the next run ends where an uninstall that ran through does.
TEST_F(UninstallTest, KilledAnywhereTheNextRunCompletes) {
  test::TempDir reference;
  test::FaultyFileSystem counting(files);
  // A dry count of the steps on a copy of the same install.
  fs::copy(folder, reference / "VANTERHOLME", fs::copy_options::recursive);
  // The spare registry and the empty list of shortcut folders keep the dry run away from the
  // fixture's own entry and links, which the first round still needs.
  test::MemoryRegistry spare;
  ASSERT_TRUE(uninstall(reference / "VANTERHOLME", false, {counting, spare, {}}));
  const std::size_t steps = counting.journal.size();
  // With few steps the loop would try next to nothing and still pass. More than 20 gives at least
  // seven cuts: after 1, 4, 7, 10, 13, 16 and 19 steps.
  ASSERT_GT(steps, 20u);

  // Stays below the full count: a first run that finished would leave no install, and the second
  // would be refused instead of completing.
  for (std::size_t allowed = 1; allowed < steps; allowed += 3) {
    // Clears what the round before kept, so that each cut starts from the same full install.
    fs::remove_all(folder);
    SetUp();
    test::FaultyFileSystem dying(files);
    dying.allowed = allowed;
    (void)uninstall(folder, false, system(dying));
    auto done = uninstall(folder, false, system(files));
    ASSERT_TRUE(done) << "after " << allowed << " steps: " << done.error().message();
    EXPECT_EQ(treeOf(folder),
              (Tree{{"saves/", ""}, {"saves/slot1.sav", "slot"}, {"data/", ""}, {"data/mine.cfg", "mine"}}))
        << "after " << allowed << " steps";
    EXPECT_FALSE(entered());
  }
}

}  // namespace
}  // namespace vh::update
