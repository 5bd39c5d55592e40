/*
 * Checks a command-line option set from the outside: define options bound to variables, parse an
 * argument list, then compare the outcome, the variables, the leftover arguments and the exact
 * error or usage text. Defining an option writes its default into the bound variable and parsing
 * writes there again, so a variable has to live as long as the set still parses. Several tests
 * share a two-option fixture, which the table loops build anew for every row so that no value
 * carries over.
 */
#include "core/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vh {
namespace {

using Args = std::vector<std::string>;
using Outcome = OptionSet::Outcome;

constexpr const char* kProgram = "C:\\Users\\u\\Downloads\\vanterholme_installer.exe";
// The expected text lists -dir before -silent because the listing is sorted by name. Neither
// default is mentioned: an empty string and false add no "(default ...)" note.
constexpr const char* kInstallerUsage =
    "Usage of C:\\Users\\u\\Downloads\\vanterholme_installer.exe:\n"
    "  -dir string\n"
    "    \tTarget install directory\n"
    "  -silent\n"
    "    \tSilent unattended install\n";

// The installer's two options, defined in the opposite of name order.
struct Installer {
  // Both start values differ from the defaults given in the constructor, so a definition that
  // failed to write its default would show.
  std::string dir = "unset";
  bool silent = true;
  // The set keeps the addresses of dir and silent and writes through them when parsing, so it must
  // be used together with the object it was built in.
  OptionSet options{kProgram};
  Installer() {
    options.addBool("silent", &silent, false, "Silent unattended install");
    options.addString("dir", &dir, "", "Target install directory");
  }
};

TEST(OptionSet, DefinitionSetsTheDefaults) {
  Installer in;
  EXPECT_EQ(in.dir, "");
  EXPECT_FALSE(in.silent);
}

TEST(OptionSet, InstallerUsageListing) { EXPECT_EQ(Installer().options.usage(), kInstallerUsage); }

// A text default is printed quoted and escaped: each backslash is doubled and inner quotes get a
// backslash, while the Chinese characters stay readable. The definitions are out of name order
// here too.
TEST(OptionSet, UsageListingDefaultsAndSorting) {
  std::string gameExe, manifest, targetDir;
  bool checkOnly = false;
  OptionSet options("Z:\\g\\VANTERHOLME_Launcher.exe");
  options.addString("target-dir", &targetDir, "C:\\Games\\岚石 \"X\"", "Install directory");
  options.addString("manifest", &manifest, "https://h/api/v1/updates/manifest.json", "Manifest URL");
  options.addBool("check-only", &checkOnly, false, "Only check for update without modifying files");
  options.addString("game-exe", &gameExe, "VANTERHOLME.exe", "Game executable to launch after updating");
  EXPECT_EQ(options.usage(),
            "Usage of Z:\\g\\VANTERHOLME_Launcher.exe:\n"
            "  -check-only\n"
            "    \tOnly check for update without modifying files\n"
            "  -game-exe string\n"
            "    \tGame executable to launch after updating (default \"VANTERHOLME.exe\")\n"
            "  -manifest string\n"
            "    \tManifest URL (default \"https://h/api/v1/updates/manifest.json\")\n"
            "  -target-dir string\n"
            "    \tInstall directory (default \"C:\\\\Games\\\\岚石 \\\"X\\\"\")\n");
}

// Covers the layout's special cases. A word in backquotes replaces "string" as the value name and
// loses its quotes in the text, a line break in the text is indented like the first line, and a
// true default is shown without quotes. Only the one-letter switch has its text on the same line;
// the one-letter text option has a value name after it and so uses two lines.
TEST(OptionSet, UsageListingNuances) {
  bool verbose = false, on = false;
  std::string input, empty;
  OptionSet options("");
  options.addBool("v", &verbose, false, "one-letter switch");
  options.addBool("on", &on, true, "default on");
  options.addString("in", &input, "", "read `file`\nsecond line");
  options.addString("x", &empty, "", "one-letter text");
  EXPECT_EQ(options.usage(),
            "Usage of :\n"
            "  -in file\n"
            "    \tread file\n"
            "    \tsecond line\n"
            "  -on\n"
            "    \tdefault on (default true)\n"
            "  -v\tone-letter switch\n"
            "  -x string\n"
            "    \tone-letter text\n");
}

// A row that doesn't set an option expects the fixture's default for it, "" or false.
struct ParseCase {
  Args args;
  std::string dir;
  bool silent;
  Args remaining;
};

// Parsing ends at the first argument that is not an option, and everything from there on is left
// over, even text that looks like an option. A lone "-" ends it and stays in the leftovers; "--"
// ends it and is consumed, so {"-silent", "--", "--"} leaves a single "--".
TEST(OptionSet, ParsesOptions) {
  const ParseCase cases[] = {
      {{}, "", false, {}},
      {{"-silent"}, "", true, {}},
      {{"--silent"}, "", true, {}},
      {{"-silent=true"}, "", true, {}},
      {{"-silent=false"}, "", false, {}},
      {{"-silent", "-silent=false"}, "", false, {}},
      {{"-dir", "D:\\Games\\X"}, "D:\\Games\\X", false, {}},
      {{"-dir=D:\\Games\\X"}, "D:\\Games\\X", false, {}},
      {{"--dir", "rel\\x"}, "rel\\x", false, {}},
      {{"--dir=a=b"}, "a=b", false, {}},
      {{"-dir="}, "", false, {}},
      {{"-dir", ""}, "", false, {}},
      {{"-dir", "-silent"}, "-silent", false, {}},   // a text option takes the next argument as is
      {{"-dir", "a", "-dir", "b"}, "b", false, {}},  // the last wins
      {{"-silent", "false"}, "", true, {"false"}},   // a switch never takes the next argument
      {{"extra", "-silent"}, "", false, {"extra", "-silent"}},
      {{"-silent", "extra", "-dir", "x"}, "", true, {"extra", "-dir", "x"}},
      {{"-", "-silent"}, "", false, {"-", "-silent"}},
      {{"--", "-silent"}, "", false, {"-silent"}},
      {{"-silent", "--", "--"}, "", true, {"--"}},
      {{"", "-silent"}, "", false, {"", "-silent"}},
  };
  for (const auto& c : cases) {
    Installer in;
    // Adds the row's arguments to the message of a failing check, as the checks below name only
    // the values.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_EQ(in.options.parse(c.args), Outcome::ok) << in.options.errorText();
    EXPECT_EQ(in.dir, c.dir);
    EXPECT_EQ(in.silent, c.silent);
    EXPECT_EQ(in.options.remaining(), c.remaining);
  }
}

TEST(OptionSet, BooleanSpellings) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    Installer in;
    EXPECT_EQ(in.options.parse({std::string("-silent=") + yes}), Outcome::ok);
    EXPECT_TRUE(in.silent) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    Installer in;
    // The plain -silent first turns the switch on. Without it the default false would satisfy the
    // check even if the spelling had been ignored.
    EXPECT_EQ(in.options.parse({"-silent", std::string("-silent=") + no}), Outcome::ok);
    EXPECT_FALSE(in.silent) << no;
  }
}

