/*
 * Tests the shortcut code at three levels. The script tests compare generated text with text
 * written out by hand. The CreateShortcutsTest cases pass in a Recorder's system, which starts no
 * process, and check the recorded start through onlyScript and expectedScript. On Windows,
 * RealShortcutsTest calls the public overload with a fake powershell.exe first on PATH and
 * compares the arguments that program wrote to a file, which covers command-line quoting and
 * waiting as well.
 */
#include "shortcuts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/path.h"
#include "platform/platform.h"
#include "tests/support/testutil.h"

namespace vh::installer {
namespace {

// The script with the five values already prepared, written out independently of the code.
std::string expectedScript(std::string_view desktop, std::string_view startMenu, std::string_view target,
                           std::string_view folder, std::string_view icon) {
  // The values go in exactly as passed, so callers supply paths whose quotation marks are already
  // doubled.
  std::string s = "\n$ws = New-Object -ComObject WScript.Shell\n$dirs = @()\n";
  s += "if (" + std::string(desktop) + ") { $dirs += [Environment]::GetFolderPath('Desktop') }\n";
  s += "if (" + std::string(startMenu) +
       ") { $dirs += (Join-Path ([Environment]::GetFolderPath('StartMenu')) 'Programs') }\n";
  s += "foreach ($dir in $dirs) {\n  if ($dir -and (Test-Path $dir)) {\n";
  // The shortcut's name is spelled as UTF-8 bytes instead of taken from install::shortcutFileName,
  // so a change to that constant makes these tests fail.
  s += "    $lnk = $ws.CreateShortcut((Join-Path $dir '\xE5\xB2\x9A\xE7\x9F\xB3\xE5\x89\x8D\xE5\x93\xA8 "
       "VANTERHOLME.lnk'))\n";
  s += "    $lnk.TargetPath = '" + std::string(target) + "'\n";
  s += "    $lnk.WorkingDirectory = '" + std::string(folder) + "'\n";
  s += "    $lnk.IconLocation = '" + std::string(icon) + ",0'\n";
  s += "    $lnk.Save()\n  }\n}\n";
  return s;
}

TEST(ShortcutScriptTest, WholeText) {
  // The raw string opens with a line break right after its parenthesis, which matches the line
  // feed the script starts with. The apostrophe in the folder has to come out doubled in the
  // target, the working directory and the icon.
  EXPECT_EQ(shortcutScript("C:\\Users\\O'Brien\\Games", true, false, "C:\\Users\\O'Brien\\Games\\VANTERHOLME.exe",
                           "C:\\Users\\O'Brien\\Games\\vanterholme.ico"),
            R"(
$ws = New-Object -ComObject WScript.Shell
$dirs = @()
if ($true) { $dirs += [Environment]::GetFolderPath('Desktop') }
if ($false) { $dirs += (Join-Path ([Environment]::GetFolderPath('StartMenu')) 'Programs') }
foreach ($dir in $dirs) {
  if ($dir -and (Test-Path $dir)) {
    $lnk = $ws.CreateShortcut((Join-Path $dir '岚石前哨 VANTERHOLME.lnk'))
    $lnk.TargetPath = 'C:\Users\O''Brien\Games\VANTERHOLME.exe'
    $lnk.WorkingDirectory = 'C:\Users\O''Brien\Games'
    $lnk.IconLocation = 'C:\Users\O''Brien\Games\vanterholme.ico,0'
    $lnk.Save()
  }
}
)");
}

TEST(ShortcutScriptTest, DoubleSingleQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain C:\\a b", "plain C:\\a b"},
      {"'", "''"},
      {"''", "''''"},
      {"\u2018a\u2019 \u201Ab\u201B", "\u2018\u2018a\u2019\u2019 \u201A\u201Ab\u201B\u201B"},
      // Look-alikes stay: double quotation marks, the backtick, primes, and the neighbours
      // U+2017 and U+201C of the range.
      {"\"`\u2032\u2033\u2017\u201C\u201D\u201E\u201F", "\"`\u2032\u2033\u2017\u201C\u201D\u201E\u201F"},
      {"\u5C9A\u77F3'\u524D\u54E8", "\u5C9A\u77F3''\u524D\u54E8"},
      // Cut or ill-formed UTF-8 passes through untouched.
      {"a\xE2\x80", "a\xE2\x80"},
      {"\xE2\xE2\x80\x99", "\xE2\xE2\x80\x99\xE2\x80\x99"},
  };
  // In the last case the first E2 is followed by another E2, so it is copied alone; the match then
  // starts at index 1 and doubles the three bytes E2 80 99.
  for (const auto& [in, out] : cases) EXPECT_EQ(doubleSingleQuotes(in), out) << in;
}

// Records what createShortcuts asks of the system.
struct Recorder {
  // Separate from starts, so a test can tell that the lookup was made although no process
  // followed.
  int lookups = 0;
  std::vector<platform::ProcessStart> starts;
  // What the lookup returns; a test can replace it with an error before calling createShortcuts.
  Result<std::string> found = std::string("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");

