// The walker on several threads: whatever the threads' timing, a failure at any entry is that
// entry's, nothing after it is put in place, and progress is told in archive order.

#include "zip/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/path.h"
#include "platform/platform.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/testutil.h"
#include "tests/support/zip_test_util.h"
#include "zip/zip_writer.h"

namespace vh::zip {
namespace {

using namespace vh::zip::test;

// The walker's own rules only: these tests are about its threads, not about whose folder it
// writes into.
std::optional<std::string> noOwnState(std::string_view) { return std::nullopt; }
const ExtractPolicy installing{noOwnState, ".installing"};
const ExtractPolicy updating{noOwnState, ".vh-update-part"};

// Files of mixed sizes in a few folders: some one piece, some many, one past the whole-entry
// limit (streamed), so threads finish out of order.
struct File {
  std::string name;
  std::vector<std::uint8_t> content;
};
std::vector<File> mixedFiles() {
  std::vector<File> files;
  const std::size_t sizes[] = {700'000, 10, 3'000'000, 0,  262'144, 5, static_cast<std::size_t>(wholeEntryLimit) + 1,
                               90'000,  1,  1'500'000, 33, 600'000};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    File file{(i % 3 == 0   ? ""
               : i % 3 == 1 ? "data/"
                            : "data/maps/") +
                  std::string("f") + std::to_string(i) + ".bin",
              {}};
    file.content.resize(sizes[i]);
    for (std::size_t b = 0; b < sizes[i]; ++b)
      file.content[b] = static_cast<std::uint8_t>((b * 31 + i) % 251 ^ (b >> 10));
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<std::uint8_t> archiveOf(const std::vector<File>& files) {
  Writer writer;
  for (const auto& file : files) EXPECT_TRUE(writer.addFile(file.name, file.content));
  return writer.finish().value();
}

std::string slashes(std::string_view path) {
  std::string out(path);
  std::ranges::replace(out, '\\', '/');
  return out;
}

// Every file and folder below `root`, as relative paths ("x/" a folder).
std::vector<std::string> listing(const std::string& root, const std::string& relative = "") {
  std::vector<std::string> out;
  auto listed = platform::listDirectory(relative.empty() ? root : root + "/" + relative);
  if (!listed) return out;
  for (const auto& entry : *listed) {
    const std::string path = relative + entry.name;
    out.push_back(entry.isDirectory ? path + "/" : path);
    if (entry.isDirectory) {
      for (auto& below : listing(root, path + "/")) out.push_back(below);
    }
  }
  std::ranges::sort(out);
  return out;
}

// What one thread extracting in order leaves when entry `failed` fails: the files before it,
// with the folders they and the failing entry need (`failed` past the end: every file).
std::vector<std::string> leftBySequentialWalk(const std::vector<File>& files, std::size_t failed,
                                              const std::vector<std::string>& extra = {}) {
  std::vector<std::string> out = extra;
  for (std::size_t i = 0; i <= failed && i < files.size(); ++i) {
    if (i < failed) out.push_back(files[i].name);
    for (std::string folder = files[i].name; folder.find('/') != std::string::npos;) {
      folder = folder.substr(0, folder.rfind('/'));
      out.push_back(folder + "/");
    }
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Records the observer's calls; they come from the walker's threads, one at a time.
class Recorder : public ExtractObserver {
 public:
  void onFileStart(const Entry& entry) override { calls.push_back("start " + entry.name); }
  void onFileBytes(const Entry& entry, std::size_t count) override {
    if (calls.empty() || calls.back() != "bytes " + entry.name) calls.push_back("bytes " + entry.name);
    bytes[entry.name] += count;
  }
  std::vector<std::string> calls;
  std::map<std::string, std::size_t> bytes;
};

TEST(ExtractArchive, WritesEveryFileAndReportsInArchiveOrder) {
  vh::test::TempDir dir;
  const auto files = mixedFiles();
  const auto zip = archiveOf(files);
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive);
  Recorder recorder;
  ASSERT_TRUE(extractArchive(*archive, dir / "inst", "illegal path in archive: ", installing,
                             platform::realFileSystem(), &recorder));
  std::vector<std::string> expectedCalls;
  for (const auto& file : files) {
    EXPECT_EQ(vh::test::readText(dir / ("inst/" + file.name)), std::string(file.content.begin(), file.content.end()))
        << file.name;
    expectedCalls.push_back("start " + file.name);
    if (!file.content.empty()) expectedCalls.push_back("bytes " + file.name);
    EXPECT_EQ(recorder.bytes[file.name], file.content.size()) << file.name;
  }
  EXPECT_EQ(recorder.calls, expectedCalls);
  EXPECT_EQ(listing(dir / "inst"), leftBySequentialWalk(files, files.size()));
}

// Each step of each file made to fail in turn: the error is that step's, the files before it
// are in place, nothing after it is, and no temporary is left but a complete one whose rename
// failed.
TEST(ExtractArchive, AFailureAtAnyFileEndsTheWalkThereWithItsOwnError) {
  const auto files = mixedFiles();
  const auto zip = archiveOf(files);
  for (const char* operation : {"create", "renameReplace"}) {
    for (std::size_t k = 0; k < files.size(); ++k) {
      SCOPED_TRACE(std::string(operation) + " of " + files[k].name);
      vh::test::TempDir dir;
      auto archive = Archive::openMemory(zip);
      ASSERT_TRUE(archive);
      const std::string temporary = files[k].name + ".installing";
      vh::test::FaultyFileSystem failing{vh::platform::realFileSystem()};
      failing.failWhen = [&](std::string_view op, std::string_view path) {
        return op == operation && slashes(path).ends_with("/inst/" + temporary);
      };
      Recorder recorder;
      auto status = extractArchive(*archive, dir / "inst", "illegal path in archive: ", installing, failing, &recorder);
      ASSERT_FALSE(status);
      EXPECT_TRUE(status.error().message().starts_with(std::string(operation) + " ")) << status.error().message();
      EXPECT_TRUE(slashes(status.error().message()).ends_with(temporary + ": injected failure"))
          << status.error().message();
      const bool renameFailed = std::string_view(operation) == "renameReplace";
      EXPECT_EQ(listing(dir / "inst"),
                leftBySequentialWalk(files, k, renameFailed ? std::vector{temporary} : std::vector<std::string>{}));
      if (renameFailed) {
        EXPECT_EQ(vh::test::readText(dir / ("inst/" + temporary)),
                  std::string(files[k].content.begin(), files[k].content.end()));
      }
      // Progress went no further than the failing file.
      ASSERT_FALSE(recorder.calls.empty());
      EXPECT_TRUE(recorder.calls.back().ends_with(" " + files[k].name)) << recorder.calls.back();
    }
  }
}

// A damaged entry in the middle, with larger ones after it that other threads are writing:
// its own error, the same as reading it alone gives.
TEST(ExtractArchive, ADamagedEntryIsTheOneReported) {
  auto files = mixedFiles();
  std::vector<RawEntry> raw;
  for (const auto& file : files) raw.push_back(deflatedEntry(file.name, file.content));
  raw[4].crc ^= 1;
  const auto zip = buildArchive(raw);
  vh::test::TempDir dir;
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive);
  auto status = extractArchive(*archive, dir / "inst", "illegal path in archive: ", installing,
                               platform::realFileSystem(), nullptr);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "zip: checksum error: " + files[4].name);
  EXPECT_EQ(listing(dir / "inst"), leftBySequentialWalk(files, 4));
}

// The update's temporaries: a failure at any file removes every temporary written, whichever
// thread wrote it, and leaves the final files as they were.
TEST(WriteTemporaries, AFailureAtAnyFileLeavesNoTemporary) {
  const auto files = mixedFiles();
  const auto zip = archiveOf(files);
  for (const char* operation : {"create", "flush"}) {
    for (std::size_t k = 0; k < files.size(); ++k) {
      SCOPED_TRACE(std::string(operation) + " of " + files[k].name);
      vh::test::TempDir dir;
      ASSERT_TRUE(platform::makeDirs(dir / "inst"));
      vh::test::writeText(dir / "inst/f0.bin", "the installed one");
      auto archive = Archive::openMemory(zip);
      ASSERT_TRUE(archive);
      const std::string temporary = files[k].name + std::string(updating.temporarySuffix);
      vh::test::FaultyFileSystem failing{vh::platform::realFileSystem()};
      failing.failWhen = [&](std::string_view op, std::string_view path) {
        return op == operation && slashes(path).ends_with("/inst/" + temporary);
      };
      auto plan = planExtraction(*archive, dir / "inst", "unsafe zip entry path: ", updating, failing);
      ASSERT_TRUE(plan);
      auto status = writeTemporaries(*archive, *plan, failing, nullptr);
      ASSERT_FALSE(status);
      EXPECT_TRUE(slashes(status.error().message()).ends_with(temporary + ": injected failure"))
          << status.error().message();
      for (const auto& path : listing(dir / "inst")) {
        EXPECT_FALSE(path.ends_with(updating.temporarySuffix)) << path;
      }
      EXPECT_EQ(vh::test::readText(dir / "inst/f0.bin"), "the installed one");
    }
  }
}

}  // namespace
}  // namespace vh::zip
