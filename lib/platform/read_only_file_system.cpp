#include "platform/read_only_file_system.h"

#include <string>

namespace vh::platform {
namespace {

Error refused(std::string_view operation, std::string_view path) {
  return Error("a dry run changes nothing: " + std::string(operation) + " " + std::string(path));
}

}  // namespace

Result<File> ReadOnlyFileSystem::create(std::string_view path, File::Access, unsigned) {
  return fail(refused("create", path));
}
Result<File> ReadOnlyFileSystem::openAppend(std::string_view path) { return fail(refused("append to", path)); }
Status ReadOnlyFileSystem::makeDirs(std::string_view path) { return fail(refused("make folder", path)); }
Status ReadOnlyFileSystem::renameReplace(std::string_view from, std::string_view) {
  return fail(refused("rename", from));
}
Status ReadOnlyFileSystem::renameNoReplace(std::string_view from, std::string_view) {
  return fail(refused("rename", from));
}
Status ReadOnlyFileSystem::remove(std::string_view path) { return fail(refused("remove", path)); }
Status ReadOnlyFileSystem::removeTree(std::string_view path) { return fail(refused("remove", path)); }
Status ReadOnlyFileSystem::clearBlockingAttributes(std::string_view path) {
  return fail(refused("change the attributes of", path));
}
Result<std::optional<FileLock>> ReadOnlyFileSystem::tryLock(std::string_view path) {
  return fail(refused("lock", path));
}

std::unique_ptr<FileSystem> ReadOnlyFileSystem::drawingOn(HoldBudget* budget) {
  return std::unique_ptr<FileSystem>(new ReadOnlyFileSystem(inner_.drawingOn(budget)));
}

}  // namespace vh::platform