  // The lambdas capture this, so the Recorder must outlive the ShortcutSystem it hands out.
  ShortcutSystem system() {
    return {
        .findPowerShell = [this]() -> Result<std::string> {
          ++lookups;
          return found;
        },
        .runProcess = [this](const platform::ProcessStart& start) -> Result<int> {
          starts.push_back(start);
          return fail("start failed");  // ignored like any other outcome
        },
    };
  }
};

// The one start, checked field by field; returns its script.
std::string onlyScript(const Recorder& recorder) {
  // The fatal ASSERT macros need a function returning void, so each size is expected first and
  // then tested again, to return before front() or args[4] reads past the end.
  EXPECT_EQ(recorder.starts.size(), 1u);
  if (recorder.starts.size() != 1) return {};
  const auto& start = recorder.starts.front();
  EXPECT_EQ(start.program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(start.args.size(), 5u);
  if (start.args.size() != 5) return {};
  EXPECT_EQ(std::vector<std::string>(start.args.begin(), start.args.begin() + 4),
            (std::vector<std::string>{"-NoProfile", "-WindowStyle", "Hidden", "-Command"}));
  EXPECT_TRUE(start.hideWindow);
  // The process gets no working directory of its own; the install folder appears only inside the
  // script.
  EXPECT_EQ(start.workingDir, "");
  return start.args[4];
}

TEST(CreateShortcutsTest, ScriptForFolders) {
  // None of these folders exists, so the target is the launcher and the icon the target.
  struct Case {
    std::string folder;
    // The two flags vary between the cases, so each of them is also seen off while the other is
    // on.
    bool desktop, startMenu;
    std::string target, workingDir;  // as they appear in the script
  };
  // The paths show what changes on the way into the script. For D:/Games/VANTERHOLME/ the joined
  // target comes out with backslashes and no doubled separator, while the working directory keeps
  // the slashes as given. Double quotation marks and backticks stay single, since they mean
  // nothing inside a single-quoted PowerShell string.
  const Case cases[] = {
      {"C:\\Users\\O'Brien\\Games", true, true, "C:\\Users\\O''Brien\\Games\\VANTERHOLME_Launcher.exe",
       "C:\\Users\\O''Brien\\Games"},
      {"D:\\\u2018q\u2019 \u201Aw\u201B", true, false,
       "D:\\\u2018\u2018q\u2019\u2019 \u201A\u201Aw\u201B\u201B\\VANTERHOLME_Launcher.exe",
       "D:\\\u2018\u2018q\u2019\u2019 \u201A\u201Aw\u201B\u201B"},
      {"C:\\\u6E38\u620F \u76EE\u5F55\\\u5C9A\u77F3\u524D\u54E8", false, true,
       "C:\\\u6E38\u620F \u76EE\u5F55\\\u5C9A\u77F3\u524D\u54E8\\VANTERHOLME_Launcher.exe",
       "C:\\\u6E38\u620F \u76EE\u5F55\\\u5C9A\u77F3\u524D\u54E8"},
      {"D:/Games/VANTERHOLME/", true, true, "D:\\Games\\VANTERHOLME\\VANTERHOLME_Launcher.exe",
       "D:/Games/VANTERHOLME/"},
      {"C:\\Program Files\\\"x\" `y`\\", true, true, "C:\\Program Files\\\"x\" `y`\\VANTERHOLME_Launcher.exe",
       "C:\\Program Files\\\"x\" `y`\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Recorder recorder;
    createShortcuts(c.folder, c.desktop, c.startMenu, recorder.system());
    // The target is passed twice because the icon falls back to it when no icon file exists.
    EXPECT_EQ(onlyScript(recorder), expectedScript(c.desktop ? "$true" : "$false", c.startMenu ? "$true" : "$false",
                                                   c.target, c.workingDir, c.target));
  }
}

TEST(CreateShortcutsTest, TargetAndIconFollowTheFolder) {
  struct Case {
    const char* what;
    // The two lists differ only in how the entry is made, as a file or as a folder, because the
    // code under test asks only whether the name exists.
    std::vector<std::string> files, folders;  // made in the install folder
    const char* target;
    const char* icon;  // nullptr: the target
  };
  const Case cases[] = {
      {"everything installed",
       {"VANTERHOLME.exe", "VANTERHOLME_Launcher.exe", "vanterholme.ico"},
       {},
       "VANTERHOLME.exe",
       "vanterholme.ico"},
      {"no game", {"VANTERHOLME_Launcher.exe", "vanterholme.ico"}, {}, "VANTERHOLME_Launcher.exe", "vanterholme.ico"},
      {"nothing at all", {}, {}, "VANTERHOLME_Launcher.exe", nullptr},
      {"no icon", {"VANTERHOLME.exe"}, {}, "VANTERHOLME.exe", nullptr},
      {"folders count as present", {}, {"VANTERHOLME.exe", "vanterholme.ico"}, "VANTERHOLME.exe", "vanterholme.ico"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    for (const auto& file : c.files) test::writeText(tmp / file, "x");
    for (const auto& folder : c.folders) ASSERT_TRUE(platform::makeDirs(tmp / folder));
    Recorder recorder;
    createShortcuts(tmp.path(), false, true, recorder.system());
    std::string target = joinPath({tmp.path(), c.target});
    std::string icon = c.icon ? joinPath({tmp.path(), c.icon}) : target;
    // The temporary path is expected unchanged, which holds only while it contains no single
    // quotation mark.
    EXPECT_EQ(onlyScript(recorder), expectedScript("$false", "$true", target, tmp.path(), icon));
  }
}

TEST(CreateShortcutsTest, NothingWantedStartsNothing) {
  Recorder recorder;
  createShortcuts("C:\\x", false, false, recorder.system());
  // No lookup at all shows that the return comes before the system is asked, not merely before the
  // start.
  EXPECT_EQ(recorder.lookups, 0);
  EXPECT_TRUE(recorder.starts.empty());
}

TEST(CreateShortcutsTest, NoPowerShellStartsNothing) {
  Recorder recorder;
  recorder.found = fail("program \"powershell\" not found in PATH");
  createShortcuts("C:\\x", true, true, recorder.system());
  // One lookup shows that the call got as far as asking for PowerShell and stopped because of the
  // error.
  EXPECT_EQ(recorder.lookups, 1);
  EXPECT_TRUE(recorder.starts.empty());
}

#ifdef _WIN32
// The real thing under Windows (or Wine): the stand-in powershell.exe first on PATH records
// the arguments it received, decoded from its own UTF-16 command line.
class RealShortcutsTest : public ::testing::Test {
 protected:
  // The old values are saved before the first change, so TearDown can put them back. The folder
  // name holds both a plain and a curly apostrophe, to send both through the real command line.
  // Only the game file is created, so the expected target is VANTERHOLME.exe and the icon is the
  // same path.
  void SetUp() override {
    for (const char* name : {"PATH", "VH_FAKE_POWERSHELL_RECORD", "VH_FAKE_POWERSHELL_WAIT"}) {
      saved_.emplace_back(name, platform::getEnv(name));
    }
    test::setEnv("PATH", std::string(VH_FAKE_POWERSHELL_DIR) + ";" + platform::getEnv("PATH").value_or(""));
    test::setEnv("VH_FAKE_POWERSHELL_RECORD", record_);
    folder_ = tmp_ / "\u5C9A\u77F3 O'Brien\u2019s";
    ASSERT_TRUE(platform::makeDirs(folder_));
    test::writeText(folder_ + "\\VANTERHOLME.exe", "game");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) test::setEnv(name, value);
  }

  // One record as the stand-in writes it.
  static std::string record(const std::vector<std::string>& args) {
    // Each argument ends with a NUL, and one more NUL and a line feed close the record: "a" and
    // "b" give a, NUL, b, NUL, NUL, line feed. A line feed alone could not mark the end, as the
    // script contains many.
    std::string out;
    for (const auto& arg : args) out += arg + '\0';
    return out + '\0' + '\n';
  }
  std::string script(bool desktop, bool startMenu) const {
    std::string target = joinPath({folder_, "VANTERHOLME.exe"});
    return shortcutScript(folder_, desktop, startMenu, target, target);
  }

  // Must stay declared before record_, whose initializer uses it; members are initialized in order
  // of declaration.
  test::TempDir tmp_;
  std::string record_ = tmp_ / "record.bin";
  std::string folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RealShortcutsTest, PowerShellReceivesTheScriptIntact) {
  createShortcuts(folder_, true, true);
  std::string expected = record({"-NoProfile", "-WindowStyle", "Hidden", "-Command", script(true, true)});
  // Makes sure the script really contains both doubled apostrophes, so the comparison below cannot
  // pass on a path without them.
  ASSERT_NE(script(true, true).find("O''Brien\u2019\u2019s"), std::string::npos);
  EXPECT_EQ(test::readText(record_), expected);

  // A second call appends a second record; with nothing wanted, nothing is started.
  createShortcuts(folder_, false, true);
  expected += record({"-NoProfile", "-WindowStyle", "Hidden", "-Command", script(false, true)});
  // Adds nothing to expected, so a process started here would show up as an extra record.
  createShortcuts(folder_, false, false);
  EXPECT_EQ(test::readText(record_), expected);
}

TEST_F(RealShortcutsTest, CallerWaitsForPowerShell) {
  // The stand-in holds until the release file appears: the call must still be running.
  const std::string release = tmp_ / "release";
  test::setEnv("VH_FAKE_POWERSHELL_WAIT", release);
  // Written by the worker and read by the test thread while both run, hence atomic.
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    createShortcuts(folder_, true, false);
    returned = true;
  });
  // An EXPECT and not an ASSERT: leaving the test here would destroy a thread that is still
  // joinable, which terminates the program.
  EXPECT_TRUE(test::waitFor([&] { return test::exists(record_); })) << "the stand-in never ran";
  EXPECT_FALSE(returned);
  // Has to come before the join, which would otherwise wait for a call that is itself waiting for
  // this file.
  test::writeText(release, "");
  worker.join();
  EXPECT_TRUE(returned);
}
#endif

}  // namespace
}  // namespace vh::installer
