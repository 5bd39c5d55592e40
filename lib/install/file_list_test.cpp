#include "install/file_list.h"

#include <gtest/gtest.h>

#include <string>

namespace vh::install {
namespace {

// Valid in form only: the parser sees no file bytes, so 64 lower-case hex digits of any value will
// do. The two differ so that swapped records show up in a comparison.
const std::string digestA(64, 'a');
const std::string digest1(64, '1');

// Takes digest and size as text, so that a case can pass forms a ListedFile could not hold as a
// number, such as "0x10", "-1" or an empty size.
std::string fileLine(std::string_view digest, std::string_view size, std::string_view path) {
  return "file\t" + std::string(digest) + "\t" + std::string(size) + "\t" + std::string(path) + "\n";
}

std::string listOf(std::string_view body) { return "vanterholme file list 1\n" + std::string(body) + "end\n"; }

TEST(FileList, FormatsSortedAndReadsBackWhatItWrote) {
  // Given out of order: the text sorts records by path, each folder just before its contents.
  FileList list;
  // The order wanted below is that of bytes, not of letters: 'V' (0x56) comes before 'd' (0x64),
  // and the first byte of the non-ASCII name (0xE5) comes after 's' (0x73).
  list.folders = {"saves", "data"};
  list.files = {
      {"data/maps/ridge.map", 12345, digest1}, {"VANTERHOLME.exe", 0, digestA}, {"岚石/存档.dat", 7, digestA}};
  const std::string text = formatFileList(list);
  // Folders and files form one sorted sequence, not a block of each, which is why "folder saves"
  // stands between two file records.
  EXPECT_EQ(text, listOf("file\t" + digestA + "\t0\tVANTERHOLME.exe\n" + "folder\tdata\n" +
                         fileLine(digest1, "12345", "data/maps/ridge.map") + "folder\tsaves\n" +
                         fileLine(digestA, "7", "岚石/存档.dat")));

  auto parsed = parseFileList(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Reading splits the one sequence back into two lists, each still in the order of the text, not
  // in the order the test gave at first.
  EXPECT_EQ(parsed->folders, (std::vector<std::string>{"data", "saves"}));
  ASSERT_EQ(parsed->files.size(), 3u);
  EXPECT_EQ(parsed->files[0].path, "VANTERHOLME.exe");
  EXPECT_EQ(parsed->files[1].path, "data/maps/ridge.map");
  EXPECT_EQ(parsed->files[1].size, 12345u);
  EXPECT_EQ(parsed->files[1].sha256, digest1);
  // Writing again what was read must give the same bytes. This also covers the third file, whose
  // fields are not checked one by one above.
  EXPECT_EQ(formatFileList(*parsed), text);
}

TEST(FileList, AcceptsTheEdgesOfAValidList) {
  // The size in the second case is 2^64 - 1, the largest a 64-bit count can hold; the next test
  // refuses the number after it. ".vanterholme-extra" begins like the bookkeeping folder's name
  // but is another name, so a match by prefix alone would wrongly refuse it. A list with no
  // records at all is valid too.
  const std::string cases[] = {
      listOf(""),
      listOf(fileLine(digestA, "18446744073709551615", "huge.pak")),
      // A folder holding a file need not be listed.
      listOf(fileLine(digestA, "1", "a/b/c.txt")),
      listOf(fileLine(digestA, "1", "sub/version.txt")),  // only the top-level version.txt is ours
      listOf("folder\t.vanterholme-extra\n"),
      listOf(fileLine(digestA, "1", "VANTERHOLME_Launcher.exe")),  // the launcher ships itself
  };
  for (const auto& text : cases) {
    auto parsed = parseFileList(text);
    // The message is asked for only when parsing failed, since a result that holds a list has no
    // error to show.
    EXPECT_TRUE(parsed) << text << "\n" << (parsed ? "" : parsed.error().message());
  }
}

TEST(FileList, RefusesAMalformedListSayingWhere) {
  struct Case {
    const char* name;
    std::string text;
    // A part the message must contain, not the whole of it, so a message may say more around it.
    const char* error;
  };
  const std::string ok = fileLine(digestA, "3", "a.txt");
  // A tab in a path makes a fifth field, so it is reported as a bad record, not as a bad path.
  // Signs and leading zeros are refused, which leaves each size a single spelling.
  // ".update_stage/x" shows that a name of the launcher's is refused as a folder above the path
  // too. The pair "é.txt" and "É.txt" needs a case match that goes beyond ASCII. The two "lies
  // below" cases are known by the path they name, not by a line.
  const Case cases[] = {
      {"empty text", "", "not a file list"},
      {"another header", "vanterholme file list 2\nend\n", "not a file list"},
      {"header with a carriage return", "vanterholme file list 1\r\nend\n", "not a file list"},
      {"no end", "vanterholme file list 1\n" + ok, "no \"end\""},
      {"last line without a line feed", "vanterholme file list 1\n" + ok + "end", "line 3: the line does not end"},
      {"text after end", listOf(ok) + ok, "line 4: text after \"end\""},
      {"blank line after end", listOf(ok) + "\n", "line 4: text after \"end\""},
      {"blank line", listOf("\n"), "line 2: not a folder or file record"},
      {"unknown record", listOf("link\ta\tb\n"), "line 2: not a folder or file record"},
      {"file with a field short", listOf("file\t" + digestA + "\ta.txt\n"), "line 2: not a folder or file record"},
      {"tab in a path", listOf(fileLine(digestA, "3", "a\tb")), "line 2: not a folder or file record"},
      {"upper-case digest", listOf(fileLine(std::string(64, 'A'), "3", "a.txt")), "line 2: not a SHA-256"},
      {"short digest", listOf(fileLine(std::string(63, 'a'), "3", "a.txt")), "line 2: not a SHA-256"},
      {"digest not hex", listOf(fileLine(std::string(63, 'a') + "g", "3", "a.txt")), "line 2: not a SHA-256"},
      {"size not decimal", listOf(fileLine(digestA, "0x10", "a.txt")), "line 2: not a size"},
      {"negative size", listOf(fileLine(digestA, "-1", "a.txt")), "line 2: not a size"},
      {"size with a plus", listOf(fileLine(digestA, "+1", "a.txt")), "line 2: not a size"},
      {"size with a leading zero", listOf(fileLine(digestA, "01", "a.txt")), "line 2: not a size"},
      {"size beyond 64 bits", listOf(fileLine(digestA, "18446744073709551616", "a.txt")), "line 2: not a size"},
      {"empty size", listOf(fileLine(digestA, "", "a.txt")), "line 2: not a size"},
      {"empty path", listOf("folder\t\n"), "line 2: not a clean relative path"},
      {"dot dot", listOf(fileLine(digestA, "3", "data/../../evil.dll")), "line 2: not a clean relative path"},
      {"dot", listOf(fileLine(digestA, "3", "./a.txt")), "line 2: not a clean relative path"},
      {"backslash", listOf(fileLine(digestA, "3", "data\\a.txt")), "line 2: not a clean relative path"},
      {"leading slash", listOf(fileLine(digestA, "3", "/etc/a.txt")), "line 2: not a clean relative path"},
      {"trailing slash", listOf("folder\tdata/\n"), "line 2: not a clean relative path"},
      {"double slash", listOf(fileLine(digestA, "3", "data//a.txt")), "line 2: not a clean relative path"},
      {"control character, shown escaped", listOf(fileLine(digestA, "3", "a\x01.txt")), "a\\x01.txt"},
      {"the list itself", listOf(fileLine(digestA, "3", ".vanterholme/file-list.txt")), "line 2: names the list's"},
      {"its folder in other case", listOf("folder\t.VanterHolme\n"), "line 2: names the list's"},
      {"inside its folder", listOf(fileLine(digestA, "3", ".vanterholme/notes.txt")),
       "line 2: names the launcher's bookkeeping folder"},
      {"the launcher's log", listOf(fileLine(digestA, "3", "Launcher.log")), "line 2: names the launcher's log"},
      {"the launcher's staging", listOf("folder\t.update_stage/x\n"), "line 2: names the launcher's staging"},
      {"a temporary of the launcher", listOf(fileLine(digestA, "3", "data/a.pak.vh-update-part")),
       "line 2: names the ending of the launcher's temporary files"},
      {"version.txt", listOf(fileLine(digestA, "3", "Version.TXT")), "line 2: names the list's"},
      {"file twice", listOf(ok + ok), "line 3: listed twice"},
      {"file in other letter case", listOf(ok + fileLine(digestA, "3", "A.TXT")), "line 3: listed twice"},
      {"non-ASCII letter case", listOf(fileLine(digestA, "3", "é.txt") + fileLine(digestA, "3", "É.txt")),
       "line 3: listed twice"},
      {"file and folder of one name", listOf(ok + "folder\tA.txt\n"), "line 3: listed twice"},
      {"file below a file", listOf(ok + fileLine(digestA, "3", "a.txt/b.txt")), "a.txt/b.txt lies below a listed file"},
      {"folder below a file, in other case", listOf(ok + "folder\tA.TXT/x/y\n"), "A.TXT/x/y lies below a listed file"},
  };
  for (const auto& c : cases) {
    auto parsed = parseFileList(c.text);
    // Stops the test at the first text that is accepted, because the next line reads an error that
    // would not be there.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(parsed.error().message().find(c.error), std::string::npos) << c.name << ": " << parsed.error().message();
  }
}

TEST(FileList, BookkeepingIsTheListItsFolderAndVersionTxtInAnyCaseOrSeparator) {
  struct Case {
    const char* path;
    bool bookkeeping;
  };
  // The whole path decides, from the top of the install: a bare "file-list.txt" outside the folder
  // is not ours, and neither is a longer name that merely starts like one of ours.
  const Case cases[] = {
      {"version.txt", true},
      {"VERSION.TXT", true},
      {".vanterholme", true},
      {".vanterholme/file-list.txt", true},
      {".VANTERHOLME\\File-List.TXT", true},
      {"data/version.txt", false},
      {"version.txt.bak", false},
      {".vanterholme-old", false},
      {"file-list.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isBookkeeping(c.path), c.bookkeeping) << c.path;
}

}  // namespace
}  // namespace vh::install
