#include "source_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "release.h"
#include "tests/support/packed_bytes.h"
#include "tests/support/testutil.h"
#include "tests/support/zip_test_util.h"
#include "zip/zip_reader.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vh::release {
namespace {

using test::TempDir;

// The part of `path` before its last separator of either kind.
std::string parentPathOf(const std::string& path) { return path.substr(0, path.find_last_of("/\\")); }

void writeFile(const std::string& path, std::string_view content) {
  ASSERT_TRUE(platform::makeDirs(parentPathOf(path)));
  test::writeText(path, content);
}

std::vector<std::string> packWarnings(const std::string& src, const std::string& out, Status& status) {
  std::vector<std::string> warnings;
  status =
      checkSourceNames(vh::platform::realFileSystem(), src, [&](const std::string& line) { warnings.push_back(line); });
  if (status) {
    auto packed = packFolderToFile(vh::platform::realFileSystem(), src, out);
    status = packed ? Status{} : fail(packed.error());
  }
  return warnings;
}

#ifndef _WIN32
// Written with the system's own calls: our path rules would read a backslash as a separator.
void writeRaw(const std::string& root, const std::string& name) {
  for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
    ::mkdir((root + "/" + name.substr(0, at)).c_str(), 0755);
  }
  std::FILE* file = std::fopen((root + "/" + name).c_str(), "wb");
  ASSERT_NE(file, nullptr) << name;
  std::fputs("x", file);
  std::fclose(file);
}

// What a Linux disk can hold but a release must not: each folder is refused whole, every
// offending name listed, and no archive is written (one already at the output path stays).
TEST(PackRefuses, UnsafeNamesOnDisk) {
  struct Case {
    const char* label;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::vector<std::string> lines;                          // each expected in the message
  };
  const Case cases[] = {
      {"device names",
       {"ok.txt", "nul", "data/CON.txt", "data/com1.tar.gz/x", "Lpt9"},
       {},
       {"  Lpt9: a reserved device name", "  data/CON.txt: a reserved device name",
        "  data/com1.tar.gz/: a reserved device name", "  data/com1.tar.gz/x: a reserved device name",
        "  nul: a reserved device name"}},
      {"colon", {"file.txt:stream"}, {}, {"  file.txt:stream: a colon"}},
      {"trailing dot and blank",
       {"save.", "folder /x"},
       {},
       {"  folder /: a name ending in a dot or blank", "  folder /x: a name ending in a dot or blank",
        "  save.: a name ending in a dot or blank"}},
      {"control characters",
       {"bad\nname", "tab\tx"},
       {},
       {"  bad\\x0aname: a control character", "  tab\\x09x: a control character"}},
      {"characters Windows refuses", {"what?.txt", "a|b"}, {}, {"  a|b: one of", "  what?.txt: one of"}},
      {"backslash", {"data\\x.txt"}, {}, {"  data\\x.txt: a backslash"}},
      {"letter case twins",
       {"Readme.txt", "README.TXT", "Data/a", "data/b"},
       {},
       {"  Readme.txt: differs only in letter case from README.TXT",
        "  data/: differs only in letter case from Data/"}},
      {"the file list's folder, in any letter case",
       {"ok.txt", ".vanterholme/file-list.txt"},
       {},
       {"  .vanterholme/: the file list's folder: pack writes it",
        "  .vanterholme/file-list.txt: the file list's folder: pack writes it"}},
      {"something else in the file list's folder, or a file in its place",
       {"ok.txt", ".VanterHolme/notes.txt", "sub/.vanterholme"},
       {},
       {"  .VanterHolme/: the file list's folder: pack writes it",
        "  .VanterHolme/notes.txt: the launcher's bookkeeping folder"}},
      {"a file where the file list's folder goes",
       {".VANTERHOLME"},
       {},
       {"  .VANTERHOLME: the file list's folder: pack writes it"}},
      {"symbolic links",
       {"real/file.txt"},
       {{"to-file", "real/file.txt"}, {"to-folder", "real"}, {"dangling", "none"}},
       {"  dangling: a symbolic link", "  to-file: a symbolic link", "  to-folder: a symbolic link"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const std::string src = tmp / "src";
    ASSERT_TRUE(platform::makeDirs(src));
    for (const auto& name : c.files) writeRaw(src, name);
    for (const auto& [name, target] : c.links)
      ASSERT_EQ(::symlink((src + "/" + target).c_str(), (src + "/" + name).c_str()), 0);
    const std::string out = tmp / "update.zip";
    test::writeText(out, "an earlier archive");

    auto packed = packFolderToFile(vh::platform::realFileSystem(), src, out);
    ASSERT_FALSE(packed);
    const std::string& message = packed.error().message();
    EXPECT_TRUE(message.starts_with("refusing to pack " + src + ": " + std::to_string(c.lines.size()))) << message;
    for (const auto& line : c.lines) EXPECT_NE(message.find("\n" + line), std::string::npos) << line << "\n" << message;
    EXPECT_EQ(message.find("ok.txt"), std::string::npos) << message;
    EXPECT_EQ(test::readText(out), "an earlier archive");
  }
}
#endif

// Names that merely look odd are packed: dots inside names, a name that starts like a device,
// non-ASCII letters, and one file per letter case where Windows' table keeps them apart.
TEST(PackRefuses, NothingThatIsFine) {
  TempDir tmp;
  const std::string src = tmp / "src";
  for (const char* name : {"a..b/c..d.txt", "console.txt", "com10", ".hidden", "\xe5\xb2\x9a\xe7\x9f\xb3/save.dat"}) {
    writeFile(src + "/" + name, name);
  }
  Status status;
  const auto warnings = packWarnings(src, tmp / "out.zip", status);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(test::exists(tmp / "out.zip"));
}

// A long path is packed with a warning that names it and its length in UTF-16 units.
TEST(PackRefuses, LongPathsOnlyWarn) {
  TempDir tmp;
  const std::string src = tmp / "src";
  const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'f');  // 201 units
  writeFile(src + "/" + deep, "x");
  writeFile(src + "/" + std::string(199, 's'), "x");
  Status status;
  const auto warnings = packWarnings(src, tmp / "out.zip", status);
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(deep + ": 201 characters long")) << warnings[0];
  EXPECT_TRUE(test::exists(tmp / "out.zip"));
}

