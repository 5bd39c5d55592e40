#include "extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/testutil.h"
#include "zip/zip_writer.h"

#ifdef _WIN32
#include <windows.h>

#include "core/text.h"
#endif

namespace vh::installer {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::vector<std::pair<std::string, std::string>>;

Bytes makeZip(const Files& files, zip::Writer::Method method = zip::Writer::Method::deflate) {
  zip::Writer writer;
  for (const auto& [name, content] : files) {
    // A name ending in a slash becomes a folder entry, and its content string is ignored.
    if (!name.empty() && name.back() == '/') {
      EXPECT_TRUE(writer.addDirectory(name));
    } else {
      EXPECT_TRUE(writer.addFile(name, test::bytes(content), method));
    }
  }
  auto archive = writer.finish();
  EXPECT_TRUE(archive) << archive.error().message();
  return *archive;
}

// Calls pile up over several extractions, as nothing clears them. The function from fn() holds a
// pointer to this object, so the Recorder must outlive it; the text is copied because a
// string_view does not own its characters.
struct Recorder {
  std::vector<std::pair<int, std::string>> calls;
  ProgressFn fn() {
    return [this](int position, std::string_view text) { calls.emplace_back(position, std::string(text)); };
  }
};

TEST(ExtractZipBytes, ReportsTheExactProgressSequenceOfAPayloadShapedArchive) {
  test::TempDir dir;
  const std::string big(600000, 'g');
  const Bytes archive = makeZip({{"GAME.exe", big}, {"version.txt", "0.9.0\n"}});
  Recorder progress;
  ASSERT_TRUE(extractZipBytes(archive, dir.path(), platform::realFileSystem(), progress.fn()));

  // total = 600,006; positions are 4 + done*88/total, percentages done*100/total, both
  // truncated, one call per 262,144-byte piece.
  const std::vector<std::pair<int, std::string>> expected = {
      {4, "正在释放 GAME.exe..."},     {42, "正在释放 GAME.exe (43%)"}, {80, "正在释放 GAME.exe (87%)"},
      {91, "正在释放 GAME.exe (99%)"}, {91, "正在释放 version.txt..."}, {92, "正在释放 version.txt (100%)"},
  };
  EXPECT_EQ(progress.calls, expected);
  EXPECT_EQ(test::readText(dir / "GAME.exe"), big);
  EXPECT_EQ(test::readText(dir / "version.txt"), "0.9.0\n");
  EXPECT_FALSE(test::exists(dir / "GAME.exe.installing"));
}

TEST(ExtractZipBytes, HandlesEmptyAndZeroSizedArchives) {
  test::TempDir dir;
  Recorder progress;
  ASSERT_TRUE(extractZipBytes(makeZip({}), dir / "new/folder", platform::realFileSystem(), progress.fn()));
  EXPECT_TRUE(platform::stat(dir / "new/folder")->isDirectory);
  EXPECT_TRUE(progress.calls.empty());

  // All sizes zero: total counts as 1 and every position is 4.
  ASSERT_TRUE(extractZipBytes(makeZip({{"a", ""}, {"b", ""}}), dir.path(), platform::realFileSystem(), progress.fn()));
  for (const auto& call : progress.calls) EXPECT_EQ(call.first, 4) << call.second;
  EXPECT_EQ(progress.calls.size(), 2u);
  EXPECT_TRUE(test::exists(dir / "a"));
}

TEST(ExtractZipBytes, MakesFoldersAndAcceptsPathsThatStayInside) {
  test::TempDir dir;
  Recorder progress;
  const Bytes archive = makeZip({{"sub/", ""}, {"a/b/c.txt", "c"}, {"a/../x.txt", "x"}, {"./", ""}, {"d\\e.txt", "e"}});
  // The folder as a user might type it: forward slashes and a trailing one.
  std::string folder = dir.path() + "/inst/";
  std::replace(folder.begin(), folder.end(), '\\', '/');
  ASSERT_TRUE(extractZipBytes(archive, folder, platform::realFileSystem(), progress.fn()));
  EXPECT_TRUE(platform::stat(dir / "inst/sub")->isDirectory);
  EXPECT_EQ(test::readText(dir / "inst/a/b/c.txt"), "c");
  EXPECT_EQ(test::readText(dir / "inst/x.txt"), "x");
  EXPECT_EQ(test::readText(dir / "inst/d/e.txt"), "e");
  EXPECT_EQ(progress.calls.size(), 6u);  // three files, a start and one piece each; folders report nothing
}

TEST(ExtractZipBytes, RefusesEntriesThatLeaveTheFolder) {
  const char* names[] = {"../x.txt", "a/../../x.txt", "..\\x.txt"};
  for (const char* name : names) {
    test::TempDir dir;
    const Bytes archive = makeZip({{"first.txt", "1"}, {name, "evil"}, {"last.txt", "3"}});
    auto result = extractZipBytes(archive, dir / "inst", platform::realFileSystem(), nullptr);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message(), std::string("illegal path in archive: ") + name);
    EXPECT_FALSE(test::exists(dir / "inst/first.txt"));  // refused before anything is written
    EXPECT_FALSE(test::exists(dir / "x.txt"));
    EXPECT_FALSE(test::exists(dir / "inst/last.txt"));
  }
}

