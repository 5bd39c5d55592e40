/*
 * Checks the default folder against pairs of environment values, and the program choice against
 * real temporary folders with and without the game file. The program cases pass the setting to
 * programToStart directly, so a single build covers both settings.
 */
#include "install_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/path.h"
#include "platform/platform.h"
#include "tests/support/testutil.h"

namespace vh::installer {
namespace {

// Restores the two variables after each case so tests do not leak into each other.
class InstallDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable is saved as nullopt, apart from an empty string, so TearDown can hand back
    // the same state.
    local_ = platform::getEnv("LOCALAPPDATA");
    profile_ = platform::getEnv("USERPROFILE");
  }
  void TearDown() override {
    test::setEnv("LOCALAPPDATA", local_);
    test::setEnv("USERPROFILE", profile_);
  }
  std::optional<std::string> local_, profile_;
};

TEST_F(InstallDirTest, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> local, profile;
    std::string expected;
  };
  // The first row gives the two variables different users, so it fails if the profile wins. The
  // rows with trailing, doubled or forward slashes rely on joinPath tidying them: D:/data//local/
  // comes out as D:\data\local.
  const Case cases[] = {
      {"C:\\Users\\u\\AppData\\Local", "C:\\Users\\x", "C:\\Users\\u\\AppData\\Local\\Programs\\VANTERHOLME"},
      {"C:\\Users\\u\\AppData\\Local\\", std::nullopt, "C:\\Users\\u\\AppData\\Local\\Programs\\VANTERHOLME"},
      {"D:/data//local/", std::nullopt, "D:\\data\\local\\Programs\\VANTERHOLME"},
      {"", "C:\\Users\\u", "C:\\Users\\u\\AppData\\Local\\Programs\\VANTERHOLME"},
      {std::nullopt, "C:\\Users\\u", "C:\\Users\\u\\AppData\\Local\\Programs\\VANTERHOLME"},
      {std::nullopt, std::nullopt, "AppData\\Local\\Programs\\VANTERHOLME"},
      {"", "", "AppData\\Local\\Programs\\VANTERHOLME"},
  };
  for (const auto& c : cases) {
    // Both variables are set for each row, nullopt included, so no value carries over from the row
    // before.
    test::setEnv("LOCALAPPDATA", c.local);
    test::setEnv("USERPROFILE", c.profile);
    EXPECT_EQ(defaultInstallDir(), c.expected) << c.local.value_or("(unset)") << " / " << c.profile.value_or("(unset)");
  }
}

// The launcher setting never looks for the game: a shortcut to it updates before each play.
TEST(ProgramToStart, FollowsTheSettingAndWhatIsInstalled) {
  test::TempDir dir;
  const std::string withGame = dir / "with-game", without = dir / "without";
  ASSERT_TRUE(platform::makeDirs(withGame));
  ASSERT_TRUE(platform::makeDirs(without));
  // Only the file's existence matters, as programToStart does not read it. No launcher is written
  // to either folder, so the launcher rows also show that its path is returned unchecked.
  test::writeText(joinPath({withGame, "VANTERHOLME.exe"}), "game");
  struct Case {
    std::string folder;
    ShortcutStarts starts;
    std::string program;
  };
  const Case cases[] = {
      {withGame, ShortcutStarts::game, "VANTERHOLME.exe"},
      {without, ShortcutStarts::game, "VANTERHOLME_Launcher.exe"},
      {withGame, ShortcutStarts::launcher, "VANTERHOLME_Launcher.exe"},
      {without, ShortcutStarts::launcher, "VANTERHOLME_Launcher.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(programToStart(c.folder, c.starts), joinPath({c.folder, c.program}))
        << c.folder << " " << static_cast<int>(c.starts);
  }
}

}  // namespace
}  // namespace vh::installer
