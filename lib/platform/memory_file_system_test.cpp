#include "platform/memory_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/path.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "tests/support/testutil.h"

namespace vh::platform {
namespace {

// One file system under test, rooted at a folder: the one kept in memory, or (on Windows, so
// under Wine in CTest) the system's own below a temporary folder. Each case runs on both, and
// the two must agree step for step and in what is left.
struct Subject {
  FileSystem& fs;
  std::string root;
  std::function<void(const std::string& path)> makeReadOnly;
};

std::string at(const Subject& s, std::string_view relative) { return joinPath({s.root, relative}); }

bool write(const Subject& s, std::string_view relative, std::string_view text) {
  auto file = s.fs.create(at(s, relative), File::Access::writeOnly, 0644);
  return file && file->write(asBytes(text)) && file->close();
}

std::string read(const Subject& s, std::string_view relative) {
  auto file = s.fs.openRead(at(s, relative));
  if (!file) return "(unreadable)";
  std::string out;
  std::vector<std::uint8_t> buffer(7);  // small: several reads per file
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return "(read failed)";
    if (*got == 0) return out;
    out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

// Everything below the root through the interface alone: "name/" for a folder, "name=text" for
// a file, "(ro)" after a read-only one, sorted.
std::string describe(const Subject& s, const std::string& relative = "") {
  auto listed = s.fs.listDirectory(relative.empty() ? s.root : at(s, relative));
  if (!listed) return "(unlistable " + relative + ")";
  std::vector<std::string> parts;
  for (const auto& entry : *listed) {
    const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.isDirectory) {
      parts.push_back(path + "/");
      const std::string inside = describe(s, path);
      if (!inside.empty()) parts.push_back(inside);
    } else {
      auto info = s.fs.stat(at(s, path));
      parts.push_back(path + "=" + read(s, path) + (info && info->readOnly ? "(ro)" : ""));
    }
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

struct Case {
  const char* label;
  // Each step's outcome goes into `steps` as 'y' (succeeded) or 'n' (failed).
  std::function<void(const Subject&, std::string& steps)> run;
  const char* steps;
  const char* left;  // describe() afterwards
  // Set where Wine, as this machine runs it, does otherwise than Windows documents: why. The
  // memory one follows Windows there, and the case is not run on the system's file system.
  const char* wineDiffers = nullptr;
};

void step(std::string& steps, bool ok) { steps += ok ? 'y' : 'n'; }
void step(std::string& steps, const Status& status) { step(steps, status.has_value()); }

// Outcomes Windows documents for its file systems (names compared without regard to letter
// case but kept as first spelled; MoveFileEx without MOVEFILE_REPLACE_EXISTING refusing an
// existing name; DeleteFile and a replacing MoveFileEx refusing a read-only file; RemoveDirectory
// refusing a folder that is not empty) and that Wine shows alike.
const Case cases[] = {
    {"names that differ in letter case are one file, spelled as first made",
     [](const Subject& s, std::string& steps) {
       step(steps, write(s, "Readme.txt", "one"));
       step(steps, write(s, "README.TXT", "two"));
       step(steps, s.fs.stat(at(s, "readme.txt")).has_value());
     },
     "yyy", "Readme.txt=two"},
    {"a folder is found under any letter case, and its files in it",
     [](const Subject& s, std::string& steps) {
       step(steps, s.fs.makeDirs(at(s, "Data/Levels")));
       step(steps, write(s, "DATA/levels/one.dat", "1"));
       step(steps, s.fs.makeDirs(at(s, "data/LEVELS")));
     },
     "yyy", "Data/ Data/Levels/ Data/Levels/one.dat=1"},
    {"a file where a folder must go",
     [](const Subject& s, std::string& steps) {
       step(steps, write(s, "data", "a file"));
       step(steps, s.fs.makeDirs(at(s, "data/levels")));
       step(steps, write(s, "data/one.dat", "1"));
       step(steps, s.fs.makeDirs(at(s, "DATA")));
     },
     "ynnn", "data=a file"},
    {"a folder where a file must go",
     [](const Subject& s, std::string& steps) {
       step(steps, s.fs.makeDirs(at(s, "game.exe")));
       step(steps, write(s, "GAME.EXE", "code"));
       step(steps, write(s, "new.exe", "code"));
       step(steps, s.fs.renameReplace(at(s, "new.exe"), at(s, "game.exe")));
       step(steps, s.fs.openRead(at(s, "game.exe")).has_value());
     },
     "ynynn", "game.exe/ new.exe=code"},
    {"a read-only file is not removed, but may be renamed",
     [](const Subject& s, std::string& steps) {
       step(steps, write(s, "locked.dat", "old"));
       s.makeReadOnly(at(s, "locked.dat"));
       step(steps, s.fs.remove(at(s, "LOCKED.dat")));
       step(steps, s.fs.renameNoReplace(at(s, "locked.dat"), at(s, "moved.dat")));
     },
     "yny", "moved.dat=old(ro)"},
    {"a read-only file is not replaced",
     [](const Subject& s, std::string& steps) {
       step(steps, write(s, "locked.dat", "old"));
       s.makeReadOnly(at(s, "locked.dat"));
       step(steps, write(s, "new.dat", "new"));
       step(steps, s.fs.renameReplace(at(s, "new.dat"), at(s, "LOCKED.dat")));
     },
     "yyn", "locked.dat=old(ro) new.dat=new",
     "Wine run as root replaces a read-only file; it refuses only to delete one"},
    {"a cleared read-only file goes",
     [](const Subject& s, std::string& steps) {
       step(steps, write(s, "locked.dat", "old"));
       s.makeReadOnly(at(s, "locked.dat"));
       step(steps, s.fs.clearBlockingAttributes(at(s, "Locked.dat")));
       step(steps, s.fs.remove(at(s, "locked.dat")));
     },
     "yyy", ""},
    {"a rename without replacing refuses a taken name; with replacing takes it",
     [](const Subject& s, std::string& steps) {
       step(steps, write(s, "a.txt", "a"));
       step(steps, write(s, "b.txt", "b"));
       step(steps, s.fs.renameNoReplace(at(s, "a.txt"), at(s, "B.TXT")));
       step(steps, s.fs.renameReplace(at(s, "a.txt"), at(s, "b.txt")));
     },
     "yyny", "b.txt=a"},
    {"a rename that changes only the letter case",
     [](const Subject& s, std::string& steps) {
       step(steps, write(s, "game.exe", "g"));
       step(steps, s.fs.renameNoReplace(at(s, "game.exe"), at(s, "Game.EXE")));
     },
     "yy", "Game.EXE=g", "Wine keeps the Unix file's old spelling"},
    {"a folder is renamed with everything in it, never into itself",
     [](const Subject& s, std::string& steps) {
       step(steps, s.fs.makeDirs(at(s, "old/inner")));
       step(steps, write(s, "old/inner/x.dat", "x"));
       step(steps, s.fs.renameNoReplace(at(s, "old"), at(s, "old/inner/deeper")));
       step(steps, s.fs.renameNoReplace(at(s, "OLD"), at(s, "new")));
       step(steps, s.fs.stat(at(s, "old")).has_value());
     },
     "yynyn", "new/ new/inner/ new/inner/x.dat=x"},
    {"a folder does not replace a file, nor a file a folder",
     [](const Subject& s, std::string& steps) {
       step(steps, s.fs.makeDirs(at(s, "folder")));
       step(steps, write(s, "file", "f"));
       step(steps, s.fs.renameReplace(at(s, "folder"), at(s, "file")));
       step(steps, s.fs.renameReplace(at(s, "file"), at(s, "folder")));
     },
     "yynn", "file=f folder/",
     "MoveFileEx's replacing cannot be used with a folder, Windows documents; Wine lets a folder replace a file"},
    {"only an empty folder is removed; a tree goes whole",
     [](const Subject& s, std::string& steps) {
       step(steps, s.fs.makeDirs(at(s, "a/b")));
       step(steps, write(s, "a/b/c.txt", "c"));
       s.makeReadOnly(at(s, "a/b/c.txt"));
       step(steps, s.fs.remove(at(s, "a")));
       step(steps, s.fs.removeTree(at(s, "A")));
       step(steps, s.fs.removeTree(at(s, "a")));
       step(steps, s.fs.remove(at(s, "a")));
     },
     "yynyyn", ""},
    {"a file in a missing folder, and missing files",
     [](const Subject& s, std::string& steps) {
       step(steps, write(s, "missing/x.txt", "x"));
       step(steps, s.fs.openRead(at(s, "nothing.txt")).has_value());
       step(steps, s.fs.remove(at(s, "nothing.txt")));
       step(steps, s.fs.renameReplace(at(s, "nothing.txt"), at(s, "x.txt")));
       step(steps, s.fs.listDirectory(at(s, "missing")).has_value());
     },
     "nnnnn", ""},
    {"a file keeps its identity under any spelling and through a rename",
     [](const Subject& s, std::string& steps) {
       step(steps, write(s, "one.txt", "1"));
       step(steps, write(s, "two.txt", "2"));
       const auto one = s.fs.fileId(at(s, "one.txt"));
       step(steps, one.has_value() && one == s.fs.fileId(at(s, "ONE.TXT")));
       step(steps, one != s.fs.fileId(at(s, "two.txt")));
       step(steps, s.fs.renameReplace(at(s, "one.txt"), at(s, "two.txt")));
       step(steps, one == s.fs.fileId(at(s, "two.txt")));
       step(steps, s.fs.fileId(at(s, "one.txt")).has_value());
     },
     "yyyyyyn", "two.txt=1"},
    {"a lock is held once at a time",
     [](const Subject& s, std::string& steps) {
       auto first = s.fs.tryLock(at(s, "held.lock"));
       step(steps, first && first->has_value());
       auto second = s.fs.tryLock(at(s, "HELD.lock"));
       step(steps, second && second->has_value());
       first = std::optional<FileLock>();
       auto third = s.fs.tryLock(at(s, "held.lock"));
       step(steps, third && third->has_value());
     },
     "yny", ""},
};

TEST(MemoryFileSystem, BehavesAsWindowsDocuments) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir tmp;
    MemoryFileSystem memory(tmp / "install");
    const Subject subject{memory, tmp / "install",
                          [&](const std::string& path) { ASSERT_TRUE(memory.setReadOnly(path, true)); }};
    std::string steps;
    c.run(subject, steps);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(describe(subject), c.left);
  }
}

#ifdef _WIN32
// The same table on the system's file system: what the memory one claims is what Windows (here
// Wine) does.
TEST(MemoryFileSystem, AgreesWithTheSystemsFileSystem) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.wineDiffers) continue;
    test::TempDir tmp;
    ASSERT_TRUE(platform::makeDirs(tmp / "install"));
    const Subject subject{realFileSystem(), tmp / "install", [](const std::string& path) { test::makeReadOnly(path); }};
    std::string steps;
    c.run(subject, steps);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(describe(subject), c.left);
    (void)platform::removeTree(tmp / "install");
  }
}
#endif

