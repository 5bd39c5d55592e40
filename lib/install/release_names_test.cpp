#include "install/release_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vh::install {
namespace {

using Severity = NameFinding::Severity;

std::string describe(const std::vector<NameFinding>& findings) {
  std::string out;
  for (const auto& f : findings) {
    out += f.name + " | " + (f.severity == Severity::fail ? "fail" : "warn") + " | " + f.reason +
           (f.extractionRefuses ? " | refused" : "") + "\n";
  }
  return out;
}

// One name at a time: whether it fails, what the reason says, and whether the launcher's
// extraction would refuse it too (or would write it, misplaced or misread).
TEST(CheckReleaseNames, OneNameTable) {
  struct Case {
    std::string name;
    bool isLink;
    const char* reasonPart;  // nullptr: no finding
    bool extractionRefuses;
  };
  const Case cases[] = {
      {"game.exe", false, nullptr, false},
      {"data/level1.dat", false, nullptr, false},
      {"data/", false, nullptr, false},
      {"a..b/c..d.txt", false, nullptr, false},  // dots inside a name are ordinary
      {"console.txt", false, nullptr, false},
      {"com10", false, nullptr, false},
      {"\xe5\xb2\x9a\xe7\x9f\xb3.txt", false, nullptr, false},
      {"link", true, "symbolic link", false},
      {"", false, "empty name", false},
      {"../evil.dll", false, "\"..\" element", true},
      {"a/../../evil.dll", false, "\"..\" element", true},
      {"a/../b.txt", false, "\"..\" element", false},  // stays inside, but no publisher means it
      {"/etc/passwd", false, "absolute path", false},  // the launcher puts it below its folder
      {"\\\\server\\share\\x", false, "absolute path", false},
      {"C:/Windows/x.dll", false, "drive path", true},
      {"c:x", false, "drive path", true},
      {"data\\x.txt", false, "backslash", false},
      {"file.txt:stream", false, "colon", true},
      {"CON", false, "device name", true},
      {"nul.txt", false, "device name", true},
      {"data/Com1.tar.gz/x", false, "device name", true},
      {"LPT9", false, "device name", true},
      {"aux .dat", false, "device name", true},
      {"CONIN$", false, "device name", true},  // the console's own, any case, any extension
      {"conout$.log", false, "device name", true},
      {"data/ConOut$ .txt/x", false, "device name", true},
      {"COM\u00b9", false, "device name", true},  // COM¹ to COM³, LPT¹ to LPT³
      {"com\u00b2.txt", false, "device name", true},
      {"Lpt\u00b3", false, "device name", true},
      {"maps/LPT\u00b9.tar.gz", false, "device name", true},
      {"COM\u2074", false, nullptr, false},  // superscript four is no port
      {"CONIN", false, nullptr, false},
      {"CONOUT$X", false, nullptr, false},
      {"COM\u00b9x", false, nullptr, false},
      {"what?.txt", false, "< > \" | ? *", true},
      {"trailing.", false, "dot or blank", true},
      {"folder ./x", false, "dot or blank", true},
      {"blank ", false, "dot or blank", true},
      {"line\nfeed", false, "control character", true},
      {"esc\x1b[2J", false, "control character", true},
      {".update_stage/update.zip", false, "staging folder", true},  // names of the launcher's own state
      {".Update_Stage/", false, "staging folder", true},
      {"Launcher.LOG", false, "launcher's log", true},
      {"launcher.log.new", false, "launcher's log", true},
      {"sub/launcher.log", false, nullptr, false},  // only the install folder's own
      {"vanterholme_launcher.exe.old", false, "replaced self", true},
      {"data/a.vh-update-part", false, "temporary files", true},
      {"a.VH-UPDATE-OLD", false, "temporary files", true},
      {".update_lock", false, "update lock", true},
  };
  for (const Case& c : cases) {
    const std::vector<ReleaseName> names{{c.name, c.isLink}};
    const auto findings = checkReleaseNames(names);
    if (!c.reasonPart) {
      EXPECT_TRUE(findings.empty()) << c.name << "\n" << describe(findings);
      continue;
    }
    ASSERT_EQ(findings.size(), 1u) << c.name << "\n" << describe(findings);
    EXPECT_EQ(findings[0].severity, Severity::fail) << c.name;
    EXPECT_NE(findings[0].reason.find(c.reasonPart), std::string::npos) << c.name << ": " << findings[0].reason;
    EXPECT_EQ(findings[0].extractionRefuses, c.extractionRefuses) << c.name;
  }
}

// Names are printed with their control characters made visible, so a hostile name cannot
// rewrite the report it appears in.
TEST(CheckReleaseNames, PrintsControlCharactersVisibly) {
  const std::vector<ReleaseName> names{{"bad\nname\r", false}};
  const auto findings = checkReleaseNames(names);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].name, "bad\\x0aname\\x0d");
}

