// Every sample of the shared ZIP conformance set, read from a file and from memory: it reads
// cleanly to the end of every entry, or it gives an error; never a crash. The table pins the
// outcome of each known sample so a change of behaviour shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/platform.h"
#include "tests/support/testutil.h"
#include "tests/support/zip_test_util.h"
#include "zip/zip_reader.h"

namespace vh::zip {
namespace {

using namespace vh::zip::test;

// "ok N" for an archive of N entries that all read to their end, else the first error.
std::string outcome(Result<Archive> archive) {
  if (!archive) return archive.error().message();
  for (const Entry& entry : archive->entries()) {
    // The decoded bytes are dropped here; only whether the read reached its end matters.
    auto data = readEntry(*archive, entry, 4096);
    // The first failing entry in archive order decides the outcome, so a sample with several bad
    // entries is pinned by the earliest one.
    if (!data) return data.error().message();
  }
  // An archive without entries never enters the loop and gives "ok 0", as empty.zip does.
  return "ok " + std::to_string(archive->entries().size());
}

// The text also picks the kind of match: one starting with "ok " is compared whole, anything else
// is looked for inside the error.
struct Expected {
  const char* outcome;  // "ok N", or a part of the error text
};

// Keys are paths relative to the conformance folder, with forward slashes on every platform. The
// static map is built once, so iterators from separate calls belong to the same container and can
// be compared. A key listed twice would silently keep its first value.
const std::map<std::string, Expected>& expectations() {
  static const std::map<std::string, Expected> table = {
      {"dotnet-runtime-assets/CDoffsetOutOfBounds.zip", {"central directory (offset 160, 170 bytes) lies past"}},
      {"dotnet-runtime-assets/EOCDmissing.zip", {"not a ZIP archive"}},
      {"dotnet-runtime-assets/InvalidWindowsFileNameChars.zip", {"ok 6"}},
      {"dotnet-runtime-assets/backslashes_FromWindows.zip", {"ok 1"}},
      {"dotnet-runtime-assets/compressedSizeOutOfBounds.zip", {"stored entry whose compressed and uncompressed"}},
      {"dotnet-runtime-assets/empty.zip", {"ok 0"}},
      {"dotnet-runtime-assets/emptyWith64KBComment.zip", {"ok 0"}},
      {"dotnet-runtime-assets/encrypted_entries_aes256.zip", {"encrypted entries are not supported"}},
      {"dotnet-runtime-assets/encrypted_entries_weak.zip", {"encrypted entries are not supported"}},
      {"dotnet-runtime-assets/filenameTimeAndSizesDifferentInLH.zip", {"ok 1"}},
      {"dotnet-runtime-assets/invalidDeflate.zip", {"corrupt compressed data"}},
      {"dotnet-runtime-assets/localFileOffsetOutOfBounds.zip", {"local header offset past the end"}},
      {"dotnet-runtime-assets/nameRooted.zip", {"ok 1"}},
      {"dotnet-runtime-assets/nameSlashedAndNonzero.zip", {"ok 1"}},
      {"dotnet-runtime-assets/noexplicitdir.zip", {"ok 1"}},
      {"dotnet-runtime-assets/prepended.zip", {"ok 1"}},
      {"dotnet-runtime-assets/tttt.zip", {"wrong uncompressed size (more data than the declared 256 bytes)"}},
      {"dotnet-runtime-assets/unicode.zip", {"ok 1"}},
      {"dotnet-runtime-assets/zip64ThenExtraData.zip", {"ok 1"}},
      {"microsoft-RecursiveExtractor/zbsm.zip", {"entries overlap"}},
      {"nih-at-libzip/broken.zip", {"encrypted entries are not supported: cryptok"}},
      {"nih-at-libzip/filename_duplicate.zip", {"ok 2"}},
      {"nih-at-libzip/filename_empty.zip", {"ok 1"}},
      {"nih-at-libzip/incons-data.zip", {"checksum error"}},
      {"nih-at-libzip/incons-eocd64.zip", {"does not match the end record"}},
      {"nih-at-libzip/incons-filename-nul-byte.zip", {"ok 1"}},
      {"nih-at-libzip/incons-local-magic-bad.zip", {"bad local header signature"}},
      {"nih-at-libzip/incons-trailing-garbage.zip", {"data after the end of the compressed stream"}},
      {"nih-at-libzip/incons-zip64-checkcons-overflow.zip", {"entry data runs past the end"}},
      {"nih-at-libzip/multidisk.zip", {"multi-disk"}},
      {"nih-at-libzip/streamed-zip64.zip", {"ok 1"}},
      {"nih-at-libzip/testbzip2.zip", {"unsupported compression method 12"}},
      {"nih-at-libzip/testdeflated.zip", {"ok 1"}},
      {"nih-at-libzip/testfile-truncated.zip", {"not a ZIP archive"}},
      {"nih-at-libzip/teststored.zip", {"ok 1"}},
      {"nih-at-libzip/zip64.zip", {"ok 1"}},
      {"snyk-zip-slip-vulnerability/zip-slip-win.zip", {"ok 2"}},
      {"snyk-zip-slip-vulnerability/zip-slip.zip", {"ok 2"}},
      {"zip-rs-zip2/data_descriptor.zip", {"ok 1"}},
      {"zip-rs-zip2/invalid_cde_number_of_files_allocation_greater_offset.zip", {"zip: "}},
      {"zip-rs-zip2/symlink.zip", {"ok 1"}},
      {"zip-rs-zip2/zip64_magic_in_filename_1.zip", {"ok 1"}},
  };
  return table;
}

TEST(ZipConformance, EverySample) {
  auto dir = vh::test::conformanceDir("zip");
  // A machine without the samples skips the test instead of failing it.
  if (!dir) GTEST_SKIP() << "no shared ZIP conformance data on this machine";
  std::set<std::string> seen;
  std::error_code ec;
  // With an error_code the walk does not throw: a failed open or step sets ec and ends the loop,
  // and the assertion after the loop turns that into a failure, so a walk cut short cannot pass.
  for (std::filesystem::recursive_directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".zip") continue;
    const std::string path = it->path().string();
    // generic_string gives forward slashes on Windows too; with native separators no table key
    // would be found there.
    const std::string rel = it->path().lexically_relative(*dir).generic_string();
    seen.insert(rel);
    SCOPED_TRACE(rel);

    const std::string fromFile = outcome(Archive::openFile(platform::realFileSystem(), path));
    auto bytes = platform::readFile(path);
    ASSERT_TRUE(bytes) << bytes.error().message();
    const std::string fromMemory = outcome(Archive::openMemory(*bytes));
    // The two sources take different paths in the entry reader: memory is fed to the decoder
    // straight from the mapped span, a file through a buffer. Neither the verdict nor its wording
    // may depend on that.
    EXPECT_EQ(fromFile, fromMemory);
    // rfind from position 0 can match only at the start, so this is a prefix test. It holds for
    // samples outside the table too, and an error without the "zip: " prefix fails it.
    EXPECT_TRUE(fromFile.rfind("ok ", 0) == 0 || fromFile.rfind("zip: ", 0) == 0) << fromFile;

    auto known = expectations().find(rel);
    if (known == expectations().end()) {
      // A sample new to the folder is only noted, after passing the checks above, so adding one
      // does not break the test.
      std::printf("[ note     ] %s (not in the table): %s\n", rel.c_str(), fromFile.c_str());
      continue;
    }
    const std::string want = known->second.outcome;
    if (want.rfind("ok ", 0) == 0) {
      // Equality matters here: "ok 10" contains "ok 1" but is a different count.
      EXPECT_EQ(fromFile, want);
    } else {
      EXPECT_TRUE(hasText(fromFile, want));
    }
  }
  ASSERT_FALSE(ec) << ec.message();
  // The reverse check: a table key whose sample was not met in the walk fails, so a pinned case
  // cannot vanish unnoticed.
  for (const auto& [rel, _] : expectations()) EXPECT_TRUE(seen.count(rel)) << "sample missing: " << rel;
}

// Names come back exactly as stored, traversal and NUL bytes included.
TEST(ZipConformance, NamesAsStored) {
  auto dir = vh::test::conformanceDir("zip");
  if (!dir) GTEST_SKIP() << "no shared ZIP conformance data on this machine";
  auto names = [&](const std::string& rel) {
    std::vector<std::string> out;
    auto archive = Archive::openFile(platform::realFileSystem(), *dir + "/" + rel);
    // EXPECT, since ASSERT's bare return would not compile in a lambda that returns a value. A
    // failed open gives an empty list, which then fails the comparison as well.
    EXPECT_TRUE(archive) << rel;
    if (archive) {
      for (const Entry& e : archive->entries()) out.push_back(e.name);
    }
    return out;
  };
  // Forty times "../" makes 120 characters, all of which must come back in front of
  // "tmp/evil.txt".
  std::string slip;
  for (int i = 0; i < 40; ++i) slip += "../";
  EXPECT_EQ(names("snyk-zip-slip-vulnerability/zip-slip.zip"),
            (std::vector<std::string>{"good.txt", slip + "tmp/evil.txt"}));
  // The explicit length keeps the NUL: built from the literal alone, the string would stop at
  // "te".
  EXPECT_EQ(names("nih-at-libzip/incons-filename-nul-byte.zip"), (std::vector<std::string>{std::string("te\0t", 4)}));
  EXPECT_EQ(names("dotnet-runtime-assets/unicode.zip"),
            (std::vector<std::string>{"\xed\x95\x9c\xea\xb8\x80.txt"}));  // 한글.txt
  EXPECT_EQ(names("dotnet-runtime-assets/backslashes_FromWindows.zip"), (std::vector<std::string>{"aa\\bb\\cc\\dd"}));
}

}  // namespace
}  // namespace vh::zip
