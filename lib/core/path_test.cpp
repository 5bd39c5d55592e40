/*
 * Checks the textual path rules against tables of inputs and expected results; nothing is looked
 * up on disk, so the paths need not exist. Cleaning comes first because joining and taking a
 * parent both end in it, and the containment check compares text that is already in that form. One
 * containment table passes cleaned text straight in, the other goes through joining and cleaning
 * first, as for an archive entry. Rows use EXPECT, so one failing row doesn't hide the others.
 */
#include "core/path.h"

#include <gtest/gtest.h>

#include <string>

namespace vh {
namespace {

struct TextCase {
  const char* input;
  const char* want;
};

// Two rows worth tracing: in "a\..\b\..\..\..\c" the first two ".." cancel a and b, the other two
// have nothing left to remove and stay, giving "..\..\c". In "\\server\share\a\..\..\.." the first
// removes a and the rest are dropped at the share's root, which keeps its trailing backslash.
TEST(CleanPath, Table) {
  const TextCase cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a", "a"},
      {"a/b", "a\\b"},
      {"a//b\\\\c", "a\\b\\c"},
      {"a\\.\\b\\.", "a\\b"},
      {"a\\b\\..", "a"},
      {"a\\..", "."},
      {"a/", "a"},
      {"a\\..\\..\\x", "..\\x"},  // leading ".." of a relative path stays
      {"..\\..\\x", "..\\..\\x"},
      {"a\\..\\b\\..\\..\\..\\c", "..\\..\\c"},
      {"..\\a\\..", ".."},
      {"\\", "\\"},
      {"/", "\\"},
      {"\\..\\a", "\\a"},  // ".." directly after a root goes
      {"\\a\\..\\..\\b\\", "\\b"},
      {"C:", "C:."},
      {"C:.", "C:."},
      {"C:x\\..", "C:."},
      {"C:..\\x", "C:..\\x"},
      {"C:a/b", "C:a\\b"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\..", "C:\\"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C://x//", "C:\\x"},
      {"C:/Games/VANTERHOLME/", "C:\\Games\\VANTERHOLME"},
      {"c:\\Program Files\\A", "c:\\Program Files\\A"},  // letter case is never changed
      {"1:\\x", "1:\\x"},                                // not a drive letter
      {"ab:c", "ab:c"},
      {"a\\..\\c:x", ".\\c:x"},  // must not become the drive-relative c:x
      {"./c:", ".\\c:"},
      {"岚石前哨/VANTERHOLME/./x.txt", "岚石前哨\\VANTERHOLME\\x.txt"},
      // UNC and device paths: the leading pair stays, repeats after it collapse, and ".."
      // cannot climb above the share.
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"//server/share/x/", "\\\\server\\share\\x"},
      {"\\\\server\\\\share\\\\x", "\\\\server\\share\\x"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"\\\\server\\share\\a\\..\\..\\..", "\\\\server\\share\\"},
      {"\\\\server", "\\\\server"},
      {"\\\\server\\", "\\\\server"},
      {"\\\\", "\\\\"},
      {"\\\\\\\\", "\\\\"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"\\\\.\\C:\\..", "\\\\.\\C:\\"},
      {"\\\\.\\pipe\\name", "\\\\.\\pipe\\name"},
      {"\\\\?\\UNC\\srv\\share\\..\\x", "\\\\?\\UNC\\srv\\share\\x"},
      {"\\\\?\\unc\\srv\\\\share\\..", "\\\\?\\unc\\srv\\share\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.input), c.want) << "input: " << c.input;
    // A cleaned path must come through a second cleaning unchanged, since callers may clean text
    // that joining has cleaned already. The ".\c:x" row needs this most: cleaning removes the "."
    // element and has to put the ".\" back each time.
    EXPECT_EQ(cleanPath(c.want), c.want) << "cleaning again: " << c.want;
  }
}

TEST(JoinPath, SkipsEmptyElementsAndCleans) {
  // With nothing to join the result stays empty and does not become ".", which is what cleaning an
  // empty path gives.
  EXPECT_EQ(joinPath({}), "");
  EXPECT_EQ(joinPath({"", ""}), "");
  EXPECT_EQ(joinPath({"a", "b"}), "a\\b");
  EXPECT_EQ(joinPath({"", "a", "", "b", ""}), "a\\b");
  // A skipped first element leaves no separator behind, so the result is relative and not
  // "\AppData\Local".
  EXPECT_EQ(joinPath({"", "AppData", "Local"}), "AppData\\Local");
  EXPECT_EQ(joinPath({"C:\\Users\\u\\AppData\\Local\\", "Programs", "VANTERHOLME"}),
            "C:\\Users\\u\\AppData\\Local\\Programs\\VANTERHOLME");
  EXPECT_EQ(joinPath({"C:\\Games\\VANTERHOLME", "bin\\Game.exe"}), "C:\\Games\\VANTERHOLME\\bin\\Game.exe");
  // The separator added by the join and the one the element brings collapse in cleaning.
  EXPECT_EQ(joinPath({"C:\\Games\\VANTERHOLME", "\\Game.exe"}), "C:\\Games\\VANTERHOLME\\Game.exe");
  EXPECT_EQ(joinPath({"C:/Games/VANTERHOLME/", "a/../x.txt"}), "C:\\Games\\VANTERHOLME\\x.txt");
  // Climbing out and into a sibling that differs only in case keeps the case as given, which the
  // byte-for-byte containment check then treats as another folder.
  EXPECT_EQ(joinPath({"C:\\Games\\VANTERHOLME", "../vanterholme/x.txt"}), "C:\\Games\\vanterholme\\x.txt");
  EXPECT_EQ(joinPath({"a", "."}), "a");
  EXPECT_EQ(joinPath({".", "x"}), "x");
}

TEST(JoinPath, NeverMakesAUncPathOrLeavesTheDrivesFolder) {
  EXPECT_EQ(joinPath({"\\", "x"}), "\\x");
  // The first element already ends in a separator, so the second loses both of its leading ones;
  // otherwise the result would start with a pair and name a share.
  EXPECT_EQ(joinPath({"/", "\\\\server\\share"}), "\\server\\share");
  // Here the leading pair is not stripped by the join. It ends up in the middle of the text, where
  // cleaning reduces the three separators to one.
  EXPECT_EQ(joinPath({"a", "\\\\server\\share"}), "a\\server\\share");
  EXPECT_EQ(joinPath({"C:\\", "\\x"}), "C:\\x");
  // The pair comes from the first element itself, so the result is meant to be a UNC path and the
  // share name completes its volume.
  EXPECT_EQ(joinPath({"\\\\server", "share", "x"}), "\\\\server\\share\\x");
  EXPECT_EQ(joinPath({"", "\\\\server\\share"}), "\\\\server\\share");
  // "C:" is the current folder of drive C: its members are C:x, not the root's C:\x.
  EXPECT_EQ(joinPath({"C:", "x"}), "C:x");
  // No separator is added after the bare drive, but the element brings its own, which makes the
  // path absolute.
  EXPECT_EQ(joinPath({"C:", "\\x"}), "C:\\x");
}

struct ContainmentCase {
  const char* folder;
  const char* path;
  bool inside;
};

// Both sides are passed as they stand, because the function cleans neither. The "VANTERHOLMEx"
// rows show why a backslash must follow the folder: a bare prefix match would accept a sibling
// whose name merely starts the same. "...\x" lies inside "." because three dots are an ordinary
// name.
TEST(IsWithinFolder, CleanedPaths) {
  const ContainmentCase cases[] = {
      {"C:\\Games\\VANTERHOLME", "C:\\Games\\VANTERHOLME", true},
      {"C:\\Games\\VANTERHOLME", "C:\\Games\\VANTERHOLME\\x", true},
      {"C:\\Games\\VANTERHOLME", "C:\\Games\\VANTERHOLMEx", false},
      {"C:\\Games\\VANTERHOLME", "C:\\Games\\VANTERHOLMEx\\a", false},
      {"C:\\Program Files", "C:\\Program Filesa.txt", false},
      {"C:\\Games\\VANTERHOLME", "C:\\Games", false},
      {"C:\\Games\\VANTERHOLME", "C:\\Games\\vanterholme\\x", false},  // byte for byte
      {"C:\\Games\\VANTERHOLME", "c:\\Games\\VANTERHOLME\\x", false},
      {"C:\\", "C:\\x", true},
      {"C:\\", "C:\\", true},
      {"C:\\", "D:\\x", false},
      {"C:\\", "C:x", false},
      {"\\", "\\x", true},
      {"\\", "C:\\x", false},
      {"\\\\srv\\share\\", "\\\\srv\\share\\x", true},
      {"\\\\srv\\share", "\\\\srv\\share\\x", true},
      {"\\\\srv\\share", "\\\\srv\\sharex", false},
      {".", "x", true},
      {".", "a\\b", true},
      {".", "...\\x", true},
      {".", ".\\c:x", true},
      {".", "..", false},
      {".", "..\\x", false},
      {".", "\\x", false},
      {".", "C:\\x", false},
      {".", "C:x", false},
      {".", "\\\\srv\\share\\x", false},
      {"..", "..\\x", true},
      {"..", "..\\..\\x", false},  // the prefix matches, yet the path climbs further
      {"..\\..", "..\\..\\..", false},
      {"..\\a", "..\\a\\b", true},
      {"C:.", "C:x", true},
      {"C:.", "C:..\\x", false},
      {"C:.", "D:x", false},
      {"C:.", "c:x", false},
      {"C:.", "C:\\x", false},
      {"C:.", "x", false},
      {"a", "", false},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isWithinFolder(c.folder, c.path), c.inside) << c.folder << " | " << c.path;
  }
}

