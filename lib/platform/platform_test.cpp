#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform_steps.h"
#include "tests/support/testutil.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace vh::platform {
namespace {

using test::bytes;
using test::exists;
using test::readText;
using test::TempDir;
using test::writeText;

#ifdef _WIN32
constexpr char sep = '\\';
// The first call measures and the second fills. The length is passed without the terminating NUL,
// so none is counted in the result; empty text gives 0 and an empty string.
std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}
#else
constexpr char sep = '/';
#endif

using test::makeReadOnly;

// nullopt removes the variable, while an empty string sets it to nothing; GetEnv needs the two
// kept apart. A failed ASSERT here leaves this helper only, not the test that called it.
void setEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  ASSERT_TRUE(SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr));
#else
  ASSERT_EQ(value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str()), 0);
#endif
}

std::string text(std::span<const std::uint8_t> data) { return std::string(data.begin(), data.end()); }

// The message must be "<prefix><the system's words>", the words without a trailing line end.
void expectError(const Error& error, const std::string& prefix) {
  // A message shorter than the prefix makes substr return less, so the comparison fails with the
  // message shown and nothing throws.
  const std::string& message = error.message();
  EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
  // Without this, a message that stops right after the prefix would pass the comparison above.
  EXPECT_GT(message.size(), prefix.size()) << message;
  EXPECT_NE(message.back(), '\n') << message;
  EXPECT_NE(message.back(), ' ') << message;
}

// The file holds 11 bytes. Reading 3 moves the position to 3, readAt(6) takes "world" from the
// side, and the next 3 bytes must be "lo ", from positions 3 to 5.
TEST(FileTest, WriteThenReadAtKeepsPosition) {
  TempDir tmp;
  std::string path = tmp / "data.bin";
  auto file = File::create(path, File::Access::readWrite, 0644);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->write(bytes("hello world")));
  // Asked before close: what was written must already count in the size.
  EXPECT_EQ(file->size().value(), 11u);
  ASSERT_TRUE(file->close());
  EXPECT_FALSE(file->isOpen());

  auto in = File::openRead(path);
  ASSERT_TRUE(in) << in.error().message();
  std::vector<std::uint8_t> buf(3);
  ASSERT_EQ(in->read(buf).value(), 3u);
  EXPECT_EQ(text(buf), "hel");
  std::vector<std::uint8_t> at(5);
  ASSERT_TRUE(in->readAt(6, at));
  EXPECT_EQ(text(at), "world");
  ASSERT_EQ(in->read(buf).value(), 3u);
  EXPECT_EQ(text(buf), "lo ") << "readAt moved the position";

  // Past the end: an error naming the file, and the position still where it was.
  auto past = in->readAt(9, at);
  // Only 2 bytes are left from offset 9 and 5 are wanted, so a partial read must end as an error
  // and not as a short success.
  ASSERT_FALSE(past);
  expectError(past.error(), "read " + path + ": ");
  std::vector<std::uint8_t> rest(100);
  // The position is still 6, so 5 bytes remain although 100 are asked for. The read after it gives
  // 0, the sign for end of file.
  ASSERT_EQ(in->read(rest).value(), 5u);
  EXPECT_EQ(text(std::span(rest).first(5)), "world");
  EXPECT_EQ(in->read(rest).value(), 0u);
}

// The first text is longer than the second, so a file that was merely overwritten would still show
// its tail.
TEST(FileTest, CreateTruncates) {
  TempDir tmp;
  std::string path = tmp / "a.txt";
  writeText(path, "a long first text");
  auto file = File::create(path, File::Access::writeOnly, 0666);
  ASSERT_TRUE(file) << file.error().message();
  // Zero before the first write shows that opening the file empties it, not the write.
  EXPECT_EQ(file->size().value(), 0u);
  ASSERT_TRUE(file->write(bytes("ab")));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(readText(path), "ab");
  // Mode 0666 must leave the new file writable for its owner.
  EXPECT_FALSE(stat(path)->readOnly);
}