// What the memory one keeps of a file: its size and digest always, its bytes only where asked;
// reading a file whose bytes went says so.
TEST(MemoryFileSystem, KeepsDigestsAndOnlyTheBytesAskedFor) {
  MemoryFileSystem memory("C:\\install", {[](std::string_view relative) { return relative == "version.txt"; }});
  const Subject s{memory, "C:\\install", {}};
  const std::string big(300000, 'x');
  ASSERT_TRUE(write(s, "version.txt", "1.0.0\n"));
  ASSERT_TRUE(write(s, "big.pak", big));
  ASSERT_TRUE(memory.makeDirs("C:\\install\\data"));
  ASSERT_TRUE(memory.addFile("C:\\install\\data\\level.dat", 42, std::string(64, 'a')));
  EXPECT_EQ(read(s, "version.txt"), "1.0.0\n");
  auto unread = memory.openRead("C:\\install\\big.pak");
  ASSERT_TRUE(unread);
  std::vector<std::uint8_t> buffer(10);
  auto got = unread->read(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "read C:\\install\\big.pak: only the size and SHA-256 of this file are kept in memory, not its bytes");
  const auto tree = memory.tree();
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree[0].path, "big.pak");
  EXPECT_EQ(tree[0].size, big.size());
  EXPECT_EQ(tree[0].sha256, encodeHex(crypto::sha256(asBytes(big))));
  EXPECT_EQ(tree[1].path, "data");
  EXPECT_TRUE(tree[1].isDirectory);
  EXPECT_EQ(tree[2].path, "data/level.dat");
  EXPECT_EQ(tree[2].size, 42u);
  EXPECT_EQ(tree[3].path, "version.txt");
  EXPECT_EQ(memory.stat("C:\\install\\BIG.PAK")->size, big.size());
}

