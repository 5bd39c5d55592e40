#include "update/extract_safe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/entry_name.h"
#include "core/path.h"
#include "install/install_layout.h"
#include "platform/platform.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/testutil.h"
#include "update/update_transaction.h"
#include "zip/zip_writer.h"

namespace vh::update {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

std::string writeZip(const test::TempDir& dir, const Files& files,
                     zip::Writer::Method method = zip::Writer::Method::deflate) {
  zip::Writer writer;
  for (const auto& [name, content] : files) {
    auto added = (!name.empty() && name.back() == '/') ? writer.addDirectory(name)
                                                       : writer.addFile(name, test::bytes(content), method);
    EXPECT_TRUE(added);
  }
  const std::string path = dir / "update.zip";
  EXPECT_TRUE(writer.finishToFile(platform::realFileSystem(), path));
  return path;
}

TEST(ExtractZipSafe, WritesInPlaceAndMakesFoldersOnTheWay) {
  test::TempDir dir;
  const std::string target = dir / "install";  // not there yet: made on the way
  const std::string archive = writeZip(
      dir,
      {{"sub/", ""}, {"a/b/c.txt", "c"}, {"a/../x.txt", "x"}, {"./", ""}, {"long.txt", "short"}, {"d\\e.txt", "e"}});
  ASSERT_TRUE(platform::makeDirs(target));
  test::writeText(target + "/long.txt", "a much longer old content");
  ASSERT_TRUE(extractZipSafe(archive, target, "", platform::realFileSystem()));
  EXPECT_TRUE(platform::stat(target + "/sub")->isDirectory);
  EXPECT_EQ(test::readText(target + "/a/b/c.txt"), "c");
  EXPECT_EQ(test::readText(target + "/x.txt"), "x");
  EXPECT_EQ(test::readText(target + "/long.txt"), "short");  // cut to the new length
  EXPECT_EQ(test::readText(target + "/d/e.txt"), "e");
}

// Names that leave the folder, and names Windows would read as something else than a file,
// are refused before anything is written; the entries before them are not applied either.
TEST(ExtractZipSafe, RefusesUnsafeNamesAndAppliesNothing) {
  struct Case {
    const char* name;
    const char* printed;  // as the error shows it
  };
  const Case cases[] = {
      {"../x.txt", "../x.txt"},
      {"a/../../x.txt", "a/../../x.txt"},
      {"..\\x.txt", "..\\x.txt"},
      {"sub/../../x", "sub/../../x"},
      {"a\\..\\..\\x.txt", "a\\..\\..\\x.txt"},
      {"com1", "com1"},
      {"NUL.txt", "NUL.txt"},
      {"data/aux.dat", "data/aux.dat"},
      {"CONOUT$", "CONOUT$"},
      {"data/conin$.txt", "data/conin$.txt"},
      {"Lpt\u00b3.log", "Lpt\u00b3.log"},
      {"a:stream", "a:stream"},
      {"trailing.", "trailing."},
      {"x\n2026/12/16 10:00:00 [launcher] successfully updated to v9.9.9!",
       "x\\x0a2026/12/16 10:00:00 [launcher] successfully updated to v9.9.9!"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    ASSERT_TRUE(platform::makeDirs(dir / "install"));
    test::writeText(dir / "install/first.txt", "old");
    const std::string archive = writeZip(dir, {{"first.txt", "new"}, {"second.txt", "2"}, {c.name, "evil"}});
    auto result = extractZipSafe(archive, dir / "install", "", platform::realFileSystem());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), std::string("unsafe zip entry path: ") + c.printed);
    EXPECT_EQ(test::readText(dir / "install/first.txt"), "old") << c.name;
    EXPECT_FALSE(test::exists(dir / "install/second.txt")) << c.name;
    EXPECT_FALSE(test::exists(dir / "x.txt")) << c.name;
    EXPECT_EQ(platform::listDirectory(dir / "install")->size(), 1u) << c.name;  // no temporary stays
  }
}