// The installer writes no file the launcher would take for its own state: an update would
// then overwrite it, delete it or refuse to start.
TEST(ExtractZipBytes, RefusesTheLaunchersOwnState) {
  const char* names[] = {".update_stage/update.zip", "LAUNCHER.LOG", "data/x.vh-update-part",
                         "VANTERHOLME_Launcher.exe.old", ".vanterholme/other.txt"};
  for (const char* name : names) {
    test::TempDir dir;
    const Bytes archive = makeZip({{"first.txt", "1"}, {name, "not ours"}});
    auto result = extractZipBytes(archive, dir / "inst", platform::realFileSystem(), nullptr);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message(), std::string("illegal path in archive: ") + name);
    EXPECT_FALSE(test::exists(dir / "inst/first.txt")) << name;  // refused before anything is written
  }
}

TEST(ExtractZipBytes, ReplacesAnExistingInstallIncludingReadOnlyFiles) {
  test::TempDir dir;
  test::writeText(dir / "game.exe", "old game, longer than the new one");
  test::writeText(dir / "readme.txt", "old");
  ASSERT_TRUE(platform::stat(dir / "game.exe"));
  test::makeReadOnly(dir / "readme.txt");
  ASSERT_TRUE(platform::stat(dir / "readme.txt")->readOnly);
  ASSERT_TRUE(extractZipBytes(makeZip({{"game.exe", "new"}, {"readme.txt", "new readme"}}), dir.path(),
                              platform::realFileSystem(), nullptr));
  EXPECT_EQ(test::readText(dir / "game.exe"), "new");
  EXPECT_EQ(test::readText(dir / "readme.txt"), "new readme");
  EXPECT_FALSE(platform::stat(dir / "readme.txt")->readOnly);
}

