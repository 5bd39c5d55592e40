#include "staged_file.h"

#include <string>

namespace vh::release {
namespace {

// Beside the final name, so that the rename stays on one volume and is a single step.
std::string temporaryOf(std::string_view finalPath) { return std::string(finalPath) + ".publishing"; }

}  // namespace

Result<platform::StagedFile> stageFile(platform::FileSystem& files, std::string_view finalPath) {
  return platform::StagedFile::open(files, std::string(finalPath), temporaryOf(finalPath), 0644);
}

Result<platform::StagedFile> stageBytes(platform::FileSystem& files, std::string_view finalPath,
                                        std::span<const std::uint8_t> bytes) {
  return platform::StagedFile::write(files, std::string(finalPath), temporaryOf(finalPath), bytes, 0644);
}

}  // namespace vh::release
