/*
 * Runs windowsNameHazard and escapeControls over tables of inputs. The first table checks only
 * whether a path is refused, not which reason is given; the second compares the whole escaped
 * text. EXPECT_EQ lets the loop go on after a failed row and prints that row's input.
 */
#include "core/entry_name.h"

#include <gtest/gtest.h>

namespace vh {
namespace {

TEST(WindowsNameHazard, RefusesWhatWindowsWouldMisread) {
  struct Case {
    // A C string ends at its first NUL, so a row cannot test a NUL inside a name.
    const char* path;
    bool refused;
  };
  const Case cases[] = {
      {"game.exe", false},
      {"data\\level1.dat", false},
      {"console.txt", false},  // only whole device names count
      {"com10", false},
      {"lpt0.txt", false},
      {"nul", true},
      {"NUL.txt", true},
      {"aux.dat", true},
      {"Com1", true},
      {"lpt9.tar.gz", true},
      {"data\\con\\x.txt", true},  // any component
      {"prn .txt", true},          // blanks before the extension are ignored by Windows
      {"a:b", true},
      {"file.txt:stream", true},
      {"what?", true},
      {"a*b", true},
      {"a<b", true},
      {"a>b", true},
      {"a|b", true},
      {"say\"hi\"", true},
      {"trailing.", true},
      {"dir.\\x", true},
      {"blank ", true},
      {"line\nfeed", true},
      {"tab\tname", true},
      {"del\x7f", true},
      {"next\xc2\x85line", true},  // U+0085
      {"para\xe2\x80\xa9", true},  // U+2029
      {"岚石前哨\\存档.dat", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsNameHazard(c.path).has_value(), c.refused) << c.path;
}

TEST(EscapeControls, MakesControlsVisibleAndKeepsEverythingElse) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  // Expected texts double the backslash for the compiler: "\\x0a" is the four characters that
  // stand for one line feed.
  const Case cases[] = {
      {"plain ascii ../x.txt", "plain ascii ../x.txt"},
      {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"nul\x01\x7f", "nul\\x01\\x7f"},
      {"c1\xc2\x85", "c1\\u0085"},
      {"sep\xe2\x80\xa8", "sep\\u2028"},
      {"中文 ok", "中文 ok"},
      {"bad \xff byte", "bad \xff byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace vh