// The same folder gives the same bytes: packed twice, and packed again from a copy made in
// another order at another time (file times and listing order must not leak in).
TEST(PackFolder, SameFolderSameBytes) {
  TempDir tmp;
  const std::vector<std::pair<std::string, std::string>> files{{"VANTERHOLME.exe", std::string(100000, 'g')},
                                                               {"data/level1.dat", "level"},
                                                               {"data/b/deep.txt", "deep"},
                                                               {"Zeta.txt", "z"},
                                                               {"alpha.txt", "a"}};
  for (const auto& [name, content] : files) writeFile(tmp / ("one/" + name), content);
  ASSERT_TRUE(platform::makeDirs(tmp / "one/empty"));
  for (auto it = files.rbegin(); it != files.rend(); ++it) writeFile(tmp / ("two/" + it->first), it->second);
  ASSERT_TRUE(platform::makeDirs(tmp / "two/empty"));
#ifndef _WIN32
  ASSERT_EQ(::chmod((tmp / "two/alpha.txt").c_str(), 0600), 0);  // permissions do not travel either
#endif

  const auto first = test::packToBytes(tmp / "one");
  const auto second = test::packToBytes(tmp / "one");
  const auto copy = test::packToBytes(tmp / "two");
  ASSERT_TRUE(first && second && copy);
  EXPECT_EQ(first->bytes, second->bytes);
  EXPECT_EQ(first->bytes, copy->bytes);
}

// Files too large to hold in memory while packing (compressible and not) go through files of
// their own beside the archive: the archive reads back whole and the same twice, and nothing
// of the packing is left beside it.
TEST(PackFolder, LargeFilesPackTheSameAndLeaveNothingBeside) {
  TempDir tmp;
  std::string text;
  for (std::uint64_t i = 0; text.size() < 6'000'000; ++i) text += "line " + std::to_string(i * 7919 % 100000) + "\n";
  const auto noiseBytes = vh::test::noise(5'000'000);
  const std::string noise(noiseBytes.begin(), noiseBytes.end());
  writeFile(tmp / "src/data/text.dat", text);
  writeFile(tmp / "src/data/noise.bin", noise);
  writeFile(tmp / "src/small.txt", "small");
  ASSERT_TRUE(platform::makeDirs(tmp / "out"));
  for (const char* name : {"a.zip", "b.zip"})
    ASSERT_TRUE(packFolderToFile(vh::platform::realFileSystem(), tmp / "src", tmp / (std::string("out/") + name)));
  EXPECT_EQ(test::readText(tmp / "out/a.zip"), test::readText(tmp / "out/b.zip"));
  auto listed = platform::listDirectory(tmp / "out");
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry.name);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a.zip", "b.zip"}));

  auto archive = zip::Archive::openFile(platform::realFileSystem(), tmp / "out/a.zip");
  ASSERT_TRUE(archive) << archive.error().message();
  std::map<std::string, std::string> content;
  for (const auto& entry : archive->entries()) {
    auto data = zip::test::readEntry(*archive, entry, 1 << 16);
    ASSERT_TRUE(data) << entry.name << ": " << data.error().message();
    content[entry.name] = std::string(data->begin(), data->end());
  }
  EXPECT_EQ(content["data/text.dat"], text);
  EXPECT_EQ(content["data/noise.bin"], noise);
  EXPECT_EQ(content["small.txt"], "small");
}

}  // namespace
}  // namespace vh::release
