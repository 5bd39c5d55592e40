#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/testutil.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// Text mode, as standard error starts out on Windows: a CR would show in the file.
#ifndef O_TEXT
#define O_TEXT 0
#endif

namespace vh {
namespace {

std::tm makeTm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(FormatLogLine, ZeroPaddedDateAndTime) {
  EXPECT_EQ(formatLogLine(makeTm(2025, 3, 5, 14, 7, 9), "[launcher] already up to date (v0.9.0)."),
            "2025/03/05 14:07:09 [launcher] already up to date (v0.9.0).\n");
  EXPECT_EQ(formatLogLine(makeTm(2026, 12, 31, 23, 59, 59), "岚石"), "2026/12/31 23:59:59 岚石\n");
  EXPECT_EQ(formatLogLine(makeTm(999, 1, 1, 0, 0, 0), ""), "0999/01/01 00:00:00 \n");
}

// Whatever a message holds, it stays one line: control characters are shown, not obeyed.
TEST(FormatLogLine, OneLineWhateverTheMessageHolds) {
  EXPECT_EQ(formatLogLine(makeTm(2025, 3, 5, 14, 7, 9), std::string("a\0b", 3)), "2025/03/05 14:07:09 a\\x00b\n");
  EXPECT_EQ(formatLogLine(makeTm(2025, 3, 5, 14, 7, 9), "x\n2025/03/05 14:07:09 [launcher] successfully updated"),
            "2025/03/05 14:07:09 x\\x0a2025/03/05 14:07:09 [launcher] successfully updated\n");
}

// Standard error, the descriptor itself, sent to a file for the time of `write`.
template <class Write>
std::string captureStandardError(const std::string& file, Write write) {
  std::fflush(stderr);
  int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_TEXT, 0644);
  EXPECT_GE(target, 0);
  int saved = ::dup(2);
  ::dup2(target, 2);
  ::close(target);
  write();
  ::dup2(saved, 2);
  ::close(saved);
  return test::readText(file);
}

std::string localDate() {
  std::time_t now = std::time(nullptr);
  char date[16];
  std::strftime(date, sizeof date, "%Y/%m/%d", std::localtime(&now));
  return date;
}

TEST(LogLine, OneLocalTimeLineOnStandardError) {
  test::TempDir dir;
  std::string before = localDate();
  std::string returned;
  std::string text = captureStandardError(dir / "stderr.txt", [&] { returned = logLine("[launcher] checking x..."); });
  std::string after = localDate();
  EXPECT_EQ(returned, text);  // the copy for elsewhere is the very line written
  std::string shape = text;
  for (char& c : shape) {
    if (c >= '0' && c <= '9') c = '9';
  }
  // The line feed stays alone on Windows too.
  EXPECT_EQ(shape, "9999/99/99 99:99:99 [launcher] checking x...\n") << text;
  std::string date = text.substr(0, 10);
  EXPECT_TRUE(date == before || date == after) << date << " is not " << before;
}

}  // namespace
}  // namespace vh