// A download goes on from what an earlier start kept: what is written lands after it, and a
// file that is not there is not made.
TEST(FileTest, OpenAppendWritesAfterWhatIsThere) {
  TempDir tmp;
  const std::string path = tmp / "kept.zip";
  writeText(path, "kept part|");
  for (const char* more : {"rest", "|and more"}) {
    auto file = File::openAppend(path);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write(bytes(more)));
    ASSERT_TRUE(file->close());
  }
  EXPECT_EQ(readText(path), "kept part|rest|and more");

  auto missing = File::openAppend(tmp / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("open " + (tmp / "none.zip") + ": ")) << missing.error().message();
  EXPECT_FALSE(stat(tmp / "none.zip"));
  EXPECT_FALSE(File::openAppend(tmp.path()));  // a folder
}

TEST(PlatformTest, FreeSpaceOfAFolder) {
  TempDir tmp;
  auto free = freeSpace(tmp.path());
  ASSERT_TRUE(free) << free.error().message();
  EXPECT_GT(*free, 0u);
  auto missing = freeSpace(tmp / "none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find(tmp / "none"), std::string::npos) << missing.error().message();
}

TEST(FileTest, MisuseIsAnErrorNotACrash) {
  TempDir tmp;
  // A File that was never opened must answer each call with an error.
  File none;
  EXPECT_FALSE(none.isOpen());
  std::vector<std::uint8_t> buf(4);
  EXPECT_FALSE(none.read(buf));
  EXPECT_FALSE(none.write(buf));
  EXPECT_FALSE(none.readAt(0, buf));
  // This tests whether there is a result at all; a size of 0 would count as true and fail here.
  EXPECT_FALSE(none.size());
  EXPECT_FALSE(none.close());

  auto file = File::create(tmp / "x", File::Access::writeOnly, 0644);
  ASSERT_TRUE(file);
  // The move takes the descriptor and the path along: the old object reads as closed, and the
  // later error from the new one can still name the file.
  File moved = std::move(*file);
  EXPECT_FALSE(file->isOpen());
  ASSERT_TRUE(moved.close());
  auto again = moved.close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "close " + (tmp / "x") + ": file already closed");

  // The length is given because a plain literal would end at the NUL. Cut there, the path would be
  // "a", and makeDirs would make a folder of that name in the current directory.
  EXPECT_FALSE(stat(std::string("a\0b", 3)));
  EXPECT_FALSE(makeDirs(std::string("a\0b", 3)));
}

TEST(FileTest, WholeFileRoundTrip) {
  TempDir tmp;
  // 204,807 bytes, well over the 64 KiB that readFile starts with, so the size hint comes into
  // play. The odd factor gives neighbouring bytes different values, which shows pieces lost or
  // swapped.
  std::vector<std::uint8_t> big(200 * 1024 + 7);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
  // The same path is written each time with growing data; the empty file checks that reading
  // nothing is a success.
  for (const auto& data : {std::vector<std::uint8_t>{}, bytes("x"), big}) {
    ASSERT_TRUE(writeFile(tmp / "w", data, 0644));
    auto back = readFile(tmp / "w");
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, data);
    EXPECT_EQ(stat(tmp / "w")->size, data.size());
  }
}

