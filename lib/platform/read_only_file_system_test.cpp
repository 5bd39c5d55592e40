#include "platform/read_only_file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/path.h"
#include "platform/small_files.h"
#include "tests/support/testutil.h"

namespace vh::platform {
namespace {

// Every change is refused with the path named, also through a view drawing on another budget,
// and the folder is left exactly as it was; reads go through.
TEST(ReadOnlyFileSystem, RefusesEveryChangeAndReads) {
  test::TempDir dir;
  const std::string file = dir / "kept.txt", sub = dir / "sub";
  test::writeText(file, "old");
  ASSERT_TRUE(makeDirs(sub));
  ReadOnlyFileSystem readOnly(realFileSystem());
  std::unique_ptr<FileSystem> unwaiting = readOnly.drawingOn(nullptr);
  struct Case {
    const char* what;
    std::function<Status(FileSystem&)> change;
    std::string named;
  };
  auto status = [](auto result) { return result ? Status{} : fail(result.error()); };
  const Case cases[] = {
      {"create", [&](FileSystem& f) { return status(f.create(file, File::Access::writeOnly, 0644)); }, file},
      {"append", [&](FileSystem& f) { return status(f.openAppend(file)); }, file},
      {"make folder", [&](FileSystem& f) { return f.makeDirs(dir / "new"); }, dir / "new"},
      {"rename", [&](FileSystem& f) { return f.renameReplace(file, dir / "moved.txt"); }, file},
      {"rename, no replace", [&](FileSystem& f) { return f.renameNoReplace(file, dir / "moved.txt"); }, file},
      {"remove", [&](FileSystem& f) { return f.remove(file); }, file},
      {"remove tree", [&](FileSystem& f) { return f.removeTree(sub); }, sub},
      {"attributes", [&](FileSystem& f) { return f.clearBlockingAttributes(file); }, file},
      {"lock", [&](FileSystem& f) { return status(f.tryLock(dir / ".lock")); }, dir / ".lock"},
      {"small file", [&](FileSystem& f) { return writeSmallFile(f, file, test::bytes("new"), 0644); }, file},
  };
  for (FileSystem* files : {static_cast<FileSystem*>(&readOnly), unwaiting.get()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Status changed = c.change(*files);
      ASSERT_FALSE(changed);
      EXPECT_NE(changed.error().message().find("a dry run changes nothing"), std::string::npos)
          << changed.error().message();
      EXPECT_NE(changed.error().message().find(c.named), std::string::npos) << changed.error().message();
    }
  }
  EXPECT_EQ(test::readText(file), "old");
  EXPECT_TRUE(test::exists(sub));
  EXPECT_FALSE(test::exists(dir / "new"));
  EXPECT_FALSE(test::exists(dir / "moved.txt"));
  EXPECT_FALSE(test::exists(dir / ".lock"));
  auto read = readSmallFile(readOnly, file, 16);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "old");
  EXPECT_TRUE(readOnly.stat(sub));
  auto listed = readOnly.listDirectory(dir.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
}

}  // namespace
}  // namespace vh::platform