// Unknown options and missing values are reported with one dash however many were typed, and names
// are case-sensitive. A rejected boolean is quoted with escapes, so the byte 0xff and the line
// break appear as \xff\n on one line. Bad syntax, meaning three dashes or an empty name, repeats
// the argument as typed.
TEST(OptionSet, ErrorLineThenUsage) {
  const std::pair<Args, std::string> cases[] = {
      {{"-verbose"}, "flag provided but not defined: -verbose"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose"},
      {{"-Dir", "x"}, "flag provided but not defined: -Dir"},
      {{"-silent", "-nope"}, "flag provided but not defined: -nope"},
      {{"-dir"}, "flag needs an argument: -dir"},
      {{"-silent", "--dir"}, "flag needs an argument: -dir"},
      {{"-silent=x"}, "invalid boolean value \"x\" for -silent: parse error"},
      {{"-silent=yes"}, "invalid boolean value \"yes\" for -silent: parse error"},
      {{"-silent="}, "invalid boolean value \"\" for -silent: parse error"},
      {{"-silent=\xff\n"}, "invalid boolean value \"\\xff\\n\" for -silent: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-="}, "bad flag syntax: -="},
  };
  for (const auto& [args, line] : cases) {
    Installer in;
    EXPECT_EQ(in.options.parse(args), Outcome::error) << line;
    EXPECT_EQ(in.options.errorText(), line + "\n" + kInstallerUsage);
  }
}

