#include "staged_file.h"

#include <utility>

#include "platform/platform.h"

namespace vh::release {

StagedFile::StagedFile(std::string finalPath) : finalPath_(std::move(finalPath)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      file_(std::move(other.file_)),
      pending_(std::exchange(other.pending_, false)) {}

StagedFile::~StagedFile() {
  if (!pending_) return;
  (void)file_.close();  // Windows removes no file that is still open
  (void)platform::remove(temporaryPath());
}

// Beside the final name, so that the rename stays on one volume and is a single step.
std::string StagedFile::temporaryPath() const { return finalPath_ + ".publishing"; }

Result<StagedFile> StagedFile::write(std::string_view finalPath, std::span<const std::uint8_t> bytes) {
  StagedFile staged{std::string(finalPath)};
  // A failed write may have created the file; the destructor removes it.
  VH_TRY(platform::writeFile(staged.temporaryPath(), bytes, 0644));
  return staged;
}

Result<StagedFile> StagedFile::open(std::string_view finalPath) {
  StagedFile staged{std::string(finalPath)};
  VH_TRY_ASSIGN(file, platform::File::create(staged.temporaryPath(), platform::File::Access::writeOnly, 0644));
  staged.file_ = std::move(file);
  return staged;
}

Status StagedFile::commit() {
  if (!pending_) return fail(finalPath_ + ": already committed");
  if (file_.isOpen()) VH_TRY(file_.close());
  VH_TRY(platform::renameReplace(temporaryPath(), finalPath_));
  pending_ = false;
  return {};
}

}  // namespace vh::release