// The extraction writes entries on several threads at once, into the same folders.
TEST(MemoryFileSystem, TakesWritersOnSeveralThreads) {
  MemoryFileSystem memory("C:\\install");
  const Subject s{memory, "C:\\install", {}};
  constexpr int threads = 4, files = 200;
  std::vector<std::thread> writers;
  std::vector<int> failures(threads, 0);
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < files; ++i) {
        const std::string folder = "C:\\install\\data\\" + std::to_string(i % 7);
        if (!memory.makeDirs(folder) ||
            !write(s, "data/" + std::to_string(i % 7) + "/" + std::to_string(t) + "-" + std::to_string(i) + ".part",
                   "x")) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, std::vector<int>(threads, 0));
  EXPECT_EQ(memory.tree().size(), 1u + 7u + threads * files);
}

// Outside the root nothing is kept; a file made for reading and writing (a download, read back
// while and after it is written) keeps its bytes whatever the options say of its name.
TEST(MemoryFileSystem, RefusesPathsOutsideItsFolderAndKeepsWhatIsReadBack) {
  test::TempDir tmp;
  MemoryFileSystem memory(tmp / "install", {[](std::string_view) { return false; }});
  auto outside = memory.create(tmp / "elsewhere.txt", File::Access::writeOnly, 0644);
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message().find("outside the folder kept in memory"), std::string::npos);
  EXPECT_FALSE(test::exists(tmp / "elsewhere.txt"));
  ASSERT_TRUE(memory.makeDirs(tmp / "install/stage"));
  auto download = memory.create(tmp / "install/stage/update.zip", File::Access::readWrite, 0666);
  ASSERT_TRUE(download);
  ASSERT_TRUE(download->write(asBytes("zip")));
  ASSERT_TRUE(download->close());
  auto read = memory.openRead(tmp / "install/stage/update.zip");
  ASSERT_TRUE(read);
  std::uint8_t back[3] = {};
  ASSERT_TRUE(read->readAt(0, back));
  EXPECT_EQ(std::string(back, back + 3), "zip");
  auto unkept = memory.create(tmp / "install/stage/game.dat", File::Access::writeOnly, 0644);
  ASSERT_TRUE(unkept && unkept->write(asBytes("data")) && unkept->close());
  EXPECT_FALSE(memory.openRead(tmp / "install/stage/game.dat")->readAt(0, back));
  EXPECT_FALSE(test::exists(tmp / "install"));
}

