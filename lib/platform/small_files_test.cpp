#include "platform/small_files.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "tests/support/testutil.h"

namespace vh::platform {
namespace {

// The cap is the most a small file may hold: a byte more and it is not read at all.
TEST(SmallFiles, ReadsAFileWholeUpToItsCap) {
  test::TempDir dir;
  FileSystem& files = realFileSystem();
  struct Case {
    std::string content;
    std::size_t cap;
    bool whole;
  };
  const Case cases[] = {{"", 8, true},
                        {"12345678", 8, true},
                        {"123456789", 8, false},
                        {std::string(70000, 'x'), 70000, true},
                        {std::string(70001, 'x'), 70000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.content.size()) + " bytes, cap " + std::to_string(c.cap));
    test::writeText(dir / "small.txt", c.content);
    auto read = readSmallFile(files, dir / "small.txt", c.cap);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->has_value(), c.whole);
    if (c.whole) {
      EXPECT_EQ(**read, c.content);
    }
  }
  EXPECT_FALSE(readSmallFile(files, dir / "missing.txt", 8));
}

// Nothing is at the final name but the old file or the whole new one, and an uncommitted
// file leaves no temporary behind.
TEST(SmallFiles, AStagedFileReplacesItsFinalNameOnlyWhenCommitted) {
  test::TempDir dir;
  FileSystem& files = realFileSystem();
  const std::string finalPath = dir / "record", temporary = dir / "record.new";
  test::writeText(finalPath, "old");
  {
    auto staged = StagedFile::write(files, finalPath, temporary, asBytes("new"), 0644);
    ASSERT_TRUE(staged);
    EXPECT_EQ(test::readText(finalPath), "old");
  }
  EXPECT_FALSE(test::exists(temporary));
  EXPECT_EQ(test::readText(finalPath), "old");

  ASSERT_TRUE(writeStaged(files, finalPath, temporary, asBytes("new"), 0644, StagedFile::Flush::yes));
  EXPECT_EQ(test::readText(finalPath), "new");
  EXPECT_FALSE(test::exists(temporary));

  // A folder in the finalPath name's place: the rename fails, the temporary goes, the folder stays.
  ASSERT_TRUE(makeDirs(dir / "folder"));
  EXPECT_FALSE(writeStaged(files, dir / "folder", dir / "folder.new", asBytes("x"), 0644, StagedFile::Flush::no));
  EXPECT_FALSE(test::exists(dir / "folder.new"));
  EXPECT_TRUE(stat(dir / "folder")->isDirectory);
}

}  // namespace
}  // namespace vh::platform
