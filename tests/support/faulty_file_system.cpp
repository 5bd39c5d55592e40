#include "tests/support/faulty_file_system.h"

namespace vh::test {

std::optional<Error> FaultyFileSystem::refuse(std::string_view operation, std::string_view path) {
  std::lock_guard lock(mutex_);
  journal.push_back(std::string(operation) + " " + std::string(path));
  const bool dead = allowed && journal.size() > *allowed;
  if (!dead && !(failWhen && failWhen(operation, path))) return std::nullopt;
  return Error(std::string(operation) + " " + std::string(path) + ": injected failure");
}

Result<platform::File> FaultyFileSystem::create(std::string_view path, platform::File::Access access, unsigned mode) {
  if (auto e = refuse("create", path)) return fail(*e);
  return FileSystem::create(path, access, mode);
}
Result<platform::File> FaultyFileSystem::openRead(std::string_view path) {
  if (auto e = refuse("openRead", path)) return fail(*e);
  return FileSystem::openRead(path);
}
Result<platform::File> FaultyFileSystem::openAppend(std::string_view path) {
  if (auto e = refuse("openAppend", path)) return fail(*e);
  return FileSystem::openAppend(path);
}
Status FaultyFileSystem::write(platform::File& file, std::span<const std::uint8_t> data, std::string_view path) {
  if (auto e = refuse("write", path)) return fail(*e);
  return FileSystem::write(file, data, path);
}
Result<std::uint64_t> FaultyFileSystem::freeSpace(std::string_view path) {
  if (auto e = refuse("freeSpace", path)) return fail(*e);
  if (freeBytes) return *freeBytes;
  return FileSystem::freeSpace(path);
}
Result<platform::FileInfo> FaultyFileSystem::stat(std::string_view path) {
  if (auto e = refuse("stat", path)) return fail(*e);
  return FileSystem::stat(path);
}
Status FaultyFileSystem::makeDirs(std::string_view path) {
  if (auto e = refuse("makeDirs", path)) return fail(*e);
  return FileSystem::makeDirs(path);
}
Status FaultyFileSystem::renameReplace(std::string_view from, std::string_view to) {
  if (auto e = refuse("renameReplace", from)) return fail(*e);
  return FileSystem::renameReplace(from, to);
}
Status FaultyFileSystem::renameNoReplace(std::string_view from, std::string_view to) {
  if (auto e = refuse("renameNoReplace", from)) return fail(*e);
  return FileSystem::renameNoReplace(from, to);
}
Status FaultyFileSystem::remove(std::string_view path) {
  if (auto e = refuse("remove", path)) return fail(*e);
  return FileSystem::remove(path);
}
Status FaultyFileSystem::removeTree(std::string_view path) {
  if (auto e = refuse("removeTree", path)) return fail(*e);
  return FileSystem::removeTree(path);
}
Status FaultyFileSystem::clearBlockingAttributes(std::string_view path) {
  if (auto e = refuse("clearBlockingAttributes", path)) return fail(*e);
  return FileSystem::clearBlockingAttributes(path);
}
std::optional<platform::FileId> FaultyFileSystem::fileId(std::string_view path) {
  if (refuse("fileId", path)) return std::nullopt;
  return FileSystem::fileId(path);
}

Result<std::vector<platform::DirEntry>> FaultyFileSystem::listDirectory(std::string_view path) {
  if (auto e = refuse("listDirectory", path)) return fail(*e);
  return FileSystem::listDirectory(path);
}

Status FaultyFileSystem::flush(platform::File& file, std::string_view path) {
  if (auto e = refuse("flush", path)) return fail(*e);
  return FileSystem::flush(file, path);
}

Result<std::optional<platform::FileLock>> FaultyFileSystem::tryLock(std::string_view path) {
  if (auto e = refuse("tryLock", path)) return fail(*e);
  return FileSystem::tryLock(path);
}

Status FaultyFileSystem::awaitRelease(std::string_view path) {
  if (auto e = refuse("awaitRelease", path)) return fail(*e);
  return FileSystem::awaitRelease(path);
}

}  // namespace vh::test