TEST(ExtractZipBytes, KeepsTheInstalledFileWhenAnEntryIsCorrupt) {
  test::TempDir dir;
  test::writeText(dir / "data.bin", "installed");
  Bytes archive = makeZip({{"ok.txt", "fine"}, {"data.bin", "payload-bytes-here"}}, zip::Writer::Method::stored);
  const std::string needle = "payload-bytes-here";
  auto at = std::search(archive.begin(), archive.end(), needle.begin(), needle.end());
  ASSERT_NE(at, archive.end());
  *at ^= 0x20;  // the CRC-32 no longer matches
  auto result = extractZipBytes(archive, dir.path(), platform::realFileSystem(), nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(test::readText(dir / "ok.txt"), "fine");
  EXPECT_EQ(test::readText(dir / "data.bin"), "installed");
  EXPECT_FALSE(test::exists(dir / "data.bin.installing"));
}

TEST(ExtractZipBytes, ReportsStructuralFailures) {
  test::TempDir dir;
  test::writeText(dir / "file", "x");
  // The install folder below an existing file cannot be made.
  EXPECT_FALSE(extractZipBytes(makeZip({{"a.txt", "a"}}), dir / "file/inst", platform::realFileSystem(), nullptr));
  // Not an archive: the folder is made, nothing else.
  auto notZip =
      extractZipBytes(test::bytes("not a zip archive at all"), dir / "made", platform::realFileSystem(), nullptr);
  EXPECT_FALSE(notZip);
  EXPECT_TRUE(platform::stat(dir / "made")->isDirectory);
  // A folder where the temporary file must go: the installed file stays as it was.
  test::writeText(dir / "g.exe", "old");
  ASSERT_TRUE(platform::makeDirs(dir / "g.exe.installing"));
  EXPECT_FALSE(extractZipBytes(makeZip({{"g.exe", "new"}}), dir.path(), platform::realFileSystem(), nullptr));
  EXPECT_EQ(test::readText(dir / "g.exe"), "old");
  // A file where an entry's folder must go.
  EXPECT_FALSE(extractZipBytes(makeZip({{"file/x.txt", "x"}}), dir.path(), platform::realFileSystem(), nullptr));
}

// Every step, the install folder's own creation included, goes through the file system the
// caller hands in: a step it fails ends the install with that step's error, word for word.
// A failed rename comes after the installed file was deleted to make way, and keeps the
// complete new file beside its name.
TEST(ExtractZipBytes, WritesOnlyThroughTheFileSystemItIsGiven) {
  struct Case {
    const char* operation;
    const char* pathEnd;  // the end of the path the failing step names
    Files archive;
    std::optional<std::string> installed, temporary;  // what is left; nullopt: nothing
  };
  const Case cases[] = {
      // No entry: the folder is the only thing made.
      {"makeDirs", "inst", {}, "installed", std::nullopt},
      {"makeDirs", "inst", {{"game.exe", "new"}}, "installed", std::nullopt},
      {"create", "game.exe.installing", {{"game.exe", "new"}}, "installed", std::nullopt},
      {"renameReplace", "game.exe.installing", {{"game.exe", "new"}}, std::nullopt, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + ", " + std::to_string(c.archive.size()) + " entries");
    test::TempDir dir;
    ASSERT_TRUE(platform::makeDirs(dir / "inst"));
    test::writeText(dir / "inst/game.exe", "installed");
    test::FaultyFileSystem files{platform::realFileSystem()};
    files.failWhen = [&](std::string_view operation, std::string_view path) {
      return operation == c.operation && path.ends_with(c.pathEnd);
    };
    auto result = extractZipBytes(makeZip(c.archive), dir / "inst", files, nullptr);
    ASSERT_FALSE(result);
    const std::string& message = result.error().message();
    EXPECT_TRUE(message.starts_with(std::string(c.operation) + " ") &&
                message.ends_with(std::string(c.pathEnd) + ": injected failure"))
        << message;
    auto content = [](const std::string& path) {
      return test::exists(path) ? std::optional(test::readText(path)) : std::nullopt;
    };
    EXPECT_EQ(content(dir / "inst/game.exe"), c.installed);
    EXPECT_EQ(content(dir / "inst/game.exe.installing"), c.temporary);
  }
}

// An install whose update a killed launcher left committed: the installer first lets the
// launcher's recovery finish it, then writes its own files over a whole version, so no record
// is left to be "completed" later over the installer's files. With the lock held by a launcher,
// the installer writes nothing.
TEST(ExtractZipBytes, ResolvesAnUpdateAKilledLauncherLeftBeforeWriting) {
  test::TempDir dir;
  const std::string inst = dir / "inst";
  ASSERT_TRUE(platform::makeDirs(inst + "/.update_stage"));
  test::writeText(inst + "/game.exe", "game 0.9.0");
  test::writeText(inst + "/game.exe.vh-update-part", "game 0.9.1");
  test::writeText(inst + "/version.txt", "0.9.0\n");
  test::writeText(inst + "/version.txt.vh-update-part", "0.9.1\n");
  // As the previous release's launcher writes it.
  test::writeText(inst + "/.update_stage/commit-record",
                  "vanterholme update record 1\ncommitted\nversion\t302e392e31\n"
                  "file\told\t-\tgame.exe\tgame.exe.vh-update-part\tgame.exe.vh-update-old\n"
                  "file\told\t-\tversion.txt\tversion.txt.vh-update-part\tversion.txt.vh-update-old\nend\n");
  const Bytes payload = makeZip({{"game.exe", "game 0.9.0"}, {"version.txt", "0.9.0\n"}});

  auto held = platform::FileLock::tryTake(inst + "/.update_lock");
  ASSERT_TRUE(held && *held);
  auto refused = extractZipBytes(payload, inst, platform::realFileSystem(), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "a launcher is updating this install; install again once it has finished");
  EXPECT_EQ(test::readText(inst + "/game.exe.vh-update-part"), "game 0.9.1");
  held->reset();

  ASSERT_TRUE(extractZipBytes(payload, inst, platform::realFileSystem(), nullptr));
  EXPECT_EQ(test::readText(inst + "/game.exe"), "game 0.9.0");
  EXPECT_EQ(test::readText(inst + "/version.txt"), "0.9.0\n");
  for (const char* left : {"/.update_stage", "/game.exe.vh-update-part", "/game.exe.vh-update-old",
                           "/version.txt.vh-update-part", "/version.txt.vh-update-old"}) {
    EXPECT_FALSE(test::exists(inst + left)) << left;
  }
}

#ifdef _WIN32
// A running game holds its file open without delete sharing: the old file must survive, the
// complete new one waits beside it, and the rename's error is returned.
TEST(ExtractZipBytes, LeavesTheCompleteTemporaryFileWhenTheInstalledOneIsInUse) {
  test::TempDir dir;
  test::writeText(dir / "game.exe", "running");
  auto wide = utf8ToUtf16(dir / "game.exe");
  HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto result =
      extractZipBytes(makeZip({{"game.exe", "updated game"}}), dir.path(), platform::realFileSystem(), nullptr);
  CloseHandle(held);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("rename"), std::string::npos) << result.error().message();
  EXPECT_EQ(test::readText(dir / "game.exe"), "running");
  EXPECT_EQ(test::readText(dir / "game.exe.installing"), "updated game");
}
#endif

