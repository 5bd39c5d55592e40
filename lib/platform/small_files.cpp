#include "platform/small_files.h"

#include <algorithm>
#include <utility>

namespace vh::platform {

StagedFile::StagedFile(FileSystem& files, std::string finalPath, std::string temporaryPath)
    : files_(&files), finalPath_(std::move(finalPath)), temporaryPath_(std::move(temporaryPath)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : files_(other.files_),
      finalPath_(std::move(other.finalPath_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      file_(std::move(other.file_)),
      pending_(std::exchange(other.pending_, false)) {}

StagedFile::~StagedFile() {
  if (!pending_) return;
  if (file_.isOpen()) (void)file_.close();  // Windows removes no file that is still open
  (void)files_->remove(temporaryPath_);
}

Result<StagedFile> StagedFile::open(FileSystem& files, std::string finalPath, std::string temporaryPath,
                                    unsigned mode) {
  StagedFile staged(files, std::move(finalPath), std::move(temporaryPath));
  auto file = files.create(staged.temporaryPath_, File::Access::writeOnly, mode);
  if (!file) {
    staged.pending_ = false;  // nothing was made, or a folder stands there: nothing of ours to remove
    return fail(file.error());
  }
  staged.file_ = std::move(*file);
  return staged;
}

Result<StagedFile> StagedFile::write(FileSystem& files, std::string finalPath, std::string temporaryPath,
                                     std::span<const std::uint8_t> bytes, unsigned mode) {
  VH_TRY_ASSIGN(staged, open(files, std::move(finalPath), std::move(temporaryPath), mode));
  // A failed write leaves the file created; the destructor removes it.
  VH_TRY(staged.file_.write(bytes));
  return staged;
}

Status StagedFile::commit(Flush flush) {
  if (!pending_) return fail(finalPath_ + ": already committed");
  if (file_.isOpen()) {
    if (flush == Flush::yes) VH_TRY(file_.flush());
    VH_TRY(file_.close());
  }
  VH_TRY(files_->renameReplace(temporaryPath_, finalPath_));
  pending_ = false;
  return {};
}

Status writeSmallFile(FileSystem& files, std::string_view path, std::span<const std::uint8_t> bytes, unsigned mode) {
  VH_TRY_ASSIGN(file, files.create(path, File::Access::writeOnly, mode));
  VH_TRY(file.write(bytes));
  return file.close();
}

Status writeStaged(FileSystem& files, std::string finalPath, std::string temporaryPath,
                   std::span<const std::uint8_t> bytes, unsigned mode, StagedFile::Flush flush) {
  VH_TRY_ASSIGN(staged, StagedFile::write(files, std::move(finalPath), std::move(temporaryPath), bytes, mode));
  return staged.commit(flush);
}

Result<std::optional<std::string>> readSmallFile(FileSystem& files, std::string_view path, std::size_t cap) {
  VH_TRY_ASSIGN(file, files.openRead(path));
  // One byte more than the cap tells a file that is too long without reading any further. The
  // size is only a hint for the buffer (the file may change meanwhile).
  const std::size_t limit = cap + 1;
  std::size_t capacity = std::min<std::size_t>(limit, 4096);
  if (auto size = file.size(); size && *size < limit) capacity = std::max<std::size_t>(capacity, *size + 1);
  std::string text(capacity, '\0');
  std::size_t used = 0;
  while (used < limit) {
    if (used == text.size()) text.resize(std::min(limit, text.size() * 2));
    auto room = std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()).subspan(used);
    VH_TRY_ASSIGN(got, file.read(room));
    if (got == 0) break;
    used += got;
  }
  if (used > cap) return std::optional<std::string>();
  text.resize(used);
  return std::optional<std::string>(std::move(text));
}

}  // namespace vh::platform