// Every failure here has a structural cause, since the tests run as root: a file where a
// folder must go, a folder where a file must go, something missing.
TEST(PlatformTest, FailuresNameTheOperationAndPath) {
  TempDir tmp;
  std::string dir = tmp / "d", file = tmp / "f", missing = tmp / "missing";
  ASSERT_TRUE(makeDirs(dir));
  writeText(dir + sep + "x", "x");
  writeText(file, "f");
  // Each case is a call wrapped as a Status and the exact start of its message: the operation,
  // then the path or paths as they were passed in.
  struct Case {
    const char* what;
    std::function<Status()> run;
    std::string prefix;
  };
  // Drops the value and keeps the error, so that calls with different result types fit in one
  // table. A File that opens against expectation is closed when it is dropped.
  auto status = [](auto result) { return result ? Status{} : Status{std::unexpected(result.error())}; };
  // The message names the path where the trouble lies, not always the one asked for. For makeDirs
  // on f/a/b, neither f/a/b nor f/a can be looked at, so it climbs to f, finds a file there and
  // reports f.
  const Case cases[] = {
      {"create over a folder", [&] { return status(File::create(dir, File::Access::writeOnly, 0644)); },
       "open " + dir + ": "},
      {"open a folder", [&] { return status(File::openRead(dir)); }, "open " + dir + ": "},
      {"open missing", [&] { return status(File::openRead(missing)); }, "open " + missing + ": "},
      {"create, parent missing",
       [&] { return status(File::create(missing + sep + "a", File::Access::writeOnly, 0644)); },
       "open " + missing + sep + "a: "},
      {"create under a file", [&] { return writeFile(file + sep + "a", bytes("x"), 0644); },
       "open " + file + sep + "a: "},
      {"read a folder", [&] { return status(readFile(dir)); }, "open " + dir + ": "},
      {"stat missing", [&] { return status(stat(missing)); }, "stat " + missing + ": "},
      {"makeDirs on a file", [&] { return makeDirs(file); }, "mkdir " + file + ": "},
      {"makeDirs through a file", [&] { return makeDirs(file + sep + "a" + sep + "b"); }, "mkdir " + file + ": "},
      {"remove a full folder", [&] { return remove(dir); }, "remove " + dir + ": "},
      {"remove missing", [&] { return remove(missing); }, "remove " + missing + ": "},
      {"rename missing", [&] { return renameReplace(missing, file); }, "rename " + missing + " " + file + ": "},
      {"rename onto a folder", [&] { return renameReplace(file, dir); }, "rename " + file + " " + dir + ": "},
      {"clearBlockingAttributes missing", [&] { return clearBlockingAttributes(missing); }, "chmod " + missing + ": "},
      {"removeTree of \".\"", [&] { return removeTree(dir + sep + "."); }, "remove " + dir + sep + ".: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.run();
    ASSERT_FALSE(result);
    expectError(result.error(), c.prefix);
  }
  // Nothing was harmed by the failures.
  EXPECT_EQ(readText(file), "f");
  // Two cases tried to remove this folder, one of them through its "." element. The file inside
  // shows that they were refused before anything in it was deleted.
  EXPECT_EQ(readText(dir + sep + "x"), "x");
}

TEST(PlatformTest, MakeDirs) {
  TempDir tmp;
  const std::string base = tmp.path();
  // What is passed to makeDirs, and the plain spelling under which the folder must then be found.
  struct Case {
    std::string arg, made;
  };
  // Order matters a little: m exists from the second case when the third begins. On POSIX the
  // third makes o, then meets "o/.." as an element of its own; mkdir refuses it, and makeDirs
  // accepts it because stat says it is a folder.
  std::vector<Case> cases = {
      {base + "\\a\\b\\c", tmp / "a/b/c"},  // Windows separators on every system
      {base + "/m/n//", tmp / "m/n"},       // doubled and trailing separators
      {base + "/m/./o/../p", tmp / "m/p"},
      {base, base},  // exists already
      {".", "."},
#ifdef _WIN32
      {"C:\\", "C:\\"},
      {"\\\\?\\" + (tmp / "q\\r"), tmp / "q\\r"},
#else
      {"/", "/"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto made = makeDirs(c.arg);
    ASSERT_TRUE(made) << made.error().message();
    auto info = stat(c.made);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_TRUE(info->isDirectory);
  }
}

TEST(PlatformTest, LongPaths) {
  // Beyond MAX_PATH, which plain Win32 calls refuse.
  TempDir tmp;
  // Twelve elements of 30 letters with a separator each add 372 characters to the temporary path.
  std::string deep = tmp.path();
  for (int i = 0; i < 12; ++i) deep += sep + std::string(30, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  auto made = makeDirs(deep);
  ASSERT_TRUE(made) << made.error().message();
  std::string file = deep + sep + "f.txt";
  writeText(file, "deep");
  EXPECT_EQ(readText(file), "deep");
  // Both paths of the rename are long here, the source and the target.
  ASSERT_TRUE(renameReplace(file, deep + sep + "g.txt"));
  EXPECT_EQ(readText(deep + sep + "g.txt"), "deep");
  // Removal starts at the topmost long element, so the walk has to build and remove each of the
  // deeper paths itself.
  auto removed = removeTree(tmp / std::string(30, 'a'));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(exists(tmp / std::string(30, 'a')));
}

TEST(PlatformTest, RenameReplacesExistingFile) {
  TempDir tmp;
  writeText(tmp / "new", "new");
  // Longer than the new text, so content left over from the old file would show.
  writeText(tmp / "old", "old text");
  auto renamed = renameReplace(tmp / "new", tmp / "old");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(readText(tmp / "old"), "new");
  EXPECT_FALSE(exists(tmp / "new"));
}

TEST(PlatformTest, RenameOfFileOpenForReading) {
  // Our own readers share deletion, so the file may be renamed under them.
  TempDir tmp;
  writeText(tmp / "a", "a");
  // The reader stays open until the end of the test and so spans the rename.
  auto reader = File::openRead(tmp / "a");
  ASSERT_TRUE(reader);
  auto renamed = renameReplace(tmp / "a", tmp / "b");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(readText(tmp / "b"), "a");
}

#ifdef _WIN32
// A hold that outlasts the retries: the rename fails with the system's words, as a single try
// would, and nothing is lost.
TEST(PlatformTest, RenameOfFileHeldWithoutSharingFails) {
  TempDir tmp;
  writeText(tmp / "held", "held");
  writeText(tmp / "other", "other");
  // The held file is the source in the first round and the target in the second. The first rename
  // must fail, so the second round finds both files as they were.
  for (const auto& [from, to] : {std::pair{tmp / "held", tmp / "x"}, std::pair{tmp / "other", tmp / "held"}}) {
    SCOPED_TRACE(from + " -> " + to);
    // Share mode 0 refuses every other opening of the file while the handle lives.
    HANDLE held = CreateFileW(wide(tmp / "held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto renamed = renameReplace(from, to);
    // Closed before the checks: a failed ASSERT would otherwise leave the handle open, and
    // readText below could not open the file.
    CloseHandle(held);
    ASSERT_FALSE(renamed);
    expectError(renamed.error(), "rename " + from + " " + to + ": ");
    EXPECT_EQ(readText(tmp / "held"), "held");
  }
}

// What another process (a virus scanner, the indexer) does to a fresh file: it opens it for a
// moment without delete or write sharing. Each step that meets such a hold waits it out.
TEST(PlatformTest, StepsWaitOutAPassingHold) {
  TempDir tmp;
  // The file to hold, the step that must get past the hold, and a look at the disk that shows the
  // step really happened.
  struct Case {
    const char* what;
    std::string held;
    std::function<Status()> step;
    std::function<void()> check;
  };
  const std::string held = tmp / "held";
  const std::vector<Case> cases = {
      {"rename over it", held, [&] { return renameReplace(tmp / "new", held); },
       [&] { EXPECT_EQ(readText(held), "new"); }},
      {"rename it away", held, [&] { return renameReplace(held, tmp / "moved"); },
       [&] { EXPECT_EQ(readText(tmp / "moved"), "old"); }},
      {"remove it", held, [&] { return remove(held); }, [&] { EXPECT_FALSE(exists(held)); }},
      {"remove the tree holding it", tmp / "tree\\held", [&] { return removeTree(tmp / "tree"); },
       [&] { EXPECT_FALSE(exists(tmp / "tree")); }},
      {"create it anew", held, [&] { return writeFile(held, bytes("fresh"), 0666); },
       [&] { EXPECT_EQ(readText(held), "fresh"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set up anew for each case, since the steps rename, remove or overwrite these files.
    ASSERT_TRUE(makeDirs(tmp / "tree"));
    writeText(held, "old");
    writeText(tmp / "new", "new");
    writeText(tmp / "tree\\held", "old");
    // Others may still read the file, but not write, rename or delete it.
    HANDLE handle =
        CreateFileW(wide(c.held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // The hold ends after 300 ms on another thread while the step below is still trying on this
    // one.
    std::thread release([handle] {
      Sleep(300);
      CloseHandle(handle);
    });
    auto done = c.step();
    // Joined before the ASSERT, because an early return with the thread still joinable would end
    // the whole program.
    release.join();
    ASSERT_TRUE(done) << done.error().message();
    c.check();
    ASSERT_TRUE(removeTree(tmp / "tree"));
  }
}

// Only a failure that waiting can cure counts as a hold; the rest fail at the first try.
TEST(PlatformTest, WhatCountsAsAPassingHold) {
  TempDir tmp;
  writeText(tmp / "plain", "p");
  writeText(tmp / "read-only", "r");
  makeReadOnly(tmp / "read-only");
  writeText(tmp / "hidden", "h");
  ASSERT_TRUE(SetFileAttributesW(wide(tmp / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(makeDirs(tmp / "folder"));
  struct Case {
    DWORD code;
    std::string path;
    bool held;
  };
  const Case cases[] = {
      {ERROR_SHARING_VIOLATION, tmp / "plain", true},
      {ERROR_LOCK_VIOLATION, tmp / "plain", true},
      {ERROR_ACCESS_DENIED, tmp / "plain", true},
      {ERROR_ACCESS_DENIED, tmp / "missing", false},  // a folder that refuses new files
      {ERROR_ACCESS_DENIED, tmp / "read-only", false},
      {ERROR_ACCESS_DENIED, tmp / "hidden", false},
      {ERROR_ACCESS_DENIED, tmp / "folder", false},
      {ERROR_FILE_NOT_FOUND, tmp / "plain", false},
      {ERROR_DISK_FULL, tmp / "plain", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.path);
    const std::wstring path = wide(c.path);
    EXPECT_EQ(steps::heldByAnother(c.code, {path.c_str()}), c.held);
  }
  // A rename is held only when neither of its two paths explains the refusal.
  const std::wstring plain = wide(tmp / "plain"), readOnly = wide(tmp / "read-only");
  EXPECT_FALSE(steps::heldByAnother(ERROR_ACCESS_DENIED, {plain.c_str(), readOnly.c_str()}));
}

// A module's table first, the system's when the module has no words for the code (Wine's
// winhttp.dll has no table at all), nothing when neither has any.
TEST(PlatformTest, ModuleErrorTextFallsBackToTheSystem) {
  HMODULE winhttp = LoadLibraryW(L"winhttp.dll");
  ASSERT_TRUE(winhttp);
  const std::string fileNotFound = moduleErrorText(nullptr, ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(fileNotFound.empty());
  EXPECT_FALSE(fileNotFound.ends_with("\n"));
  EXPECT_EQ(moduleErrorText(L"winhttp.dll", ERROR_FILE_NOT_FOUND), fileNotFound);
  EXPECT_EQ(moduleErrorText(L"not-loaded-here.dll", ERROR_FILE_NOT_FOUND), fileNotFound);
  EXPECT_EQ(moduleErrorText(L"winhttp.dll", 0x2FFFFFF0u), "");
  // 12002, the time-out: WinHTTP's own words on Windows; under Wine the system's or none.
  wchar_t* own = nullptr;
  const bool hasTable =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                     winhttp, 12002, 0, reinterpret_cast<wchar_t*>(&own), 0, nullptr) != 0;
  if (own) LocalFree(own);
  if (hasTable)
    EXPECT_FALSE(moduleErrorText(L"winhttp.dll", 12002).empty());
  else
    EXPECT_EQ(moduleErrorText(L"winhttp.dll", 12002), moduleErrorText(nullptr, 12002));
  FreeLibrary(winhttp);
}
#endif

TEST(PlatformTest, RemoveFileAndEmptyFolder) {
  TempDir tmp;
  writeText(tmp / "f", "f");
  ASSERT_TRUE(makeDirs(tmp / "d"));
  // One call serves both kinds: the caller does not say whether the path is a file or a folder.
  for (const auto& path : {tmp / "f", tmp / "d"}) {
    auto removed = remove(path);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(exists(path));
  }
}

// The tree has nested folders, an empty one and a read-only file, which must not stop the walk.
TEST(PlatformTest, RemoveTree) {
  TempDir tmp;
  ASSERT_TRUE(makeDirs(tmp / "t/a/b"));
  ASSERT_TRUE(makeDirs(tmp / "t/empty"));
  writeText(tmp / "t/top.txt", "1");
  writeText(tmp / "t/a/b/deep.txt", "2");
  writeText(tmp / "t/a/locked.txt", "3");
  makeReadOnly(tmp / "t/a/locked.txt");
  writeText(tmp / "single", "s");
  // Unlike remove, removeTree takes a missing path as done, even when its parent is missing too.
  for (const auto& path : {tmp / "t", tmp / "single", tmp / "missing", tmp / "missing/below"}) {
    SCOPED_TRACE(path);
    auto removed = removeTree(path);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(exists(path));
  }
  // An empty path must do nothing, and not stand for the current directory.
  EXPECT_TRUE(removeTree(""));
}

// The link itself has to go, or the folder around it could not be removed, but the walk must not
// enter it and empty the folder outside.
TEST(PlatformTest, RemoveTreeLeavesLinkTargets) {
  TempDir tmp;
  ASSERT_TRUE(makeDirs(tmp / "outside"));
  writeText(tmp / "outside/keep.txt", "keep");
  ASSERT_TRUE(makeDirs(tmp / "tree"));
#ifdef _WIN32
  // Making links may need a right this user lacks; then the test is skipped, not failed.
  if (!CreateSymbolicLinkW(wide(tmp / "tree\\link").c_str(), wide(tmp / "outside").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system cannot make a folder link here";
  }
#else
  ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "tree/link").c_str()), 0);
#endif
  auto removed = removeTree(tmp / "tree");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(exists(tmp / "tree"));
  EXPECT_EQ(readText(tmp / "outside/keep.txt"), "keep");
}

// A listing tells a link from what it leads to, so a folder walk can refuse links rather
// than follow them out of the tree.
TEST(PlatformTest, ListDirectoryMarksLinks) {
  TempDir tmp;
  ASSERT_TRUE(makeDirs(tmp / "tree/folder"));
  writeText(tmp / "tree/file.txt", "x");
#ifdef _WIN32
  if (!CreateSymbolicLinkW(wide(tmp / "tree\\to-folder").c_str(), wide(tmp / "tree\\folder").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !CreateSymbolicLinkW(wide(tmp / "tree\\to-file").c_str(), wide(tmp / "tree\\file.txt").c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system cannot make links here";
  }
#else
  ASSERT_EQ(::symlink((tmp / "tree/folder").c_str(), (tmp / "tree/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "tree/file.txt").c_str(), (tmp / "tree/to-file").c_str()), 0);
#endif
  auto listed = listDirectory(tmp / "tree");
  ASSERT_TRUE(listed) << listed.error().message();
  // The system lists entries in no fixed order, so they are sorted by name before comparing. An
  // extra entry such as "." would show as well.
  std::map<std::string, std::pair<bool, bool>> seen;  // name -> {isDirectory, isLink}
  for (const auto& entry : *listed) seen[entry.name] = {entry.isDirectory, entry.isLink};
#ifdef _WIN32
  // Wine makes the links as its own host's links and then leaves them out of listings.
  if (!seen.contains("to-file")) GTEST_SKIP() << "this system does not list the links it made";
#endif
  // For a link, isDirectory tells what it leads to, so "to-folder" has both marks and a walk that
  // checks isDirectory alone would enter it.
  const std::map<std::string, std::pair<bool, bool>> expected{
      {"file.txt", {false, false}}, {"folder", {true, false}}, {"to-file", {false, true}}, {"to-folder", {true, true}}};
  EXPECT_EQ(seen, expected);
}

TEST(PlatformTest, ClearReadOnlyThenRemove) {
  TempDir tmp;
  std::string path = tmp / "ro.txt";
  writeText(path, "x");
  makeReadOnly(path);
  EXPECT_TRUE(stat(path)->readOnly);
#ifdef _WIN32
  // Windows refuses to delete a read-only file, even for an administrator.
  EXPECT_FALSE(remove(path));
#endif
  for (int i = 0; i < 2; ++i) {  // the second time there is nothing to clear
    // Clearing what is already clear must also succeed, so callers need not ask first.
    auto cleared = clearBlockingAttributes(path);
    ASSERT_TRUE(cleared) << cleared.error().message();
    EXPECT_FALSE(stat(path)->readOnly);
  }
  ASSERT_TRUE(remove(path));
  EXPECT_FALSE(exists(path));
}

TEST(PlatformTest, ExecutablePathNamesThisProgram) {
#ifdef _WIN32
  const std::string name = "\\platform_tests.exe";
#else
  const std::string name = "/platform_tests";
#endif
  std::string path = executablePath();
  // Guards the subtraction below, which would wrap round for a shorter path.
  ASSERT_GT(path.size(), name.size());
  // Only the end is compared, since the folder depends on where the tests were built.
  EXPECT_EQ(path.substr(path.size() - name.size()), name) << path;
  auto info = stat(path);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_FALSE(info->isDirectory);
  EXPECT_GT(info->size, 0u);
}

TEST(PlatformTest, GetEnv) {
  const std::string name = "VH_PLATFORM_TEST_VARIABLE";
  // An ordinary value, an empty one, none at all, text outside ASCII and a long one. The unset
  // case follows a set one, so it shows that removal works.
  const std::optional<std::string> values[] = {"abc", "", std::nullopt, "岚石 前哨", std::string(1000, 'v')};
  for (const auto& value : values) {
    SCOPED_TRACE(value ? "\"" + *value + "\"" : "unset");
    setEnv(name, value);
    // Compares optionals, so an empty value and a missing one do not pass for each other.
    EXPECT_EQ(getEnv(name), value);
  }
  EXPECT_EQ(getEnv(""), std::nullopt);
}

TEST(PlatformTest, ChineseNames) {
  TempDir tmp;
  const std::string dir = tmp / "岚石前哨", file = dir + sep + "前哨.txt";
  ASSERT_TRUE(makeDirs(dir));
  writeText(file, "内容");
  EXPECT_EQ(readText(file), "内容");
  // The system sees the intended name, not bytes read in some code page.
#ifdef _WIN32
  EXPECT_NE(GetFileAttributesW((wide(tmp.path()) + L"\\\u5c9a\u77f3\u524d\u54e8\\\u524d\u54e8.txt").c_str()),
            INVALID_FILE_ATTRIBUTES);
#else
  // The name is spelled in UTF-8 bytes and checked with a direct system call. Reading the file
  // back through the layer proves less: a name garbled the same way on both trips would still be
  // found.
  EXPECT_EQ(
      ::access((tmp.path() + "/\xe5\xb2\x9a\xe7\x9f\xb3\xe5\x89\x8d\xe5\x93\xa8/\xe5\x89\x8d\xe5\x93\xa8.txt").c_str(),
               F_OK),
      0);
#endif
  ASSERT_TRUE(renameReplace(file, dir + sep + "石.txt"));
  EXPECT_EQ(readText(dir + sep + "石.txt"), "内容");
  auto removed = removeTree(dir);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(exists(dir));
}

TEST(ProcessTest, RunGivesTheExitCodeStartDoesNotWait) {
  TempDir tmp;
#ifdef _WIN32
  const std::string shell = getEnv("ComSpec").value_or("C:\\windows\\system32\\cmd.exe");
  auto exitWith = [&](const std::string& code) { return ProcessStart{shell, {"/c", "exit " + code}, tmp.path()}; };
#else
  const std::string shell = "/bin/sh";
  auto exitWith = [&](const std::string& code) { return ProcessStart{shell, {"-c", "exit " + code}, tmp.path()}; };
#endif
  test::ChildProcessGuard started(shell);  // the child startProcess leaves: reaped, or ended if it still runs
  for (int code : {0, 3, 42}) {
    auto ran = runProcess(exitWith(std::to_string(code)));
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(*ran, code);
  }
  EXPECT_TRUE(startProcess(exitWith("7")));
  const std::string missing = tmp / "missing.exe";
  auto notRun = runProcess({missing, {}, {}});
  ASSERT_FALSE(notRun);
  expectError(notRun.error(), "start " + missing + ": ");
  auto notStarted = startProcess({missing, {}, {}});
  ASSERT_FALSE(notStarted);
  expectError(notStarted.error(), "start " + missing + ": ");
}

// A child that outlives our wait must not keep an inheritable handle of ours open: a script
// reading our output through a pipe would otherwise wait for the game to end.
TEST(ProcessTest, ChildGetsNoneOfOurInheritableHandles) {
  TempDir tmp;
  const std::string release = tmp / "release";
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  Handle reader(readEnd), writer(writeEnd);
  ProcessStart waiter{std::string(VH_FAKE_POWERSHELL_DIR) + "\\powershell.exe", {}, tmp.path()};
#else
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // without O_CLOEXEC: inheritable
  Fd reader(ends[0]), writer(ends[1]);
  ProcessStart waiter{
      "/bin/sh", {"-c", "while [ ! -e \"$VH_FAKE_POWERSHELL_WAIT\" ]; do sleep 0.05; done"}, tmp.path()};
#endif
  // The child waits for `release`, which never comes: it is ended when the test ends, on every
  // way out, the failed ones included.
  test::ChildProcessGuard child(waiter.program);
  setEnv("VH_FAKE_POWERSHELL_WAIT", release);
  auto started = startProcess(waiter);
  setEnv("VH_FAKE_POWERSHELL_WAIT", std::nullopt);
  ASSERT_TRUE(started) << started.error().message();
  writer.reset();

  // End of file comes as soon as our own write end is closed; a child holding a copy would
  // keep it away for as long as it runs, past any bound.
#ifdef _WIN32
  const bool endOfFile = test::waitFor([&] {
    DWORD available = 0;
    return !PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) &&
           GetLastError() == ERROR_BROKEN_PIPE;
  });
#else
  pollfd watch{reader.get(), POLLIN, 0};
  char byte = 0;
  const bool endOfFile =
      ::poll(&watch, 1, static_cast<int>(test::waitBound.count())) == 1 && ::read(reader.get(), &byte, 1) == 0;
#endif
  EXPECT_TRUE(endOfFile) << "the child inherited the pipe's write end";
}

// Counts the closes of a pretend handle type.
struct CountingTraits {
  using Native = int;
  // One list for all handles of this type, so it must be cleared before use. It keeps the order of
  // the closes as well as their number.
  static inline std::vector<int> closed;
  // 0 stands for "no handle", so the test's real handles begin at 1.
  static int invalid() { return 0; }
  static void close(int handle) { closed.push_back(handle); }
};

TEST(HandleTest, ClosesExactlyOnceWhateverTheOwnerDoes) {
  using Owned = UniqueHandle<CountingTraits>;
  CountingTraits::closed.clear();
  {
    Owned none;
    EXPECT_FALSE(none);
    Owned a(1);
    // Ownership of 1 passes from a to b without a close; a is empty and has nothing to close at
    // the end.
    Owned b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 1);
    Owned c(2);
    c = std::move(b);  // closes 2, takes 1
    EXPECT_EQ(CountingTraits::closed, (std::vector<int>{2}));
    Owned d(3);
    EXPECT_EQ(d.release(), 3);  // the caller's now: never closed here
    EXPECT_FALSE(d);
    c.reset(4);  // closes 1
  }              // closes 4
  // 3 is missing because it was released, and there is no 0, so the empty and moved-from handles
  // closed nothing.
  EXPECT_EQ(CountingTraits::closed, (std::vector<int>{2, 1, 4}));
}

TEST(PlatformTest, NativePath) {
#ifdef _WIN32
  // Windows keeps both kinds of separator as they are.
  EXPECT_EQ(nativePath("C:\\a/b"), "C:\\a/b");
#else
  // On POSIX each backslash is turned, the trailing one too.
  EXPECT_EQ(nativePath("a\\b/c\\"), "a/b/c/");
#endif
}

// Large draws are made in pieces on Windows: every piece, the last short one too, gets filled.
TEST(PlatformTest, SystemRandomFillsEveryByte) {
  std::vector<std::uint8_t> drawn((3u << 20) + 5, 0);
  ASSERT_TRUE(systemRandom(drawn));
  for (std::size_t at = 0; at < drawn.size(); at += 4096) {
    const auto end = drawn.begin() + static_cast<std::ptrdiff_t>(std::min(drawn.size(), at + 4096));
    EXPECT_TRUE(
        std::any_of(drawn.begin() + static_cast<std::ptrdiff_t>(at), end, [](std::uint8_t b) { return b != 0; }))
        << "block at " << at;
  }
  EXPECT_TRUE(systemRandom({}));
}

}  // namespace
}  // namespace vh::platform
