#include "platform/file_system.h"

namespace vh::platform {

Result<File> RealFileSystem::create(std::string_view path, File::Access access, unsigned mode) {
  return File::create(path, access, mode, budget_);
}
Result<File> RealFileSystem::openRead(std::string_view path) { return File::openRead(path); }
Result<File> RealFileSystem::openAppend(std::string_view path) { return File::openAppend(path); }
Result<std::uint64_t> RealFileSystem::freeSpace(std::string_view path) { return platform::freeSpace(path); }
Result<FileInfo> RealFileSystem::stat(std::string_view path) { return platform::stat(path); }
Status RealFileSystem::makeDirs(std::string_view path) { return platform::makeDirs(path); }
Status RealFileSystem::renameReplace(std::string_view from, std::string_view to) {
  return platform::renameReplace(from, to, budget_);
}
Status RealFileSystem::renameNoReplace(std::string_view from, std::string_view to) {
  return platform::renameNoReplace(from, to, budget_);
}
Status RealFileSystem::remove(std::string_view path) { return platform::remove(path, budget_); }
Status RealFileSystem::removeTree(std::string_view path) { return platform::removeTree(path, budget_); }
Status RealFileSystem::clearBlockingAttributes(std::string_view path) {
  return platform::clearBlockingAttributes(path);
}
std::optional<FileId> RealFileSystem::fileId(std::string_view path) { return platform::fileId(path); }
Result<std::vector<DirEntry>> RealFileSystem::listDirectory(std::string_view path) {
  return platform::listDirectory(path);
}
Result<std::optional<FileLock>> RealFileSystem::tryLock(std::string_view path) { return FileLock::tryTake(path); }
Status RealFileSystem::awaitRelease(std::string_view path) { return platform::awaitRelease(path, budget_); }

std::unique_ptr<FileSystem> RealFileSystem::drawingOn(HoldBudget* budget) {
  return std::make_unique<RealFileSystem>(budget);
}

FileSystem& realFileSystem() {
  static RealFileSystem real(nullptr);
  return real;
}

}  // namespace vh::platform