// The extraction check as callers make it: the entry joined to the folder, against the
// cleaned folder.
TEST(IsWithinFolder, ArchiveEntries) {
  // Entries that climb are judged by where they end up. "a/../x.txt" stays inside, while
  // "../vanterholme/x.txt" becomes "C:\Games\vanterholme\x.txt" and fails on case alone. An empty
  // folder is accepted in the "a\b" row because cleaning turns it into ".".
  const ContainmentCase cases[] = {
      {"C:/Games/VANTERHOLME/", "x.txt", true},
      {"C:\\Games\\VANTERHOLME", "a/../x.txt", true},
      {"C:\\Games\\VANTERHOLME", "./", true},
      {"C:\\Games\\VANTERHOLME", "sub/", true},
      {"C:\\Games\\VANTERHOLME", "/x.txt", true},
      {"C:\\Games\\VANTERHOLME", "../vanterholme/x.txt", false},
      {"C:\\Games\\VANTERHOLME", "../x.txt", false},
      {"C:\\Games\\VANTERHOLME", "a/../../x.txt", false},
      {"C:\\Games\\VANTERHOLME", "..\\VANTERHOLMEx\\a", false},
      {"C:\\Games\\VANTERHOLME", "..", false},
      {"C:\\", "x", true},
      {"C:\\", "..\\x", true},  // ".." after a root goes: the path stays C:\x
      {"\\\\srv\\share", "..\\..\\x", true},
      {".", "x", true},
      {"", "a\\b", true},
      {".", "a/../..", false},
      {"..", "x", true},
      {"..", "../x", false},
      {"C:", "x", true},
      {"C:", "../x", false},
  };
  for (const auto& c : cases) {
    std::string joined = joinPath({c.folder, c.path});
    // The folder has to be cleaned as well: "C:/Games/VANTERHOLME/" with its slashes would never
    // be a prefix of the backslashed joined path.
    EXPECT_EQ(isWithinFolder(cleanPath(c.folder), joined), c.inside) << c.folder << " | " << c.path;
  }
  EXPECT_EQ(joinPath({"C:\\Games\\VANTERHOLME", "a/../x.txt"}), "C:\\Games\\VANTERHOLME\\x.txt");
  EXPECT_EQ(joinPath({"C:\\Games\\VANTERHOLME", "./"}), "C:\\Games\\VANTERHOLME");
}