// No entry may take the launcher's own state: the update would overwrite its record, its
// download or its lock, or leave a file the next update takes for its own temporary.
TEST(ExtractZipSafe, RefusesTheLaunchersOwnState) {
  // The install's identifier and channel too: an update that replaced them would move its
  // players into another share of a rollout, or onto another channel.
  const char* names[] = {".update_stage/commit-record",
                         ".Update_Lock",
                         "launcher.log.new",
                         "save.vh-update-old",
                         "vanterholme_launcher.exe.OLD",
                         ".vanterholme/install-id",
                         ".VanterHolme/Channel"};
  for (const char* name : names) {
    test::TempDir dir;
    ASSERT_TRUE(platform::makeDirs(dir / "install"));
    test::writeText(dir / "install/first.txt", "old");
    const std::string archive = writeZip(dir, {{"first.txt", "new"}, {name, "not ours"}});
    auto result = extractZipSafe(archive, dir / "install", "", platform::realFileSystem());
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message(), std::string("unsafe zip entry path: ") + name);
    EXPECT_EQ(test::readText(dir / "install/first.txt"), "old") << name;
    EXPECT_EQ(platform::listDirectory(dir / "install")->size(), 1u) << name;  // no temporary stays
  }
}

// Joining drops an entry's leading separators, so rooted names land inside the folder.
TEST(ExtractZipSafe, KeepsRootedNamesInsideTheFolder) {
  test::TempDir dir;
  const std::string target = dir / "install";
  ASSERT_TRUE(extractZipSafe(writeZip(dir, {{"/abs.txt", "a"}, {"\\back.txt", "b"}, {"//two/x.txt", "c"}}), target, "",
                             platform::realFileSystem()));
  EXPECT_EQ(test::readText(target + "/abs.txt"), "a");
  EXPECT_EQ(test::readText(target + "/back.txt"), "b");
  EXPECT_EQ(test::readText(target + "/two/x.txt"), "c");
}

TEST(ExtractZipSafe, ComparesTheFolderByteForByte) {
  test::TempDir dir;
  // The same place on a case-insensitive file system, but not the same text: refused.
  const std::string target = dir / "VANTERHOLME";
  const std::string archive = writeZip(dir, {{"../vanterholme/x.txt", "x"}});
  auto result = extractZipSafe(archive, target, "", platform::realFileSystem());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unsafe zip entry path: ../vanterholme/x.txt");
}

// A write that fails part-way (here corrupt data; a full disk alike) leaves every final file
// whole and old, and no temporary behind.
TEST(ExtractZipSafe, ACorruptEntryChangesNothing) {
  test::TempDir dir;
  std::string path =
      writeZip(dir, {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "three-content"}}, zip::Writer::Method::stored);
  auto bytes = platform::readFile(path);
  ASSERT_TRUE(bytes);
  const std::string needle = "three-content";
  auto at = std::search(bytes->begin(), bytes->end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes->end());
  *at ^= 1;
  ASSERT_TRUE(platform::writeFile(path, *bytes, 0644));
  const std::string target = dir / "install";
  ASSERT_TRUE(platform::makeDirs(target));
  test::writeText(target + "/one.txt", "old one");
  test::writeText(target + "/three.txt", "old three");
  ASSERT_FALSE(extractZipSafe(path, target, "", platform::realFileSystem()));
  EXPECT_EQ(test::readText(target + "/one.txt"), "old one");
  EXPECT_EQ(test::readText(target + "/three.txt"), "old three");
  EXPECT_EQ(platform::listDirectory(target)->size(), 2u);
}

// A read-only file is replaced, not refused; a player's own files that merely end like our
// temporaries are never touched for their names.
TEST(ExtractZipSafe, ReplacesReadOnlyFilesAndLeavesThePlayersFilesAlone) {
  test::TempDir dir;
  const std::string target = dir / "install";
  ASSERT_TRUE(platform::makeDirs(target + "/sub"));
  const std::string mine = target + "/sub/notes" + std::string(install::updateTempSuffix);
  test::writeText(mine, "the player's");
  test::writeText(target + "/readonly.txt", "old");
  test::makeReadOnly(target + "/readonly.txt");
  ASSERT_TRUE(extractZipSafe(writeZip(dir, {{"readonly.txt", "new"}, {"sub/x.txt", "x"}}), target, "",
                             platform::realFileSystem()));
  EXPECT_EQ(test::readText(target + "/readonly.txt"), "new");
  EXPECT_EQ(test::readText(mine), "the player's");
  EXPECT_FALSE(test::exists(target + "/readonly.txt" + std::string(install::updateAsideSuffix)));
}

