// What is the same on every system: the whole-file helpers over File, and the folder walks
// of makeDirs and removeTree over the single steps of platform_steps.h.

#include <algorithm>

#include "platform/platform.h"
#include "platform/platform_steps.h"

namespace vh::platform {
namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

Status removeAll(const std::string& path, HoldBudget* budget) {
  VH_TRY_ASSIGN(entry, steps::lookAt(path));
  if (entry == steps::Entry::none) return {};
  // The first failure is the one reported; the rest of the tree still goes where it can.
  Status first;
  if (entry == steps::Entry::folder) {
    VH_TRY_ASSIGN(children, listDirectory(path));
    for (const DirEntry& child : children) {
      auto done = removeAll(path + steps::childSeparator() + child.name, budget);
      if (!done && first) first = done;
    }
  }
  auto removed = steps::removeEntry(path, entry, budget);
  if (!removed && first) return removed;
  return first;
}

}  // namespace

Status startProcess(const ProcessStart& start) {
  VH_TRY(steps::launch(start, false));
  return {};
}

Result<int> runProcess(const ProcessStart& start) { return steps::launch(start, true); }

Status makeDirs(std::string_view path) {
  if (auto info = stat(path)) {
    if (info->isDirectory) return {};
    return fail(steps::notADirectory(path));
  }
  // The parent is the path without its last element and the separators before it; the
  // volume and its root ("C:", "C:\", "\\server\share\", or "/") exist or cannot be made.
  std::size_t volume = steps::volumeLength(path);
  std::size_t root = volume < path.size() && isSep(path[volume]) ? volume + 1 : volume;
  std::size_t end = path.size();
  while (end > root && isSep(path[end - 1])) --end;
  std::size_t cut = end;
  while (cut > root && !isSep(path[cut - 1])) --cut;
  std::size_t parentEnd = cut;
  while (parentEnd > root && isSep(path[parentEnd - 1])) --parentEnd;
  if (parentEnd > root) {
    VH_TRY(makeDirs(path.substr(0, parentEnd)));
  }
  if (auto made = steps::makeDir(path); !made) {
    // Someone else may have made it meanwhile, or (on POSIX) it is "." or "..".
    if (auto info = stat(path); info && info->isDirectory) return {};
    return made;
  }
  return {};
}

Status removeTree(std::string_view path, HoldBudget* budget) {
  if (path.empty()) return {};
  // Without trailing separators, so that child paths are well formed (and lstat does not
  // follow a link); a root keeps its own.
  std::size_t volume = steps::volumeLength(path);
  std::size_t end = path.size();
  while (end > volume + 1 && isSep(path[end - 1])) --end;
  std::string_view trimmed = path.substr(0, end);
  // "." or ".." as the last element would take the parent's tree with it.
  std::size_t cut = end;
  while (cut > volume && !isSep(path[cut - 1])) --cut;
  std::string_view last = trimmed.substr(cut);
  if (last == "." || last == "..") return fail(steps::invalidName(path));
  return removeAll(std::string(trimmed), budget);
}

File File::over(std::string_view path, std::unique_ptr<FileBody> body) {
  File file;
  file.path_ = path;
  file.body_ = std::move(body);
  return file;
}

FileLock FileLock::over(std::shared_ptr<void> token) {
  FileLock lock;
  lock.token_ = std::move(token);
  return lock;
}

Status File::write(std::span<const std::uint8_t> data) { return body_ ? body_->write(data) : systemWrite(data); }
Result<std::size_t> File::read(std::span<std::uint8_t> data) { return body_ ? body_->read(data) : systemRead(data); }
Status File::readAt(std::uint64_t offset, std::span<std::uint8_t> data) {
  return body_ ? body_->readAt(offset, data) : systemReadAt(offset, data);
}
Result<std::uint64_t> File::size() { return body_ ? body_->size() : systemSize(); }
Status File::flush() { return body_ ? body_->flush() : systemFlush(); }
Status File::close() { return body_ ? body_->close() : systemClose(); }
bool File::isOpen() const { return body_ ? body_->isOpen() : systemIsOpen(); }

Result<std::vector<std::uint8_t>> readFile(std::string_view path) {
  VH_TRY_ASSIGN(file, File::openRead(path));
  // The size is only a hint (the file may grow meanwhile); one byte more lets the end of
  // file show without growing the buffer.
  std::size_t capacity = 64 * 1024;
  if (auto size = file.size(); size && *size < (std::uint64_t{1} << 30)) {
    capacity = std::max(capacity, static_cast<std::size_t>(*size) + 1);
  }
  std::vector<std::uint8_t> data(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    VH_TRY_ASSIGN(n, file.read(std::span(data).subspan(used)));
    if (n == 0) break;
    used += n;
  }
  data.resize(used);
  return data;
}

Status writeFile(std::string_view path, std::span<const std::uint8_t> data, unsigned mode) {
  VH_TRY_ASSIGN(file, File::create(path, File::Access::writeOnly, mode));
  VH_TRY(file.write(data));
  return file.close();
}

bool sameFile(std::string_view a, std::string_view b) {
  auto first = fileId(a);
  return first && first == fileId(b);
}

}  // namespace vh::platform
