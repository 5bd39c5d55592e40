/*
 * Checks the install's entry in the list of apps from its key name to a refused write. The fixture
 * lays out an install in a real temporary folder, while the registry is one in memory whose stored
 * values can be read back and whose writes can be counted or made to fail. Each fixture test goes
 * through the public functions and then looks at what was stored or returned.
 */
#include "update/apps_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "core/path.h"
#include "install/file_list.h"
#include "platform/platform.h"
#include "tests/support/memory_registry.h"
#include "tests/support/testutil.h"

namespace vh::update {
namespace {

using Values = test::MemoryRegistry::Values;

// Written out instead of taken from appsListKey, so that a change to that constant fails here.
const std::string uninstallKeys = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The digests come from outside this code (Python's hashlib over the upper-cased path).
TEST(AppsEntryKey, NamedByTheFoldersDigestInAnyLetterCase) {
  struct Case {
    const char* folder;
    const char* name;
  };
  // The first two folders differ only in letter case and must share one name; the third has
  // letters outside ASCII.
  const Case cases[] = {
      {"C:\\Users\\Player\\AppData\\Local\\VANTERHOLME", "VANTERHOLME-cddc45f4ac22e464"},
      {"c:\\users\\player\\appdata\\local\\vanterholme", "VANTERHOLME-cddc45f4ac22e464"},
      {"C:\\Users\\Player\\Games\\岚石", "VANTERHOLME-5ccdf65974669c0d"},
  };
  for (const auto& c : cases) EXPECT_EQ(appsEntryKey(c.folder), uninstallKeys + c.name) << c.folder;
}

// An install of two listed files (1,000 and 1,500 bytes: 3 KiB rounded up) and version 1.2.3.
class AppsEntryTest : public ::testing::Test {
 protected:
  // The two listed files are never created: the size comes from the list alone, so 1,000 + 1,500 =
  // 2,500 bytes is two full KiB and a rest, which makes 3.
  void SetUp() override {
    install::FileList list;
    list.files = {{"VANTERHOLME.exe", 1000, std::string(64, 'a')}, {"data/pack.bin", 1500, std::string(64, 'b')}};
    list.folders = {"data"};
    ASSERT_TRUE(platform::makeDirs(dir / ".vanterholme"));
    test::writeText(dir / ".vanterholme/file-list.txt", install::formatFileList(list));
    test::writeText(dir / "version.txt", "1.2.3\n");
  }

  // Looks the key up in lower case, the form under which the test registry holds it.
  const Values& entry() { return registry.keys[toLowerAscii(appsEntryKey(dir.path()))]; }

  test::TempDir dir;
  platform::FileSystem& files = platform::realFileSystem();
  test::MemoryRegistry registry;
  const AppsEntryFacts facts{"Studio 北", "20270104"};
};

TEST_F(AppsEntryTest, WritesEveryValueTheListShows) {
  ASSERT_TRUE(writeAppsEntry(dir.path(), facts, files, registry));
  const std::string launcher = "\"" + joinPath({dir.path(), "VANTERHOLME_Launcher.exe"}) + "\"";
  const Values want = {
      {"DisplayName", std::string("岚石前哨 VANTERHOLME")},
      {"DisplayVersion", std::string("1.2.3")},
      {"Publisher", std::string("Studio 北")},
      {"DisplayIcon", joinPath({dir.path(), "vanterholme.ico"})},
      {"InstallLocation", dir.path()},
      {"InstallDate", std::string("20270104")},
      {"EstimatedSize", std::uint32_t{3}},
      {"UninstallString", launcher + " -uninstall"},
      {"QuietUninstallString", launcher + " -uninstall -quiet"},
      {"NoModify", std::uint32_t{1}},
      {"NoRepair", std::uint32_t{1}},
  };
  // The whole set is compared, so a value too many fails just as a missing one does.
  EXPECT_EQ(entry(), want);
}

TEST_F(AppsEntryTest, WithoutAListCountsThePayloadsFilesThatAreThere) {
  // With the list gone, installedSizeKiB asks for four fixed names. The launcher and the icon are
  // absent and add nothing; counting the save as well would give 12,006 bytes, or 12 KiB.
  ASSERT_TRUE(platform::remove(dir / ".vanterholme/file-list.txt"));
  test::writeText(dir / "VANTERHOLME.exe", std::string(3000, 'x'));
  test::writeText(dir / "unlisted.sav", std::string(9000, 'x'));  // the player's: not counted
  // 3,000 bytes and version.txt's 6: 3 KiB.
  EXPECT_EQ(installedSizeKiB(dir.path(), files), 3u);
}

TEST_F(AppsEntryTest, RefreshRewritesVersionAndSizeOnlyOfAnExistingEntry) {
  ASSERT_TRUE(refreshAppsEntry(dir.path(), files, registry));
  EXPECT_EQ(registry.writes, 0) << "an install never entered stays without an entry";

  ASSERT_TRUE(writeAppsEntry(dir.path(), facts, files, registry));
  test::writeText(dir / "version.txt", "1.3.0\n");
  // Only version.txt's 6 bytes are left to count, so the size must fall from 3 to 1, which shows
  // that it was rewritten.
  ASSERT_TRUE(platform::remove(dir / ".vanterholme/file-list.txt"));
  ASSERT_TRUE(refreshAppsEntry(dir.path(), files, registry));
  Values& values = registry.keys[toLowerAscii(appsEntryKey(dir.path()))];
  EXPECT_EQ(values["DisplayVersion"], (std::variant<std::string, std::uint32_t>(std::string("1.3.0"))));
  EXPECT_EQ(values["EstimatedSize"], (std::variant<std::string, std::uint32_t>(std::uint32_t{1})));
  // The refresh does not set the date, so it must survive from the first write.
  EXPECT_EQ(values["InstallDate"], (std::variant<std::string, std::uint32_t>(std::string("20270104"))));
}

TEST_F(AppsEntryTest, AFailedWriteIsTheError) {
  registry.failWrites = true;
  auto written = writeAppsEntry(dir.path(), facts, files, registry);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("refused by the test"), std::string::npos);
}

}  // namespace
}  // namespace vh::update
