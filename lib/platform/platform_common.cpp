// What is the same on every system, over the single steps of platform_steps.h: the whole-file
// helpers over File, makeDirs, removeTree (over the one folder walk, folder_walk.h), the two
// renames and the two ways to start a process.

#include <algorithm>

#include "platform/folder_walk.h"
#include "platform/platform.h"
#include "platform/platform_steps.h"

namespace vh::platform {
namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

// Removes what the walk shows, each folder after what it holds. The first failure is the one
// reported; the rest of the tree still goes where it can.
class TreeRemover : public FolderVisitor {
 public:
  explicit TreeRemover(HoldBudget* budget) : budget_(budget) {}

  Status visit(const WalkEntry& entry) override {
    if (!entry.isFolder()) removeOne(entry.path);
    return {};
  }
  Status leave(const WalkEntry& folder) override {
    removeOne(folder.path);
    return {};
  }
  // A folder that cannot be listed stays, and so do the folders above it.
  Status unlisted(const WalkEntry& folder, const Error& error) override {
    if (folder.relative.empty()) return fail(error);
    keep(fail(error));
    return {};
  }
  const Status& first() const { return first_; }

 private:
  void keep(const Status& status) {
    if (!status && first_) first_ = status;
  }
  // Looked at again just before it goes: one gone meanwhile is no failure.
  void removeOne(const std::string& path) {
    auto entry = steps::lookAt(path);
    if (!entry) {
      keep(fail(entry.error()));
    } else if (*entry != steps::Entry::none) {
      keep(steps::removeEntry(path, *entry, budget_));
    }
  }

  HoldBudget* budget_;
  Status first_;
};

Status removeAll(const std::string& path, HoldBudget* budget) {
  VH_TRY_ASSIGN(entry, steps::lookAt(path));
  if (entry == steps::Entry::none) return {};
  if (entry == steps::Entry::other) return steps::removeEntry(path, entry, budget);
  TreeRemover remover(budget);
  VH_TRY(walkFolder(listDirectory, path, remover));
  return remover.first();
}

}  // namespace

Status startProcess(const ProcessStart& start) {
  VH_TRY(steps::launch(start, false));
  return {};
}

Result<int> runProcess(const ProcessStart& start) { return steps::launch(start, true); }

Status renameReplace(std::string_view from, std::string_view to, HoldBudget* budget) {
  return steps::rename(from, to, steps::Existing::replace, budget);
}

Status renameNoReplace(std::string_view from, std::string_view to, HoldBudget* budget) {
  return steps::rename(from, to, steps::Existing::refuse, budget);
}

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
