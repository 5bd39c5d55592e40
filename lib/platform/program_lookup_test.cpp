/*
 * Tests the program lookup in two ways: against a made-up Windows-like system held in memory, and,
 * on Windows only, against real folders and this process's own environment. A table gives files,
 * variables and a name, and compares the found path or the whole error text, so the wording of the
 * messages is pinned too. The fake reduces each path to one key, and both its file check and its
 * same-file check work on those keys. The real tests change process-wide state, so their fixture
 * saves it before and restores it after each test.
 */
#include "platform/program_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/path.h"
#include "core/text.h"
#include "platform/platform.h"
#include "tests/support/testutil.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vh::platform {
namespace {

// Folds ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, pass
// unchanged. Both path keys and variable names go through it.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A Windows-like system: files by cleaned path without regard to case, relative paths taken
// from the current folder, environment names without regard to case.
struct FakeSystem {
  std::vector<std::string> files;
  std::map<std::string, std::string> env;  // names in lower case
  std::string currentDir = "C:\\cwd";

  // Reduces a path to the form in which two spellings of one file are equal: made absolute from
  // `cwd`, cleaned, then lowered. With an empty `cwd` a relative path stays relative, so "p.exe"
  // matches only a file listed under that relative name.
  static std::string key(std::string_view path, const std::string& cwd) {
    // The bounds check comes first so that an empty path can be asked about index 0.
    auto sep = [&](std::size_t i) { return i < path.size() && (path[i] == '\\' || path[i] == '/'); };
    std::string full;
    if (isAbsolutePath(path) || cwd.empty()) {
      full = path;
    } else if (sep(0)) {
      // With `cwd` "C:\cwd", "\tools\p.exe" takes the first two characters, "C:", and becomes
      // "C:\tools\p.exe".
      full = cwd.substr(0, 2) + std::string(path);  // rooted on the current drive
    } else if (path.size() >= 2 && path[1] == ':') {
      // "C:tools\p.exe" loses its drive and becomes "C:\cwd\tools\p.exe".
      full = joinPath({cwd, path.substr(2)});  // this fake has one drive
    } else {
      full = joinPath({cwd, path});
    }
    return lower(cleanPath(full));
  }