// Every name below `root`, "/"-separated, folders ending in "/", sorted.
std::vector<std::string> treeOf(const std::string& root, const std::string& below = "") {
  std::vector<std::string> names;
  auto listed = platform::listDirectory(below.empty() ? root : root + "/" + below);
  if (!listed) return names;
  for (const auto& entry : *listed) {
    const std::string name = below.empty() ? entry.name : below + "/" + entry.name;
    if (entry.isDirectory) {
      names.push_back(name + "/");
      for (auto& inner : treeOf(root, name)) names.push_back(std::move(inner));
    } else {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The disk fills at the k-th file written: into a folder with no install, nothing of the game
// is left (files, temporaries, folders it made) and the player's own file stays; over an
// install, what was installed stays for the install's own recovery to decide.
TEST(ExtractPayload, ADiskThatFillsLeavesNothingOfTheGameInANewFolder) {
  const Bytes zip = makeZip({{"a.exe", "a"},
                             {"数据/关卡/一.dat", "one"},
                             {"数据/二.dat", "two"},
                             {"存档/", ""},
                             {".vanterholme/file-list.txt", "list"},
                             {"version.txt", "1"}});
  for (const char* failing : {"数据/二.dat", "version.txt", "数据/关卡/一.dat"}) {
    SCOPED_TRACE(failing);
    test::TempDir dir;
    const std::string folder = dir / "game";
    ASSERT_TRUE(platform::makeDirs(folder));
    test::writeText(folder + "/玩家的文件.txt", "mine");
    test::writeText(folder + "/a.exe", "older");  // there before: replaced, never removed
    test::FaultyFileSystem files{platform::realFileSystem()};
    files.failWhen = [&](std::string_view operation, std::string_view path) {
      return operation == "write" &&
             path.find(std::string(failing).substr(std::string(failing).rfind('/') + 1)) != std::string_view::npos;
    };
    auto archive = zip::Archive::openMemory(zip);
    ASSERT_TRUE(archive);
    EXPECT_FALSE(extractPayload(*archive, folder, files, nullptr));
    EXPECT_EQ(treeOf(folder), (std::vector<std::string>{"a.exe", "玩家的文件.txt"}));
  }
  // The folder itself, made by the install, goes too.
  test::TempDir dir;
  test::FaultyFileSystem files{platform::realFileSystem()};
  files.failWhen = [](std::string_view operation, std::string_view path) {
    return operation == "write" && path.ends_with("version.txt.installing");
  };
  auto archive = zip::Archive::openMemory(zip);
  ASSERT_TRUE(archive);
  EXPECT_FALSE(extractPayload(*archive, dir / "new/game", files, nullptr));
  EXPECT_EQ(treeOf(dir.path()), (std::vector<std::string>{"new/"}));
}

// Free space is asked before the first write: too little is refused with both figures and the
// place, and nothing is made; what files already there give back counts.
TEST(ExtractPayload, ChecksFreeSpaceFirst) {
  const Bytes zip = makeZip({{"big.dat", std::string(3'000'000, 'b')}, {"small.dat", "s"}});
  test::TempDir dir;
  test::FaultyFileSystem files{platform::realFileSystem()};
  files.freeBytes = 2'000'000;
  auto archive = zip::Archive::openMemory(zip);
  ASSERT_TRUE(archive);
  auto refused = extractPayload(*archive, dir / "game", files, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("磁盘空间不足：安装需要 4 MB，驱动器 "))
      << refused.error().message();
  EXPECT_NE(refused.error().message().find("上只有 2 MB 可用"), std::string::npos) << refused.error().message();
  EXPECT_TRUE(treeOf(dir.path()).empty());
  files.freeBytes = 3'000'001;
  EXPECT_TRUE(extractPayload(*archive, dir / "game", files, nullptr));
  // Again over itself: replacing big.dat needs room for one copy of it beside the old.
  files.freeBytes = 2'999'999;
  EXPECT_FALSE(extractPayload(*archive, dir / "game", files, nullptr));
}

}  // namespace
}  // namespace vh::installer
