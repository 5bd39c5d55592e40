/*
 * Sets up a real temporary folder with one intact file and several kinds of mismatch, then checks
 * it against one list twice, by size alone and by digest.
 */
#include "install/installed_files.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/file_system.h"
#include "tests/support/testutil.h"

namespace vh::install {
namespace {

std::string digestOf(std::string_view text) { return encodeHex(crypto::sha256(asBytes(text))); }

TEST(InstalledFiles, FindsEveryFileThatIsNotWhatTheListSays) {
  test::TempDir dir;
  auto& files = platform::realFileSystem();
  ASSERT_TRUE(files.makeDirs(dir.path() + "/data/folder-instead"));
  test::writeText(dir.path() + "/whole.txt", "whole");
  test::writeText(dir.path() + "/data/short.txt", "shor");
  test::writeText(dir.path() + "/data/edited.txt", "edited!");
  FileList list;
  // "edited!" and "Edited!" are both 7 bytes, so only the digest tells them apart; "shor" is 4
  // bytes where 5 are listed.
  list.files = {{"data/edited.txt", 7, digestOf("Edited!")},
                {"data/folder-instead", 3, digestOf("abc")},
                {"data/gone.txt", 4, digestOf("gone")},
                {"data/short.txt", 5, digestOf("short")},
                {"whole.txt", 5, digestOf("whole")}};
  using K = FileFinding::Kind;
  const std::vector<std::pair<std::string, K>> bySize = {
      {"data/folder-instead", K::notAFile}, {"data/gone.txt", K::missing}, {"data/short.txt", K::wrongSize}};
  auto byDigest = bySize;
  // Goes in front because findings keep the list's order and data/edited.txt is listed first.
  byDigest.insert(byDigest.begin(), {"data/edited.txt", K::wrongContent});
  for (bool digests : {false, true}) {
    std::vector<std::pair<std::string, K>> seen;
    for (const auto& f : checkInstalledFiles(files, dir.path(), list, digests)) seen.emplace_back(f.path, f.kind);
    EXPECT_EQ(seen, digests ? byDigest : bySize);
  }
  const auto found = checkInstalledFiles(files, dir.path(), list, true);
  // With digests the order is edited, folder, gone, short, so index 3 is data/short.txt.
  EXPECT_EQ(describeFinding(found[3]), "4 bytes instead of 5");
}

}  // namespace
}  // namespace vh::install