// Windows makes no name longer than 255 UTF-16 units, whatever the path's length: neither does
// the memory one, in a file, a folder or a rename's target.
TEST(MemoryFileSystem, RefusesNamesLongerThanWindowsMakes) {
  test::TempDir tmp;
  MemoryFileSystem memory(tmp / "install");
  const std::string longest(255, 'a');
  const std::string tooLong(256, 'a');
  std::string wide;  // 128 characters of two units each
  for (int i = 0; i < 128; ++i) wide += "\xf0\x9f\x8e\xae";
  EXPECT_TRUE(memory.create(tmp / ("install/" + longest), File::Access::writeOnly, 0644));
  for (const std::string& name : {tooLong, wide}) {
    auto made = memory.create(tmp / ("install/" + name), File::Access::writeOnly, 0644);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().message().ends_with(": The filename or extension is too long.")) << made.error().message();
    EXPECT_FALSE(memory.makeDirs(tmp / ("install/" + name + "/x")));
    EXPECT_FALSE(memory.renameNoReplace(tmp / ("install/" + longest), tmp / ("install/" + name)));
  }
  ASSERT_EQ(memory.tree().size(), 1u);
  EXPECT_EQ(memory.tree()[0].path, longest);
}

// A program that runs cannot be replaced or removed, but can be moved aside, as Windows allows
// for a running executable; the folder that holds it stays.
TEST(MemoryFileSystem, AProgramInUseIsOnlyRenamed) {
  MemoryFileSystem memory("C:\\install");
  const Subject s{memory, "C:\\install", {}};
  ASSERT_TRUE(memory.makeDirs("C:\\install\\bin"));
  ASSERT_TRUE(write(s, "bin/launcher.exe", "old"));
  ASSERT_TRUE(write(s, "new.exe", "new"));
  ASSERT_TRUE(memory.markInUse("C:\\install\\bin\\launcher.exe"));
  EXPECT_FALSE(memory.remove("C:\\install\\bin\\launcher.exe"));
  EXPECT_FALSE(memory.renameReplace("C:\\install\\new.exe", "C:\\install\\bin\\launcher.exe"));
  EXPECT_FALSE(memory.create("C:\\install\\bin\\launcher.exe", File::Access::writeOnly, 0666));
  EXPECT_FALSE(memory.removeTree("C:\\install\\bin"));
  EXPECT_FALSE(memory.renameNoReplace("C:\\install\\bin", "C:\\install\\bin2"));
  ASSERT_TRUE(memory.renameNoReplace("C:\\install\\bin\\launcher.exe", "C:\\install\\bin\\launcher.exe.old"));
  ASSERT_TRUE(memory.renameReplace("C:\\install\\new.exe", "C:\\install\\bin\\launcher.exe"));
  EXPECT_EQ(describe(s), "bin/ bin/launcher.exe.old=old bin/launcher.exe=new");
}

}  // namespace
}  // namespace vh::platform
