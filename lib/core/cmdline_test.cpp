/*
 * Checks the quoting against fixed expected strings on every platform and, on Windows, by sending
 * a list of difficult arguments through the system's own splitter and comparing what comes back.
 */
#include "core/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "core/text.h"
#endif

namespace vh {
namespace {

const std::vector<std::string> awkward = {
    "plain",
    "",
    "with space",
    "tab\there",
    "quote\"inside",
    "trailing\\",
    "trailing space\\",
    "C:\\Program Files\\x\\",
    "\\\\server\\share",
    "back\\\\\"quote",
    "\"",
    "\\\"",
    "中文 路径",
    "a\\b c\\\\",
};

TEST(WindowsQuoting, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(quoteWindowsArg("plain"), "plain");
  EXPECT_EQ(quoteWindowsArg("C:\\dir\\"), "C:\\dir\\");
  EXPECT_EQ(quoteWindowsArg(""), "\"\"");
  EXPECT_EQ(quoteWindowsArg("a b"), "\"a b\"");
  // The space forces quotation marks, so the final backslash is doubled; left single, it would
  // escape the closing mark.
  EXPECT_EQ(quoteWindowsArg("a b\\"), "\"a b\\\\\"");
  EXPECT_EQ(quoteWindowsArg("say \"hi\""), "\"say \\\"hi\\\"\"");
  // One backslash before a quotation mark becomes 1 * 2 + 1 = 3, although the argument has no
  // blank.
  EXPECT_EQ(quoteWindowsArg("x\\\"y"), "\"x\\\\\\\"y\"");
}

#ifdef _WIN32
// The system's own splitter is the oracle: every argument must come back unchanged.
TEST(WindowsQuoting, RoundTripsThroughCommandLineToArgvW) {
  const std::string line = windowsCommandLine("C:\\Program Files\\prog.exe", awkward);
  auto wide = utf8ToUtf16(line);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(wide.c_str()), &count);
  ASSERT_NE(argv, nullptr);
  // The extra one is the program name in argv[0]. A wrong count must end the test here, because
  // the loop below indexes argv by the size of the list.
  ASSERT_EQ(count, static_cast<int>(awkward.size()) + 1) << line;
  EXPECT_EQ(utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[0])), "C:\\Program Files\\prog.exe");
  for (std::size_t i = 0; i < awkward.size(); ++i) {
    EXPECT_EQ(utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i + 1])), awkward[i]) << line;
  }
  // CommandLineToArgvW returns the pointers and their strings in a single block, so one LocalFree
  // releases everything.
  LocalFree(argv);
}
#endif

}  // namespace
}  // namespace vh