TEST(CheckReleaseNames, LetterCaseTwinsFailNamingTheEarlierOne) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> expected;  // "name <- earlier" per twin, in order
  };
  const Case cases[] = {
      {{"Data/", "data/"}, {"data/ <- Data/"}},
      {{"readme.txt", "README.TXT", "ReadMe.txt"}, {"README.TXT <- readme.txt", "ReadMe.txt <- readme.txt"}},
      {{"a/b", "a/B/"}, {"a/B/ <- a folder where a/b is a file"}},  // a folder and a file
      {{"a/b", "a/b/c"}, {"a/b/c <- below a/b, which is a file"}},
      {{"x.txt", "./x.txt"}, {"./x.txt <- lands on the same path as x.txt"}},
      {{"x.txt", "x.txt"}, {"x.txt <- named twice"}},
      {{"\xc3\xa9t\xc3\xa9.txt", "\xc3\x89T\xc3\x89.txt"}, {"\xc3\x89T\xc3\x89.txt <- \xc3\xa9t\xc3\xa9.txt"}},  // é/É
      {{"\xd0\xb4\xd0\xb0", "\xd0\x94\xd0\x90"}, {"\xd0\x94\xd0\x90 <- \xd0\xb4\xd0\xb0"}},      // Cyrillic да/ДА
      {{"\xce\xa3", "\xcf\x83", "\xcf\x82"}, {"\xcf\x83 <- \xce\xa3", "\xcf\x82 <- \xce\xa3"}},  // Σ σ ς
      {{"\xc4\xb9", "\xc4\xba"}, {"\xc4\xba <- \xc4\xb9"}},                  // Ĺ ĺ (the shifted pairs)
      {{"\xef\xbc\xa1", "\xef\xbd\x81"}, {"\xef\xbd\x81 <- \xef\xbc\xa1"}},  // full-width A a
      {{"ss", "\xc3\x9f"}, {}},             // ß has no single upper-case letter: Windows keeps both
      {{"\xc4\xb0", "i", "\xc4\xb1"}, {}},  // İ, i and ı stay apart, as in Windows' table
      {{"a", "a/b", "b"}, {"a/b <- below a, which is a file"}},
  };
  for (const Case& c : cases) {
    std::vector<ReleaseName> names;
    for (const auto& n : c.names) names.push_back({n, false});
    std::vector<std::string> got;
    for (const auto& f : checkReleaseNames(names)) {
      EXPECT_EQ(f.severity, Severity::fail) << f.name;
      EXPECT_TRUE(f.extractionRefuses) << f.name;  // the launcher refuses them before any write
      const auto from = f.reason.find("from ");
      const auto end = f.reason.find(" (");
      got.push_back(f.name + " <- " +
                    (from == std::string::npos ? f.reason : f.reason.substr(from + 5, end - from - 5)));
    }
    EXPECT_EQ(got, c.expected) << c.names[0];
  }
}

// Length is counted as Windows counts it, in UTF-16 units: a Chinese character is one, an
// emoji two; a folder's trailing slash is not part of its path.
TEST(CheckReleaseNames, LongPathsWarnOnly) {
  const std::string han = "\xe5\xb2\x9a";        // one unit, three bytes
  const std::string emoji = "\xf0\x9f\x8e\xae";  // two units, four bytes
  struct Case {
    std::string name;
    int units;  // 0: no warning
  };
  std::string han200, han201;
  for (int i = 0; i < 200; ++i) han200 += han;
  han201 = han200 + han;
  std::string emoji100, emoji101;
  for (int i = 0; i < 100; ++i) emoji100 += emoji;
  emoji101 = emoji100 + emoji;
  const Case cases[] = {
      {std::string(200, 'a'), 0},
      {std::string(201, 'a'), 201},
      {std::string(200, 'a') + "/", 0},
      {std::string(100, 'a') + "/" + std::string(100, 'b'), 201},  // the separator counts
      {han200, 0},
      {han201, 201},
      {emoji100, 0},
      {emoji101, 202},
  };
  for (const Case& c : cases) {
    const std::vector<ReleaseName> names{{c.name, false}};
    const auto findings = checkReleaseNames(names);
    if (c.units == 0) {
      EXPECT_TRUE(findings.empty()) << c.name.size() << "\n" << describe(findings);
      continue;
    }
    ASSERT_EQ(findings.size(), 1u) << describe(findings);
    EXPECT_EQ(findings[0].severity, Severity::warn);
    EXPECT_TRUE(findings[0].reason.starts_with(std::to_string(c.units) + " characters long")) << findings[0].reason;
  }
}

TEST(CheckReleaseNames, RefusalMessageNamesEveryFailureAndNoWarning) {
  const std::vector<ReleaseName> names{
      {"ok.txt", false}, {"nul", false}, {std::string(201, 'x'), false}, {"save:old", false}, {"OK.TXT", false}};
  const auto findings = checkReleaseNames(names);
  EXPECT_EQ(describeRefusals("refusing to pack src", findings),
            "refusing to pack src: 3 names Windows or the launcher would not take\n"
            "  nul: a reserved device name\n"
            "  save:old: a colon\n"
            "  OK.TXT: differs only in letter case from ok.txt (Windows keeps one file for both)");
  const std::vector<ReleaseName> fine{{"ok.txt", false}, {std::string(201, 'x'), false}};
  EXPECT_EQ(describeRefusals("x", checkReleaseNames(fine)), "");
}

}  // namespace
}  // namespace vh::install