  // The functions capture copies of the file keys, folder and variables, so the result may outlive
  // this object, and changes made to the fake afterwards do not reach it.
  ProgramLookupSystem get() const {
    std::set<std::string> known;
    for (const auto& file : files) known.insert(key(file, currentDir));
    // In `sameFile` it is enough to look up `a`: once the keys are equal, `b` is known as well.
    // Two equal paths to a file that does not exist still count as different.
    return {
        .isFile = [known, cwd = currentDir](std::string_view path) { return known.contains(key(path, cwd)); },
        .sameFile = [known, cwd = currentDir](
                        std::string_view a,
                        std::string_view b) { return known.contains(key(a, cwd)) && key(a, cwd) == key(b, cwd); },
        .getEnv = [env = env](std::string_view name) -> std::optional<std::string> {
          // Only the asked name is lowered, so a key written in upper case in `env` would never be
          // found.
          auto it = env.find(lower(name));
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        .currentDir = currentDir,
    };
  }
};

TEST(ProgramLookupTest, Table) {
  const std::string notFound = "program \"p\" not found in PATH";
  const std::string inCurrent =
      "program \"p\" in the current folder (C:\\cwd\\p.exe) is not started: PATH does not lead to it";
  // `name` stands last and has a default, so that only the rows about the name itself have to give
  // one.
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::map<std::string, std::string> env;
    std::string expected;  // the path, or the whole error message
    std::string name = "p";
  };
  // Rows that expect a refusal often also list a file that a laxer search would return. For PATH
  // "bin;C:\a", "bin\p.exe" exists below C:\cwd and ends the search, although C:\a\p.exe would be
  // acceptable. For PATH ".", the match is the same file as the one in the current folder, so it
  // passes that check and is refused for being relative. Found paths keep the spelling of PATH and
  // of the name, not that of the listed file: "c:\CWD\" gives "c:\CWD\p.exe".
  const Case cases[] = {
      {"PATH order", {"C:\\a\\p.exe", "C:\\b\\p.exe"}, {{"path", "C:\\b;C:\\a"}}, "C:\\b\\p.exe"},
      {"folder before extension", {"C:\\a\\p.bat", "C:\\b\\p.exe"}, {{"path", "C:\\a;C:\\b"}}, "C:\\a\\p.bat"},
      {"PATHEXT order",
       {"C:\\a\\p.exe", "C:\\a\\p.cmd"},
       {{"path", "C:\\a"}, {"pathext", ".CMD;.EXE"}},
       "C:\\a\\p.cmd"},
      {"PATHEXT without dots, empty entries",
       {"C:\\a\\p.exe"},
       {{"path", "C:\\a"}, {"pathext", ";;exe;"}},
       "C:\\a\\p.exe"},
      {"PATHEXT unset", {"C:\\a\\p.ps1", "C:\\a\\p.cmd", "C:\\a\\p.bat"}, {{"path", "C:\\a"}}, "C:\\a\\p.bat"},
      {"PATHEXT empty", {"C:\\a\\p.com"}, {{"path", "C:\\a"}, {"pathext", ""}}, "C:\\a\\p.com"},
      {"PATHEXT leaves others out",
       {"C:\\a\\p.com", "C:\\b\\p.exe"},
       {{"path", "C:\\a;C:\\b"}, {"pathext", ".exe"}},
       "C:\\b\\p.exe"},
      {"name with its extension", {"C:\\a\\p.exe.com", "C:\\a\\p.exe"}, {{"path", "C:\\a"}}, "C:\\a\\p.exe", "p.exe"},
      {"extension in other case", {"C:\\a\\p.exe"}, {{"path", "C:\\a"}, {"pathext", ".exe"}}, "C:\\a\\P.EXE", "P.EXE"},
      {"other extension gets one added",
       {"C:\\a\\p.txt", "C:\\b\\p.txt.exe"},
       {{"path", "C:\\a;C:\\b"}},
       "C:\\b\\p.txt.exe",
       "p.txt"},
      {"not found", {"C:\\a\\p.exe"}, {{"path", "C:\\b"}}, notFound},
      {"PATH unset", {"C:\\a\\p.exe"}, {}, notFound},
      {"current folder refused", {"C:\\cwd\\p.exe", "C:\\a\\p.exe"}, {{"path", "C:\\a"}}, inCurrent},
      {"current folder alone refused", {"C:\\cwd\\p.exe"}, {{"path", "C:\\a"}}, inCurrent},
      {"current folder's other extension refused",
       {"C:\\cwd\\p.com", "C:\\a\\p.exe"},
       {{"path", "C:\\a"}},
       "program \"p\" in the current folder (C:\\cwd\\p.com) is not started: PATH does not lead to it"},
      {"current folder skipped when asked",
       {"C:\\cwd\\p.exe", "C:\\a\\p.exe"},
       {{"path", "C:\\a"}, {"nodefaultcurrentdirectoryinexepath", ""}},
       "C:\\a\\p.exe"},
      {"current folder reached through PATH", {"C:\\cwd\\p.exe"}, {{"path", "C:\\x;c:\\CWD\\"}}, "c:\\CWD\\p.exe"},
      {"PATH leads to another file first", {"C:\\cwd\\p.exe", "C:\\a\\p.exe"}, {{"path", "C:\\a;C:\\cwd"}}, inCurrent},
      {"relative entry refused",
       {"C:\\cwd\\bin\\p.exe", "C:\\a\\p.exe"},
       {{"path", "bin;C:\\a"}},
       "program \"p\" found through the relative PATH entry \"bin\" (bin\\p.exe) is not started"},
      {"rooted entry without a drive refused",
       {"C:\\tools\\p.exe"},
       {{"path", "\\tools"}},
       "program \"p\" found through the relative PATH entry \"\\\\tools\" (\\tools\\p.exe) is not started"},
      {"drive-relative entry refused",
       {"C:\\cwd\\tools\\p.exe"},
       {{"path", "C:tools"}},
       "program \"p\" found through the relative PATH entry \"C:tools\" (C:tools\\p.exe) is not started"},
      {"current folder through a relative entry refused",
       {"C:\\cwd\\p.exe"},
       {{"path", "."}},
       "program \"p\" found through the relative PATH entry \".\" (p.exe) is not started"},
      {"relative entry without a match passed over", {"C:\\a\\p.exe"}, {{"path", "bin;C:\\a"}}, "C:\\a\\p.exe"},
      {"empty entries skipped",
       {"C:\\cwd\\p.exe", "C:\\a\\p.exe"},
       {{"path", ";;C:\\a;"}, {"nodefaultcurrentdirectoryinexepath", "1"}},
       "C:\\a\\p.exe"},
      {"quoted entry",
       {"C:\\Program Files\\x\\p.exe"},
       {{"path", "\"C:\\Program Files\\x\";C:\\a"}},
       "C:\\Program Files\\x\\p.exe"},
      {"quoted ; belongs to the folder",
       {"C:\\odd;dir\\p.exe"},
       {{"path", "C:\\a;\"C:\\odd;dir\""}},
       "C:\\odd;dir\\p.exe"},
      {"entry cleaned", {"C:\\a\\p.exe"}, {{"path", "C:/x/../a//"}}, "C:\\a\\p.exe"},
      {"network share",
       {"\\\\server\\share\\bin\\p.exe"},
       {{"path", "\\\\server\\share\\bin"}},
       "\\\\server\\share\\bin\\p.exe"},
      {"empty name", {}, {{"path", "C:\\a"}}, "\"\" is not a bare program name", ""},
      {"name with a folder", {"C:\\a\\b\\p.exe"}, {{"path", "C:\\a"}}, "\"b\\\\p\" is not a bare program name", "b\\p"},
      {"name with a slash", {"C:\\a\\b\\p.exe"}, {{"path", "C:\\a"}}, "\"b/p\" is not a bare program name", "b/p"},
      {"name with a drive", {"C:\\a\\p.exe"}, {{"path", "C:\\a"}}, "\"C:p\" is not a bare program name", "C:p"},
      {"name ..", {"C:\\a\\p.exe"}, {{"path", "C:\\a"}}, "\"..\" is not a bare program name", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each row keeps rows independent; `currentDir` is left at its default, C:\cwd.
    FakeSystem fake{c.files, c.env};
    auto found = findProgram(c.name, fake.get());
    // Path and error text share one comparison, so an unexpected error shows its message in the
    // failure.
    EXPECT_EQ(found ? *found : found.error().message(), c.expected);
  }
}

TEST(ProgramLookupTest, UnknownCurrentFolderIsStillRefused) {
  // Without a known current folder its matches are relative names, refused all the same.
  FakeSystem fake{{"p.exe", "C:\\a\\p.exe"}, {{"path", "C:\\a"}}, ""};
  // "p.com" is tried first and is missing, then "p.exe" matches by its relative key. C:\a\p.exe
  // from PATH is a different file, which triggers the refusal.
  auto found = findProgram("p", fake.get());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(),
            "program \"p\" in the current folder (p.exe) is not started: PATH does not lead to it");
}

// Checks the real function that supplies `currentDir` to the lookup. The comparison is by file,
// not by text, because "." and the full path are spelled differently.
TEST(ProgramLookupTest, CurrentDirectory) {
  std::string dir = currentDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(sameFile(dir, "."));
}

#ifdef _WIN32
// The real system: folders in a temporary folder, PATH and the current folder of this process.
class RealProgramLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable is saved as nullopt, distinct from an empty one. The difference matters
    // for NoDefaultCurrentDirectoryInExePath, which counts as set even when empty.
    for (const char* name : {"PATH", "PATHEXT", "NoDefaultCurrentDirectoryInExePath"}) saved_[name] = getEnv(name);
    cwd_ = currentDirectory();
  }
  // Runs after a failed assertion in the test body too, so later tests get the original
  // environment and folder back.
  void TearDown() override {
    for (const auto& [name, value] : saved_) test::setEnv(name, value);
    setCurrentDirectory(cwd_);
  }
  static bool setCurrentDirectory(const std::string& dir) {
    // The converted string is a temporary that lives until the call returns. The cast is valid
    // because wchar_t is 16 bits wide on Windows.
    return SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(utf8ToUtf16(dir).c_str()));
  }
  std::map<std::string, std::optional<std::string>> saved_;
  std::string cwd_;
  test::TempDir tmp_;  // removed after TearDown has left it
};

