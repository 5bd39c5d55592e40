#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "core/log.h"
#include "tests/support/testutil.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#endif

// Text mode, as standard error starts out on Windows: a CR would show in the file.
#ifndef O_TEXT
#define O_TEXT 0
#endif

namespace vh {
namespace {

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

// A file or a pipe gets exactly the UTF-8 bytes: no code page, no CR added, nothing dropped.
TEST(StandardError, RedirectedGetsTheBytesUnchanged) {
  test::TempDir dir;
  const std::string text = "[launcher] update skipped/failed: mkdir C:\\岚石前哨 测试\\𠀀: 拒绝访问。\n\r\xff tail\n";
  EXPECT_EQ(captureStandardError(dir / "stderr.txt", [&] { platform::writeStandardError(text); }), text);
}

// Progress is for a person at a console only: redirected, it is neither asked for nor shown.
TEST(StandardError, RedirectedShowsNoStatusLine) {
  test::TempDir dir;
  std::optional<std::size_t> columns = std::size_t{1};
  std::string text = captureStandardError(dir / "stderr.txt", [&] {
    columns = platform::standardErrorColumns();
    platform::StatusLine line;
    EXPECT_FALSE(line.active());
    line.show("[launcher] downloading 12%");
    line.erase();
    line.show("[launcher] extracting 1/2 files");
  });  // the destructor erases too
  EXPECT_FALSE(columns.has_value());
  EXPECT_EQ(text, "");
}

#ifndef _WIN32
// A terminal: a pseudo-terminal of a set width as standard error. The status line is drawn
// in place within the width and erased; the bytes are read back from the terminal's other end.
TEST(StandardError, TerminalGetsTheStatusLineWithinItsWidth) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(terminal, &raw), 0);
  cfmakeraw(&raw);  // the bytes as written: no CR added to a line feed
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
  winsize size{};
  size.ws_col = 20;
  size.ws_row = 5;
  ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);

  std::fflush(stderr);
  int saved = ::dup(2);
  ::dup2(terminal, 2);
  std::optional<std::size_t> columns;
  {
    platform::StatusLine line;
    columns = platform::standardErrorColumns();
    EXPECT_TRUE(line.active());
    line.show("[launcher] downloading 12%");
    line.show("岚石");
  }  // erased here
  platform::writeStandardError("done\n");
  ::dup2(saved, 2);
  ::close(saved);
  ::close(terminal);

  EXPECT_EQ(columns, std::optional<std::size_t>(20));
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
    if (got.ends_with("done\n")) break;
  }
  ::close(master);
  EXPECT_EQ(got, "\r[launcher] downl...\r岚石" + std::string(15, ' ') + "\r    \rdone\n");
}
#endif

}  // namespace
}  // namespace vh
