/*
 * Compares formatLogLine with whole expected lines, at fixed times so that neither clock nor time
 * zone matters.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <string>

namespace vh {
namespace {

// Takes calendar values and stores them as std::tm counts, years from 1900 and months from 0:
// March 2025 becomes 125 and 2.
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
  // The smallest values show the padding, and an empty message still leaves the blank after the
  // time.
  EXPECT_EQ(formatLogLine(makeTm(999, 1, 1, 0, 0, 0), ""), "0999/01/01 00:00:00 \n");
}

// Whatever a message holds, it stays one line: control characters are shown, not obeyed.
TEST(FormatLogLine, OneLineWhateverTheMessageHolds) {
  // The length 3 keeps the NUL inside the string; without it the message would end at "a".
  EXPECT_EQ(formatLogLine(makeTm(2025, 3, 5, 14, 7, 9), std::string("a\0b", 3)), "2025/03/05 14:07:09 a\\x00b\n");
  EXPECT_EQ(formatLogLine(makeTm(2025, 3, 5, 14, 7, 9), "x\n2025/03/05 14:07:09 [launcher] successfully updated"),
            "2025/03/05 14:07:09 x\\x0a2025/03/05 14:07:09 [launcher] successfully updated\n");
}

}  // namespace
}  // namespace vh
