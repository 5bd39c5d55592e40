/*
 * Two table-driven tests cover the uninstall mode. The first builds a small install in a temporary
 * folder for each row, scripts the player's answers through the prompts, calls runUninstall, and
 * then compares its status, the questions asked, the files left on disk and the final notice with
 * the row. The second calls mustHandOver on plain path strings and touches no disk.
 */
#include "uninstall_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/path.h"
#include "platform/platform.h"
#include "tests/support/memory_registry.h"
#include "tests/support/testutil.h"

namespace vh::launcher {
namespace {

namespace fs = std::filesystem;
using platform::Answer;

struct Case {
  const char* what;
  bool quiet;
  std::vector<Answer> answers;  // to the questions, in turn
  bool lockHeld;
  int status;
  std::size_t asked;
  // The two differ only where the game goes and the player's files stay; a refusal leaves both,
  // even after two yes answers.
  bool gameLeft, saveLeft;
  const char* toldStart;  // "" when nothing is told
};

TEST(RunUninstall, AsThePlayerAnswers) {
  const Case cases[] = {
      {"quiet: nothing asked, the save kept", true, {}, false, 0, 0, false, true, ""},
      {"yes, keep my files",
       false,
       {Answer::yes, Answer::no},
       false,
       0,
       2,
       false,
       true,
       "卸载完成。您自己的文件保留在："},
      {"yes, and my files too", false, {Answer::yes, Answer::yes}, false, 0, 2, false, false, "卸载完成。"},
      {"the box closed unanswered counts as keep",
       false,
       {Answer::yes, Answer::unanswered},
       false,
       0,
       2,
       false,
       true,
       "卸载完成。您自己的文件保留在："},
      {"no: nothing changes", false, {Answer::no}, false, 0, 1, true, true, ""},
      {"refused while a launcher runs", false, {Answer::yes, Answer::yes}, true, 1, 2, true, true, "卸载失败："},
      {"refused quietly", true, {}, true, 1, 0, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string folder = dir / "VANTERHOLME";
    fs::create_directories(folder + "/saves");
    test::writeText(folder + "/VANTERHOLME.exe", "game");
    test::writeText(folder + "/version.txt", "0.9.0\n");
    test::writeText(folder + "/saves/slot1.sav", "slot");
    std::optional<platform::FileLock> held;
    // Held until the end of the row, so runUninstall meets a lock that is already taken.
    if (c.lockHeld) held = *platform::FileLock::tryTake(folder + "/.update_lock").value();

    std::vector<std::string> questions;
    std::vector<std::pair<std::string, bool>> told;
    const UninstallPrompts prompts{
        .ask =
            [&](std::string_view text, bool defaultNo) {
              questions.emplace_back(text);
              // The question is recorded before this check, so the size is 1 for the first
              // question and 2 for the second.
              EXPECT_EQ(defaultNo, questions.size() == 2) << "only the player's files default to no";
              // A question beyond the scripted answers gets `unanswered` instead of an index past
              // the vector; the count compared after the run then reports it.
              return questions.size() <= c.answers.size() ? c.answers[questions.size() - 1] : Answer::unanswered;
            },
        .tell = [&](std::string_view text, bool isError) { told.emplace_back(text, isError); },
    };
    test::MemoryRegistry registry;
    const update::UninstallSystem system{platform::realFileSystem(), registry, {}};
    EXPECT_EQ(runUninstall(folder, c.quiet, system, prompts), c.status);
    EXPECT_EQ(questions.size(), c.asked);
    // EXPECT_EQ above does not stop the test, so the size is tested again before indexing.
    if (questions.size() >= 1) {
      EXPECT_EQ(questions[0], "确定要卸载《岚石前哨 VANTERHOLME》吗？");
    }
    if (questions.size() >= 2) {
      EXPECT_TRUE(questions[1].ends_with("位置：" + folder)) << questions[1];
    }
    EXPECT_EQ(fs::exists(folder + "/VANTERHOLME.exe"), c.gameLeft);
    EXPECT_EQ(fs::exists(folder + "/saves/slot1.sav"), c.saveLeft);
    // Every text starts with "", so a row expecting silence has to check that nothing was told.
    if (std::string_view(c.toldStart).empty()) {
      EXPECT_TRUE(told.empty());
    } else {
      // ASSERT ends the test here, before told[0] could be read from an empty vector.
      ASSERT_EQ(told.size(), 1u);
      EXPECT_TRUE(told[0].first.starts_with(c.toldStart)) << told[0].first;
      EXPECT_EQ(told[0].second, c.status != 0);
      // Without a list only the payload's files went, and the notice says so.
      if (c.status == 0) {
        EXPECT_TRUE(told[0].first.ends_with("只删除了安装程序放入的文件。")) << told[0].first;
      }
    }
  }
}

// The rows pin down the comparison: letter case and a trailing backslash do not matter, but whole
// folder names do, so C:\Games\VH2 is not inside C:\Games\VH. An empty exe path hands nothing
// over.
TEST(MustHandOver, WhenTheLauncherRunsFromTheInstall) {
  struct Row {
    const char* exe;
    const char* folder;
    bool handOver;
  };
  const Row rows[] = {
      {"C:\\Games\\VH\\VANTERHOLME_Launcher.exe", "C:\\Games\\VH", true},
      {"c:\\games\\vh\\VANTERHOLME_LAUNCHER.EXE", "C:\\Games\\VH\\", true},
      {"C:\\Users\\p\\Temp\\VANTERHOLME-0123-uninstall.exe", "C:\\Games\\VH", false},
      {"C:\\Games\\VH2\\VANTERHOLME_Launcher.exe", "C:\\Games\\VH", false},
      {"", "C:\\Games\\VH", false},
  };
  for (const auto& row : rows) EXPECT_EQ(mustHandOver(row.exe, row.folder), row.handOver) << row.exe;
}

}  // namespace
}  // namespace vh::launcher