// The cut keeps the last separator and leaves its removal to cleaning, so "C:\x.exe" gives "C:\"
// and not "C:.". A root or a bare share is its own parent, so a loop that climbs has to stop when
// the path no longer changes.
TEST(ParentPath, Table) {
  const TextCase cases[] = {
      {"C:\\Games\\VANTERHOLME\\VANTERHOLME_Launcher.exe", "C:\\Games\\VANTERHOLME"},
      {"Z:\\home\\u\\a\\..\\b\\l.exe", "Z:\\home\\u\\b"},
      {"a/b/c", "a\\b"},
      {"a\\b\\", "a\\b"},
      {"x.exe", "."},
      {"", "."},
      {"C:\\x.exe", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:x.exe", "C:."},
      {"\\x", "\\"},
      {"\\\\srv\\share\\x", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share"},
  };
  for (const auto& c : cases) EXPECT_EQ(parentPath(c.input), c.want) << "input: " << c.input;
}

// "\Game.exe" still depends on the current drive and "C:Game.exe" on that drive's current folder,
// so neither is absolute. Two leading separators count even when they are of different kinds, as
// in "\/x".
TEST(IsAbsolutePath, WindowsRule) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\x", true},          {"C:/x", true},        {"c:\\", true},
      {"\\\\srv\\s", true},     {"//srv/s", true},     {"\\/x", true},
      {"\\\\?\\C:\\x", true},   {"\\Game.exe", false}, {"/x", false},
      {"C:Game.exe", false},    {"C:", false},         {"", false},
      {"bin\\Game.exe", false}, {"1:\\x", false},      {"Game.exe", false},
  };
  for (const auto& [path, absolute] : cases) EXPECT_EQ(isAbsolutePath(path), absolute) << path;
}

// The expected value is the volume's text instead of its length. It is cut from the raw input, so
// slashes and repeated separators show up in it unchanged.
TEST(VolumeLength, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:", "C:"},
      {"C:x", "C:"},
      {"C:\\", "C:"},
      {"\\\\srv\\share\\x", "\\\\srv\\share"},
      {"//srv/share/x", "//srv/share"},
      {"\\\\srv\\\\share\\x", "\\\\srv\\\\share"},  // a repeated separator counts as one
      {"\\\\srv\\", "\\\\srv\\"},                   // unfinished: all of it
      {"\\\\?\\C:\\x", "\\\\?\\C:"},
      {"\\\\?\\UNC\\srv\\share\\x", "\\\\?\\UNC\\srv\\share"},
      {"\\\\?\\unc\\srv\\share", "\\\\?\\unc\\srv\\share"},
      {"\\\\?\\UNC\\srv", "\\\\?\\UNC\\srv"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe"},
      {"\\\\srv\\UNC\\x", "\\\\srv\\UNC"},  // only a device path has the UNC form
      {"\\x", ""},
      {"x\\y", ""},
      {"", ""},
  };
  for (const auto& [path, volume] : cases) {
    EXPECT_EQ(std::string_view(path).substr(0, volumeLength(path)), volume) << path;
  }
}

}  // namespace
}  // namespace vh