TEST(OptionSet, HelpUnlessDefined) {
  // In the last row parsing ends at -h, so the undefined -nope after it is not reported.
  const Args cases[] = {{"-h"}, {"-help"}, {"--help"}, {"-h=1"}, {"-silent", "-h", "-nope"}};
  for (const Args& args : cases) {
    Installer in;
    EXPECT_EQ(in.options.parse(args), Outcome::help) << ::testing::PrintToString(args);
    EXPECT_EQ(in.options.errorText(), "");
  }
  // Defining h takes over that one name only: -h now sets the variable, and -help still asks for
  // help.
  bool h = false;
  OptionSet options("p");
  options.addBool("h", &h, false, "defined here");
  EXPECT_EQ(options.parse({"-h"}), Outcome::ok);
  EXPECT_TRUE(h);
  EXPECT_EQ(options.parse({"-help"}), Outcome::help);
}

// The order matters: the failed parse leaves an error text for the second one to clear, and the
// second leaves two arguments for the empty third one to clear.
TEST(OptionSet, ParsingAgainStartsAfresh) {
  Installer in;
  ASSERT_EQ(in.options.parse({"-nope"}), Outcome::error);
  ASSERT_EQ(in.options.parse({"x", "y"}), Outcome::ok);
  EXPECT_EQ(in.options.errorText(), "");
  EXPECT_EQ(in.options.remaining(), (Args{"x", "y"}));
  ASSERT_EQ(in.options.parse({}), Outcome::ok);
  EXPECT_TRUE(in.options.remaining().empty());
}

TEST(OptionSet, RepeatedListOption) {
  struct Case {
    Args args;
    Args want;
  };
  const Case cases[] = {
      {{}, {"d1", "d2"}},                                           // the defaults stay
      {{"-base", "a"}, {"a"}},                                      // the first value replaces them
      {{"-base", "a", "--base=b", "-base", "a"}, {"a", "b", "a"}},  // command-line order, repeats kept
      {{"-base", "", "x"}, {""}},                                   // an empty value is a value
  };
  for (const Case& c : cases) {
    // The old content must be gone once the option is defined, before any parsing.
    std::vector<std::string> bases = {"stale"};
    std::string src;
    OptionSet options("p");
    options.addList("base", &bases, {"d1", "d2"}, "Earlier release (repeatable)");
    options.addString("src", &src, "", "Folder");
    EXPECT_EQ(bases, (Args{"d1", "d2"}));
    ASSERT_EQ(options.parse(c.args), Outcome::ok);
    EXPECT_EQ(bases, c.want);
    // A second parse starts the list afresh rather than appending to the first one's values.
    ASSERT_EQ(options.parse(c.args), Outcome::ok);
    // For the third row, appending would give six elements instead of three; for the first, the
    // defaults must survive both parses.
    EXPECT_EQ(bases, c.want);
  }
  // An empty default list adds no note to the usage, and the option is listed like a text option.
  std::vector<std::string> none;
  OptionSet options("p");
  options.addList("base", &none, {}, "Earlier release (repeatable)");
  EXPECT_EQ(options.usage(), "Usage of p:\n  -base string\n    \tEarlier release (repeatable)\n");
  ASSERT_EQ(options.parse({"-base"}), Outcome::error);
  EXPECT_EQ(options.errorText(), "flag needs an argument: -base\n" + options.usage());
}

}  // namespace
}  // namespace vh
