/*
 * Wraps a file system so that a test can make chosen operations fail before they reach the inner
 * one. Each operation on a path goes through refuse into judge, which journals it and weighs it
 * against the test's settings under one lock; a refusal returns before the inner call is made.
 * Files opened here come back around a WatchedBody, which sends writes and flushes the same way.
 * Views from drawingOn share the first object's settings, journal and mutex through owner_, so
 * that object must outlive its views and the files opened.
 */
#include "tests/support/faulty_file_system.h"

#include <algorithm>

#include "core/entry_name.h"
#include "core/path.h"

namespace vh::test {

// The inner file behind the File a test's code holds: a write or flush is an operation here
// first.
class FaultyFileSystem::WatchedBody : public platform::FileBody {
 public:
  WatchedBody(FaultyFileSystem& owner, std::string path, platform::File inner)
      : owner_(owner), path_(std::move(path)), inner_(std::move(inner)) {}

  Status write(std::span<const std::uint8_t> data) override {
    // A refused write hands no bytes to the inner file, so an injected failure is never a partial
    // write.
    if (auto e = owner_.refuse("write", path_)) return fail(*e);
    return inner_.write(data);
  }
  // Reads, size and close go straight to the inner file: they are not journalled, do not count
  // towards `allowed`, and still work once it is used up.
  Result<std::size_t> read(std::span<std::uint8_t> data) override { return inner_.read(data); }
  Status readAt(std::uint64_t offset, std::span<std::uint8_t> data) override { return inner_.readAt(offset, data); }
  Result<std::uint64_t> size() override { return inner_.size(); }
  Status flush() override {
    if (auto e = owner_.refuse("flush", path_)) return fail(*e);
    return inner_.flush();
  }
  Status close() override { return inner_.close(); }
  bool isOpen() const override { return inner_.isOpen(); }

