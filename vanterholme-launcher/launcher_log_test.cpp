/*
 * Tests the log's appending against real temporary folders, comparing the file's whole content
 * after each call. The first two tests cover trimming, within one call and over a run of calls.
 * The last one makes single file operations fail through a wrapper around the real file system,
 * and checks that the old log survives.
 */
#include "launcher_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/platform.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/testutil.h"

namespace vh::launcher {
namespace {

using test::exists;
using test::readText;
using test::TempDir;
using test::writeText;

TEST(LauncherLog, KeepsTheNewestWholeLinesWithinItsBound) {
  struct Case {
    const char* what;
    // An empty string is a different case: the log file exists and holds nothing.
    std::optional<std::string> old;  // nullopt: no log yet
    std::string line;
    std::size_t limit;
    std::string expected;
  };
  // With a limit of 7, reading the newest 7 of 9 old bytes starts at the line feed after 11, which
  // is dropped and leaves 22 and 33; adding 44 makes 9 bytes, so 22 goes too and 6 remain. With 9,
  // the 12 bytes lose just the first line.
  const Case cases[] = {
      {"a missing log is made", std::nullopt, "one\n", 100, "one\n"},
      {"within the bound the line is appended", "a\nb\n", "c\n", 100, "a\nb\nc\n"},
      {"a line without its line feed gets one", "a\n", "b", 100, "a\nb\n"},
      {"an old log cut short keeps its last line whole", "a", "b\n", 100, "a\nb\n"},
      {"over the bound the oldest lines go", "11\n22\n33\n", "44\n", 7, "33\n44\n"},
      {"filling the bound exactly keeps the line", "11\n22\n33\n", "44\n", 9, "22\n33\n44\n"},
      {"a line of the bound's size stands alone", "11\n22\n", "4444\n", 5, "4444\n"},
      {"a line longer than the bound keeps its beginning", "a\n", "0123456789\n", 6, "01234\n"},
      {"and is cut between characters", "", "ab\xe5\xb2\x9a\xe7\x9f\xb3\n", 6, "ab\xe5\xb2\x9a\n"},  // 岚石
      {"never inside one", "", "ab\xe5\xb2\x9a\xe7\x9f\xb3\n", 5, "ab\n"},
      {"an old log far over the bound: only its newest lines are read", "a-very-long-first-line\nx\ny\n", "z\n", 6,
       "x\ny\nz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so no log carries over into the next.
    TempDir tmp;
    const std::string path = tmp / "launcher.log";
    if (c.old) writeText(path, *c.old);
    auto appended = appendToLog(path, c.line, platform::realFileSystem(), c.limit);
    ASSERT_TRUE(appended) << appended.error().message();
    EXPECT_EQ(readText(path), c.expected);
    EXPECT_LE(readText(path).size(), c.limit);
    EXPECT_FALSE(exists(path + ".new"));
  }
}

TEST(LauncherLog, SuccessiveRunsKeepTheirOrder) {
  TempDir tmp;
  const std::string path = tmp / "launcher.log";
  // Each line takes 4 bytes, so 12 hold exactly three; from the fourth run on, every append pushes
  // out one line.
  for (char run = 'a'; run <= 'z'; ++run)
    ASSERT_TRUE(appendToLog(path, std::string(3, run) + "\n", platform::realFileSystem(), 12));
  EXPECT_EQ(readText(path), "xxx\nyyy\nzzz\n");
}

// A log that cannot be read or replaced keeps what it held; nothing is left beside it.
TEST(LauncherLog, AFailedWriteLosesNothing) {
  struct Case {
    const char* operation;
    const char* path;  // the path the failure is for, below the folder
  };
  // One failure for each stage: reading the old log, making the staged file, and renaming it over
  // the log. The rename is matched by its source path, hence the .new name.
  const Case cases[] = {
      {"openRead", "launcher.log"},
      {"create", "launcher.log.new"},
      {"renameReplace", "launcher.log.new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TempDir tmp;
    const std::string path = tmp / "launcher.log";
    writeText(path, "old line\n");
    test::FaultyFileSystem files{platform::realFileSystem()};
    files.failWhen = [&](std::string_view operation, std::string_view at) {
      // Both must match, so the other operations reach the real files and the append gets as far
      // as the stage under test.
      return operation == c.operation && at == tmp / c.path;
    };
    EXPECT_FALSE(appendToLog(path, "new line\n", files));
    EXPECT_EQ(readText(path), "old line\n");
    EXPECT_FALSE(exists(path + ".new"));
  }
  // A folder where the log should be is left as it is.
  TempDir tmp;
  ASSERT_TRUE(platform::makeDirs(tmp / "launcher.log"));
  auto appended = appendToLog(tmp / "launcher.log", "line\n", platform::realFileSystem());
  ASSERT_FALSE(appended);
  EXPECT_NE(appended.error().message().find("launcher.log"), std::string::npos);
  EXPECT_TRUE(platform::stat(tmp / "launcher.log")->isDirectory);
}

}  // namespace
}  // namespace vh::launcher