// Takes the same two files through four settings: current folder elsewhere, current folder holding
// a copy, that search switched off, and PATH leading to the copy first.
TEST_F(RealProgramLookupTest, FindsThroughPathAndRefusesTheCurrentFolder) {
  const test::TempDir& tmp = tmp_;
  // A non-ASCII name and an apostrophe check that such folder names survive the way through PATH
  // and the file system calls.
  const std::string folder = tmp / "文件夹", here = tmp / "here's";
  ASSERT_TRUE(makeDirs(folder + "\\tool.exe"));  // a folder of that name is no match
  ASSERT_TRUE(makeDirs(tmp / "bin"));
  ASSERT_TRUE(makeDirs(here));
  test::writeText(tmp / "bin\\tool.exe", "x");
  test::writeText(here + "\\tool.exe", "x");
  test::setEnv("PATHEXT", std::nullopt);
  test::setEnv("NoDefaultCurrentDirectoryInExePath", std::nullopt);
  // The first entry holds only a folder called tool.exe, so the search must go on to the second.
  // That one is written with forward slashes and a trailing one, yet the result is expected in
  // cleaned form.
  test::setEnv("PATH", folder + ";" + tmp.path() + "/bin/");
  EXPECT_EQ(findProgram("tool").value_or("(none)"), tmp / "bin\\tool.exe");

  // PATH still leads to bin\tool.exe, so from here on the copy in the current folder is a
  // different file and must cause an error.
  ASSERT_TRUE(setCurrentDirectory(here));
  auto refused = findProgram("tool");
  ASSERT_FALSE(refused);
  // Only a fragment is compared, as the full message contains the temporary folder's path.
  EXPECT_NE(refused.error().message().find("current folder"), std::string::npos) << refused.error().message();

  test::setEnv("NoDefaultCurrentDirectoryInExePath", "");
  EXPECT_EQ(findProgram("tool").value_or("(none)"), tmp / "bin\\tool.exe");

  test::setEnv("NoDefaultCurrentDirectoryInExePath", std::nullopt);
  // Now the first match through PATH is the very file in the current folder, so it is accepted;
  // bin comes second and is not reached.
  test::setEnv("PATH", here + ";" + tmp.path() + "\\bin");
  EXPECT_EQ(findProgram("tool").value_or("(none)"), here + "\\tool.exe");
}
#endif

}  // namespace
}  // namespace vh::platform
