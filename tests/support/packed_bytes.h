#pragma once
// The publisher's pack, read back whole, for tests that look at an archive's bytes: packFolder
// writes to disk as it goes, and this puts its archive beside the source folder, reads it and
// removes it again.

#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "release.h"

namespace vh::test {

struct PackedBytes {
  std::vector<std::uint8_t> bytes;
  std::vector<release::BaseReport> bases;
};

inline Result<PackedBytes> packToBytes(const std::string& sourceDir, std::span<const std::string> baseDirs = {}) {
  static std::atomic<int> count = 0;
  const std::string out = sourceDir + ".packed-" + std::to_string(++count) + ".zip";
  VH_TRY_ASSIGN(packed, release::packFolder(vh::platform::realFileSystem(), sourceDir, out, baseDirs));
  VH_TRY(packed.archive.commit(platform::StagedFile::Flush::no));
  VH_TRY_ASSIGN(bytes, platform::readFile(out));
  (void)platform::remove(out);
  return PackedBytes{std::move(bytes), std::move(packed.bases)};
}

}  // namespace vh::test
