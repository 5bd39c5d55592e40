#include "platform/file_system.h"

namespace vh::platform {

Result<File> FileSystem::create(std::string_view path, File::Access access, unsigned mode) {
  return File::create(path, access, mode);
}
Result<File> FileSystem::openRead(std::string_view path) { return File::openRead(path); }
Result<File> FileSystem::openAppend(std::string_view path) { return File::openAppend(path); }
Status FileSystem::write(File& file, std::span<const std::uint8_t> data, std::string_view) { return file.write(data); }
Result<std::uint64_t> FileSystem::freeSpace(std::string_view path) { return platform::freeSpace(path); }
Result<FileInfo> FileSystem::stat(std::string_view path) { return platform::stat(path); }
Status FileSystem::makeDirs(std::string_view path) { return platform::makeDirs(path); }
Status FileSystem::renameReplace(std::string_view from, std::string_view to) {
  return platform::renameReplace(from, to);
}
Status FileSystem::renameNoReplace(std::string_view from, std::string_view to) {
  return platform::renameNoReplace(from, to);
}
Status FileSystem::remove(std::string_view path) { return platform::remove(path); }
Status FileSystem::removeTree(std::string_view path) { return platform::removeTree(path); }
Status FileSystem::clearBlockingAttributes(std::string_view path) { return platform::clearBlockingAttributes(path); }
std::optional<FileId> FileSystem::fileId(std::string_view path) { return platform::fileId(path); }
Result<std::vector<DirEntry>> FileSystem::listDirectory(std::string_view path) { return platform::listDirectory(path); }

Status FileSystem::flush(File& file, std::string_view) { return file.flush(); }
Result<std::optional<FileLock>> FileSystem::tryLock(std::string_view path) { return FileLock::tryTake(path); }
Status FileSystem::awaitRelease(std::string_view path) { return platform::awaitRelease(path); }

FileSystem& realFileSystem() {
  static FileSystem real;
  return real;
}

}  // namespace vh::platform