TEST(ExtractZipSafe, HandlesEmptyAndBrokenArchives) {
  test::TempDir dir;
  EXPECT_TRUE(extractZipSafe(writeZip(dir, {}), dir / "install", "", platform::realFileSystem()));
  EXPECT_FALSE(test::exists(dir / "install"));  // nothing to write, nothing made
  test::writeText(dir / "junk.zip", "this is not an archive");
  EXPECT_FALSE(extractZipSafe(dir / "junk.zip", dir / "install", "", platform::realFileSystem()));
  EXPECT_FALSE(extractZipSafe(dir / "missing.zip", dir / "install", "", platform::realFileSystem()));
  // A folder where a file must go: the open error, the folder untouched.
  ASSERT_TRUE(platform::makeDirs(dir / "install/taken.txt"));
  EXPECT_FALSE(extractZipSafe(writeZip(dir, {{"taken.txt", "x"}}), dir / "install", "", platform::realFileSystem()));
  EXPECT_TRUE(platform::stat(dir / "install/taken.txt")->isDirectory);
}

// An archive that replaces the running launcher: the running file is moved aside and the new
// one takes its name, whatever the letter case of the entry.
TEST(ExtractZipSafe, ReplacesTheRunningLauncherByMovingItAside) {
  test::TempDir dir;
  const std::string target = dir / "install";
  ASSERT_TRUE(platform::makeDirs(target));
  const std::string exe = target + "/Launcher.exe";
  test::writeText(exe, "old launcher");
  test::writeText(movedAsidePath(exe), "an older one");
  test::makeReadOnly(movedAsidePath(exe));  // left read-only by an earlier update: no obstacle
#ifdef _WIN32
  const char* entry = "LAUNCHER.EXE";  // same file on a case-insensitive system
#else
  const char* entry = "Launcher.exe";
#endif
  ASSERT_TRUE(extractZipSafe(writeZip(dir, {{entry, "new launcher"}}), target, exe, platform::realFileSystem()));
  EXPECT_EQ(test::readText(exe), "new launcher");
  EXPECT_EQ(test::readText(movedAsidePath(exe)), "old launcher");
}

// When the new launcher cannot take the running one's name, the old one is moved back. When
// even that fails, the error says where the old launcher is, the record stays, and the next
// start completes the update.
TEST(ExtractZipSafe, PutsTheRunningLauncherBackWhenItsReplacementFails) {
  test::TempDir dir;
  const std::string target = dir / "install";
  ASSERT_TRUE(platform::makeDirs(target));
  const std::string exe = target + "/Launcher.exe";
  test::writeText(exe, "old launcher");
  const std::string archive = writeZip(dir, {{"Launcher.exe", "new launcher"}});
  test::FaultyFileSystem files{platform::realFileSystem()};
  files.failWhen = [&](std::string_view op, std::string_view path) {
    return op == "renameNoReplace" && path.ends_with("Launcher.exe" + std::string(install::updateTempSuffix));
  };
  EXPECT_FALSE(extractZipSafe(archive, target, exe, files));
  EXPECT_EQ(test::readText(exe), "old launcher");
  EXPECT_FALSE(test::exists(target + "/Launcher.exe" + std::string(install::updateTempSuffix)));
  EXPECT_FALSE(test::exists(movedAsidePath(exe)));

  test::FaultyFileSystem stuck{platform::realFileSystem()};
  stuck.failWhen = [&](std::string_view op, std::string_view) { return op == "renameNoReplace"; };
  auto outcome = extractZipSafe(archive, target, exe, stuck);
  ASSERT_FALSE(outcome);
  const std::string& message = outcome.error().message();
  EXPECT_NE(message.find("the old file could not be moved back and is now " + joinPath({target, "Launcher.exe.old"})),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("the next start of the launcher completes it"), std::string::npos) << message;
  EXPECT_EQ(test::readText(movedAsidePath(exe)), "old launcher");

  auto recovered = recoverInterruptedUpdate(target, platform::realFileSystem());
  ASSERT_TRUE(recovered && *recovered);
  EXPECT_EQ(test::readText(exe), "new launcher");
  EXPECT_EQ(platform::listDirectory(target)->size(), 2u);  // the launcher and its .old
}

}  // namespace
}  // namespace vh::update
