/*
 * Runs extractZipSafe on small archives built inside a temporary folder and reads the install
 * folder back from disk. The cases cover how entry names are cleaned or refused, damaged and
 * missing archives, and the replacement of the running launcher. The archive and the install
 * folder share one TempDir, so a name such as "../x.txt" that got out would land where the test
 * can look for it.
 */
#include "extract_safe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/testutil.h"
#include "zip/zip_writer.h"

namespace vh::launcher {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Packs the pairs in the order given; a name ending in "/" becomes a folder entry and its content
// is ignored. The archive path is the same for each call on one `dir`, so use an archive before
// building the next. The checks are EXPECT because ASSERT needs a function returning void: a
// failure is recorded and the path is still returned.
std::string writeZip(const test::TempDir& dir, const Files& files, zip::Writer::Method method = zip::Writer::Method::deflate) {
  zip::Writer writer;
  for (const auto& [name, content] : files) {
    auto added = (!name.empty() && name.back() == '/') ? writer.addDirectory(name)
                                                      : writer.addFile(name, test::bytes(content), method);
    EXPECT_TRUE(added);
  }
  const std::string path = dir / "update.zip";
  EXPECT_TRUE(writer.finishToFile(path));
  return path;
}

TEST(ExtractZipSafe, WritesInPlaceAndMakesFoldersOnTheWay) {
  test::TempDir dir;
  const std::string target = dir / "install";  // not there yet: made on the way
  // Names that need cleaning are mixed in: "a/../x.txt" comes down to "x.txt", "./" is the install
  // folder itself, and the backslash in "d\e.txt" counts as a separator.
  const std::string archive = writeZip(dir, {{"sub/", ""}, {"a/b/c.txt", "c"}, {"a/../x.txt", "x"}, {"./", ""},
                                             {"long.txt", "short"}, {"d\\e.txt", "e"}});
  ASSERT_TRUE(platform::makeDirs(target));
  test::writeText(target + "/long.txt", "a much longer old content");
  ASSERT_TRUE(extractZipSafe(archive, target, ""));
  EXPECT_TRUE(platform::stat(target + "/sub")->isDirectory);
  EXPECT_EQ(test::readText(target + "/a/b/c.txt"), "c");
  EXPECT_EQ(test::readText(target + "/x.txt"), "x");
  EXPECT_EQ(test::readText(target + "/long.txt"), "short");  // cut to the new length
  EXPECT_EQ(test::readText(target + "/d/e.txt"), "e");
}

TEST(ExtractZipSafe, RefusesEveryEntryThatLeavesTheFolder) {
  // Each name climbs one level above the install folder once cleaned: "a/../../x.txt" goes down
  // one and up two. The backslash forms must be counted the same way.
  const char* names[] = {"../x.txt", "a/../../x.txt", "..\\x.txt", "sub/../../x", "a\\..\\..\\x.txt"};
  for (const char* name : names) {
    // A fresh folder for each name, so that files from one round cannot affect the checks of the
    // next.
    test::TempDir dir;
    const std::string archive = writeZip(dir, {{"first.txt", "1"}, {name, "evil"}});
    auto result = extractZipSafe(archive, dir / "install", "");
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message(), std::string("unsafe zip entry path: ") + name);
    EXPECT_EQ(test::readText(dir / "install/first.txt"), "1");
    EXPECT_FALSE(test::exists(dir / "x.txt")) << name;
  }
}

// Joining drops an entry's leading separators, so rooted names land inside the folder.
TEST(ExtractZipSafe, KeepsRootedNamesInsideTheFolder) {
  test::TempDir dir;
  const std::string target = dir / "install";
  ASSERT_TRUE(extractZipSafe(writeZip(dir, {{"/abs.txt", "a"}, {"\\back.txt", "b"}, {"//two/x.txt", "c"}}), target, ""));
  EXPECT_EQ(test::readText(target + "/abs.txt"), "a");
  EXPECT_EQ(test::readText(target + "/back.txt"), "b");
  EXPECT_EQ(test::readText(target + "/two/x.txt"), "c");
}

TEST(ExtractZipSafe, ComparesTheFolderByteForByte) {
  test::TempDir dir;
  // The same place on a case-insensitive file system, but not the same text: refused.
  const std::string target = dir / "VANTERHOLME";
  // The cleaned path leaves VANTERHOLME and enters a sibling spelled in lower case, so its text
  // does not begin with the target's. Comparing text keeps the answer the same on every file
  // system.
  const std::string archive = writeZip(dir, {{"../vanterholme/x.txt", "x"}});
  auto result = extractZipSafe(archive, target, "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unsafe zip entry path: ../vanterholme/x.txt");
}

TEST(ExtractZipSafe, KeepsWhatCameBeforeACorruptEntry) {
  test::TempDir dir;
  // Stored, not deflated, so that the content stands in the archive as plain bytes and the search
  // below can find it.
  std::string path = writeZip(dir, {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "three-content"}},
                              zip::Writer::Method::stored);
  auto bytes = platform::readFile(path);
  ASSERT_TRUE(bytes);
  const std::string needle = "three-content";
  auto at = std::search(bytes->begin(), bytes->end(), needle.begin(), needle.end());
  // Guards the dereference that follows: the end iterator must not be written through.
  ASSERT_NE(at, bytes->end());
  *at ^= 1;
  // The flipped bit turns the first "t" into "u": sizes and headers still agree, and only the
  // entry's checksum can show the damage.
  ASSERT_TRUE(platform::writeFile(path, *bytes, 0644));
  const std::string target = dir / "install";
  ASSERT_FALSE(extractZipSafe(path, target, ""));
  EXPECT_EQ(test::readText(target + "/one.txt"), "1");
  EXPECT_EQ(test::readText(target + "/two.txt"), "2");
}

TEST(ExtractZipSafe, HandlesEmptyAndBrokenArchives) {
  test::TempDir dir;
  // With no entries the record holds no files, so extractZipSafe returns before it makes the
  // staging folder.
  EXPECT_TRUE(extractZipSafe(writeZip(dir, {}), dir / "install", ""));
  EXPECT_FALSE(test::exists(dir / "install"));  // nothing to write, nothing made
  test::writeText(dir / "junk.zip", "this is not an archive");
  EXPECT_FALSE(extractZipSafe(dir / "junk.zip", dir / "install", ""));
  EXPECT_FALSE(extractZipSafe(dir / "missing.zip", dir / "install", ""));
  // A folder where a file must go: the open error, the folder untouched.
  ASSERT_TRUE(platform::makeDirs(dir / "install/taken.txt"));
  // stageFiles fails on a final name that a folder holds, before applyReplacements could rename
  // anything over it.
  EXPECT_FALSE(extractZipSafe(writeZip(dir, {{"taken.txt", "x"}}), dir / "install", ""));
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
  // A leftover already stands at the aside name, so the move has to replace it; the last check
  // tells the two apart by their text.
  test::writeText(movedAsidePath(exe), "an older one");
#ifdef _WIN32
  const char* entry = "LAUNCHER.EXE";  // same file on a case-insensitive system
#else
  // Where letter case matters, another spelling would be a different file and would not match the
  // running one.
  const char* entry = "Launcher.exe";
#endif
  ASSERT_TRUE(extractZipSafe(writeZip(dir, {{entry, "new launcher"}}), target, exe));
  EXPECT_EQ(test::readText(exe), "new launcher");
  EXPECT_EQ(test::readText(movedAsidePath(exe)), "old launcher");
}

}  // namespace
}  // namespace vh::launcher