 private:
  FaultyFileSystem& owner_;
  std::string path_;
  platform::File inner_;
};

FaultyFileSystem::FaultyFileSystem(platform::FileSystem& inner) : owner_(*this), inner_(inner) {}

// ownedInner_ is declared before inner_, so it is set by the time inner_ binds to what it points
// at; keep that order. A view's own failWhen, held and journal stay unused, since owner_ judges.
FaultyFileSystem::FaultyFileSystem(FaultyFileSystem& owner, std::unique_ptr<platform::FileSystem> inner)
    : owner_(owner), ownedInner_(std::move(inner)), inner_(*ownedInner_) {}

namespace {

std::string keyOf(std::string_view path) { return windowsCaseKey(cleanPath(path)); }

// Whether `path` is `held` or, for a step that takes a folder with it, holds it.
bool holds(std::string_view held, std::string_view path, bool below) {
  const std::string h = keyOf(held), p = keyOf(path);
  // The separator check keeps siblings apart: for C:\a\b, a held C:\a\b\x counts as inside, a held
  // C:\a\bc does not. The size check keeps the index in range.
  return h == p || (below && h.size() > p.size() && h.starts_with(p) && h[p.size()] == '\\');
}

}  // namespace

std::optional<Error> FaultyFileSystem::refuse(std::string_view operation, std::string_view path, std::string_view to) {
  // The faults are the owner's, but the budget is that of the file system asked, so a hold met
  // through a view drains the view's budget.
  return owner_.judge(operation, path, to, inner_.holdBudget());
}

std::optional<Error> FaultyFileSystem::judge(std::string_view operation, std::string_view path, std::string_view to,
                                             platform::HoldBudget* budget) {
  std::lock_guard lock(mutex_);
  if (before) before(operation, path);
  journal.push_back(std::string(operation) + " " + std::string(path));
  // The journal already counts this operation: with `allowed` at 3, the fourth makes its size 4
  // and fails, as does each later one while the journal keeps its entries.
  const bool dead = allowed && journal.size() > *allowed;
  if (dead || (failWhen && failWhen(operation, path))) {
    return Error(std::string(operation) + " " + std::string(path) + ": injected failure");
  }
  if (operation == "openRead") {
    auto once = std::find_if(readFailsOnce.begin(), readFailsOnce.end(),
                             [&](const std::string& p) { return keyOf(p) == keyOf(path); });
    if (once != readFailsOnce.end()) {
      // One entry pays for one failure, so a path listed twice fails two opens. An open refused
      // above leaves its entry in place.
      readFailsOnce.erase(once);
      return Error("open " + std::string(path) +
                   ": The process cannot access the file because it is being used by another process.");
    }
  }
  if (diskFull && (operation == "create" || operation == "write" || operation == "makeDirs")) {
    return Error(std::string(operation) + " " + std::string(path) + ": There is not enough space on the disk.");
  }
  static constexpr std::string_view waiting[] = {"create",          "openRead", "openAppend", "renameReplace",
                                                 "renameNoReplace", "remove",   "removeTree", "clearBlockingAttributes",
                                                 "awaitRelease"};
  // A hold does not touch the other operations: stat still answers, and a file opened before the
  // hold can still be written.
  if (std::find(std::begin(waiting), std::end(waiting), operation) == std::end(waiting)) return std::nullopt;
  const bool takesFolder = operation.starts_with("rename") || operation == "removeTree";
  for (const auto& h : held) {
    // A rename's target counts only when it is itself held, not when something inside it is.
    if (!holds(h, path, takesFolder) && !(!to.empty() && holds(h, to, false))) continue;
    // Held for longer than any wait: the step waits out what is left of its budget, in vain.
    if (budget) (void)budget->take(budget->remaining());
    return Error(std::string(operation) + " " + std::string(path) +
                 ": The process cannot access the file because it is being used by another process.");
  }
  return std::nullopt;
}

platform::File FaultyFileSystem::watched(std::string_view path, platform::File file) {
  // The body is given owner_, not this object, so a file opened through a view reports to the
  // shared journal.
  return platform::File::over(path, std::make_unique<WatchedBody>(owner_, std::string(path), std::move(file)));
}

Result<platform::File> FaultyFileSystem::create(std::string_view path, platform::File::Access access, unsigned mode) {
  if (auto e = refuse("create", path)) return fail(*e);
  VH_TRY_ASSIGN(file, inner_.create(path, access, mode));
  return watched(path, std::move(file));
}
Result<platform::File> FaultyFileSystem::openRead(std::string_view path) {
  if (auto e = refuse("openRead", path)) return fail(*e);
  VH_TRY_ASSIGN(file, inner_.openRead(path));
  return watched(path, std::move(file));
}
Result<platform::File> FaultyFileSystem::openAppend(std::string_view path) {
  if (auto e = refuse("openAppend", path)) return fail(*e);
  VH_TRY_ASSIGN(file, inner_.openAppend(path));
  return watched(path, std::move(file));
}
Result<std::uint64_t> FaultyFileSystem::freeSpace(std::string_view path) {
  if (auto e = refuse("freeSpace", path)) return fail(*e);
  // A full disk wins over a figure set in freeBytes.
  if (owner_.diskFull) return std::uint64_t{0};
  if (owner_.freeBytes) return *owner_.freeBytes;
  return inner_.freeSpace(path);
}
Result<platform::FileInfo> FaultyFileSystem::stat(std::string_view path) {
  if (auto e = refuse("stat", path)) return fail(*e);
  return inner_.stat(path);
}
Status FaultyFileSystem::makeDirs(std::string_view path) {
  if (auto e = refuse("makeDirs", path)) return fail(*e);
  return inner_.makeDirs(path);
}
Status FaultyFileSystem::renameReplace(std::string_view from, std::string_view to) {
  // The target is passed for the hold check alone; the journal and failWhen see just the source.
  if (auto e = refuse("renameReplace", from, to)) return fail(*e);
  return inner_.renameReplace(from, to);
}
Status FaultyFileSystem::renameNoReplace(std::string_view from, std::string_view to) {
  if (auto e = refuse("renameNoReplace", from, to)) return fail(*e);
  return inner_.renameNoReplace(from, to);
}
Status FaultyFileSystem::remove(std::string_view path) {
  if (auto e = refuse("remove", path)) return fail(*e);
  return inner_.remove(path);
}
Status FaultyFileSystem::removeTree(std::string_view path) {
  // The whole tree is one operation, so `allowed` cannot stop a removal halfway.
  if (auto e = refuse("removeTree", path)) return fail(*e);
  return inner_.removeTree(path);
}
Status FaultyFileSystem::clearBlockingAttributes(std::string_view path) {
  if (auto e = refuse("clearBlockingAttributes", path)) return fail(*e);
  return inner_.clearBlockingAttributes(path);
}
std::optional<platform::FileId> FaultyFileSystem::fileId(std::string_view path) {
  // The return type carries no error, so an injected failure shows as a missing id, without its
  // message.
  if (refuse("fileId", path)) return std::nullopt;
  return inner_.fileId(path);
}
Result<std::vector<platform::DirEntry>> FaultyFileSystem::listDirectory(std::string_view path) {
  if (auto e = refuse("listDirectory", path)) return fail(*e);
  return inner_.listDirectory(path);
}
Result<std::optional<platform::FileLock>> FaultyFileSystem::tryLock(std::string_view path) {
  if (auto e = refuse("tryLock", path)) return fail(*e);
  return inner_.tryLock(path);
}
Status FaultyFileSystem::awaitRelease(std::string_view path) {
  if (auto e = refuse("awaitRelease", path)) return fail(*e);
  return inner_.awaitRelease(path);
}
platform::HoldBudget* FaultyFileSystem::holdBudget() { return inner_.holdBudget(); }
std::unique_ptr<platform::FileSystem> FaultyFileSystem::drawingOn(platform::HoldBudget* budget) {
  // Passing owner_ makes a view of a view answer to the first object too. The constructor is
  // private, which std::make_unique cannot call, hence the plain new.
  return std::unique_ptr<FaultyFileSystem>(new FaultyFileSystem(owner_, inner_.drawingOn(budget)));
}

}  // namespace vh::test
