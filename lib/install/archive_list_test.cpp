/*
 * Tests reading the file list from an archive and listing the archive's files. Archives are built
 * in memory, mostly by archiveOf, then opened with openMemory and passed to the function under
 * test. One damaged archive is assembled from a raw entry instead, because its checksum has to be
 * wrong.
 */
#include "install/archive_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/zip_test_util.h"
#include "zip/zip_writer.h"

namespace vh::install {
namespace {

using zip::test::toBytes;

// A minimal list that parses: header, one file record and the end line. The digest only needs the
// right form, 64 lower-case hex digits, as nothing here compares it with the content of
// data/a.pak.
const std::string validList = "vanterholme file list 1\nfile\t" + std::string(64, 'a') + "\t5\tdata/a.pak\nend\n";

// A name ending in "/" becomes a directory entry and its content is ignored. The checks are EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<std::uint8_t> archiveOf(const std::vector<std::pair<std::string, std::string>>& files) {
  zip::Writer writer;
  for (const auto& [name, content] : files) {
    const Status added = name.ends_with('/') ? writer.addDirectory(name) : writer.addFile(name, toBytes(content));
    EXPECT_TRUE(added) << name;
  }
  auto bytes = writer.finish();
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

TEST(ReadArchiveList, FindsTheListInAnyLetterCaseAndSeparator) {
  // Four spellings that reduce to the same path once separators, "." elements, empty elements and
  // letter case are evened out.
  const std::string names[] = {".vanterholme/file-list.txt", ".VANTERHOLME/File-List.TXT",
                               ".vanterholme\\file-list.txt", "./.vanterholme//file-list.txt"};
  for (const std::string& name : names) {
    const auto bytes = archiveOf({{"data/a.pak", "12345"}, {name, validList}});
    auto archive = zip::Archive::openMemory(bytes);
    ASSERT_TRUE(archive) << name;
    auto list = readArchiveList(*archive);
    ASSERT_TRUE(list) << name << ": " << list.error().message();
    ASSERT_TRUE(list->has_value()) << name;
    ASSERT_EQ((*list)->files.size(), 1u) << name;
    EXPECT_EQ((*list)->files[0].path, "data/a.pak") << name;
  }
}

TEST(ReadArchiveList, NoListIsNoneAndABadOneAnErrorNamingIt) {
  // Neither near miss may count: one entry is only the list's folder, the other has the right file
  // name but lies at the root.
  const auto none = archiveOf({{"data/a.pak", "12345"}, {".vanterholme/", ""}, {"file-list.txt", validList}});
  auto archive = zip::Archive::openMemory(none);
  ASSERT_TRUE(archive);
  auto list = readArchiveList(*archive);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_FALSE(list->has_value());

  // An entry whose stored CRC-32 does not match its bytes: the list is read to its end and checked.
  auto damaged = zip::test::storedEntry(".vanterholme/file-list.txt", validList);
  // Flipping one bit is enough to make the stored checksum differ while the text itself stays a
  // valid list.
  damaged.crc ^= 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> archive;
    std::vector<std::string> error;  // parts the message holds
  };
  const Case cases[] = {
      {"not a list",
       archiveOf({{".Vanterholme/file-list.txt", "vanterholme file list 1\nfile\tzz\t5\ta.pak\nend\n"}}),
       {".Vanterholme/file-list.txt: ", "line 2: not a SHA-256"}},
      {"cut short",
       archiveOf({{".vanterholme/file-list.txt", validList.substr(0, 40)}}),
       {".vanterholme/file-list.txt: "}},
      {"damaged in the archive", zip::test::buildArchive({damaged}), {".vanterholme/file-list.txt"}},
  };
  for (const Case& c : cases) {
    auto opened = zip::Archive::openMemory(c.archive);
    ASSERT_TRUE(opened) << c.name;
    auto read = readArchiveList(*opened);
    ASSERT_FALSE(read) << c.name;
    for (const std::string& part : c.error) {
      EXPECT_TRUE(zip::test::hasText(read.error().message(), part)) << c.name;
    }
  }
}

TEST(ArchiveFilesOf, GivesFilesAsPlacedWithoutFoldersOrBookkeeping) {
  const auto bytes = archiveOf({{"game.exe", "exe"},
                                {"data/", ""},
                                {"data\\maps\\ridge.map", "map!"},
                                {"./saves//slot.sav", "s"},
                                {".vanterholme/file-list.txt", validList},
                                {"VERSION.txt", "1.0\n"},
                                {"data/version.txt", "kept"}});
  auto archive = zip::Archive::openMemory(bytes);
  ASSERT_TRUE(archive);
  const auto files = archiveFilesOf(*archive);
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const ArchiveFile& file : files) got.emplace_back(file.path, file.size);
  // Archive order is kept and sizes are those of the contents, such as 4 for "map!". The root
  // "VERSION.txt" is dropped whatever its letter case, while "data/version.txt" stays because only
  // the one at the root is bookkeeping.
  const std::vector<std::pair<std::string, std::uint64_t>> wanted = {
      {"game.exe", 3}, {"data/maps/ridge.map", 4}, {"saves/slot.sav", 1}, {"data/version.txt", 4}};
  EXPECT_EQ(got, wanted);
}

}  // namespace
}  // namespace vh::install
