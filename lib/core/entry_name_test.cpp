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

// Each name at most 240 UTF-16 units, so that its temporary (NAME.vh-update-part) stays within
// Windows' 255; counted as Windows counts, not in bytes.
TEST(WindowsNameHazard, NamesLongerThanTheirTemporaryAllows) {
  auto repeat = [](std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string path;
    bool refused;
  };
  const Case cases[] = {
      {repeat("a", 240), false},
      {repeat("a", 241), true},
      {"data\\" + repeat("a", 241) + "\\x.dat", true},      // any component
      {repeat("a", 200) + "\\" + repeat("b", 200), false},  // the whole path is not limited here
      {repeat("岚", 240), false},                           // 720 bytes, 240 units
      {repeat("岚", 241), true},
      {repeat("\xf0\x9f\x8e\xae", 120), false},  // U+1F3AE: two units each
      {repeat("\xf0\x9f\x8e\xae", 121), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowsNameHazard(c.path).has_value(), c.refused) << c.path.size() << " bytes";
  }
  EXPECT_EQ(windowsNameHazard(repeat("a", 241)).value_or("none"),
            "a name of 241 UTF-16 units (at most 240, so that the update's temporary name stays within "
            "Windows' 255)");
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
