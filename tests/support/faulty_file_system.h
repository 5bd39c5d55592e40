#pragma once
// The file system it wraps, except where a test says an operation fails: any operation that a
// predicate picks, or, to play a process that dies between two steps, every operation after
// the first `allowed` ones (nothing done after that point happens, clean-up included). Every
// write and flush of every file it hands out is one of its operations too. Safe to use from
// several threads at once (the extraction writes on a few): each operation is journalled and
// judged under one lock, so "the k-th operation" is the k-th to be asked for.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace vh::test {

class FaultyFileSystem : public platform::FileSystem {
 public:
  // Every operation goes on to `inner` unless it fails here.
  explicit FaultyFileSystem(platform::FileSystem& inner);

  // (operation, path) -> fail it. Operations: "create", "openRead", "openAppend", "stat",
  // "makeDirs", "renameReplace" and "renameNoReplace" (path = the source), "remove",
  // "removeTree", "clearBlockingAttributes", "fileId", "listDirectory", "freeSpace", "tryLock",
  // "awaitRelease", and on a file it opened "write" (each call) and "flush", with the path the
  // file was opened at.
  std::function<bool(std::string_view operation, std::string_view path)> failWhen;
  std::optional<std::size_t> allowed;
  // Every operation asked for, as "operation path", failed ones included.
  std::vector<std::string> journal;
  // What freeSpace reports instead of the inner file system's figure, when set.
  std::optional<std::uint64_t> freeBytes;

  // What other programs and the disk do between two steps. `before` is called before each
  // operation is judged (under this file system's lock: it changes the inner file system
  // directly, never through this one, or the state below).
  std::function<void(std::string_view operation, std::string_view path)> before;
  // Paths another program holds without sharing for longer than any budget: every step on one
  // (or a rename or removal of a folder with one inside) spends what is left of the budget of
  // the file system it was asked of and fails as Windows says.
  std::vector<std::string> held;
  // The volume is full: creating and writing files and making folders fail, free space is 0.
  bool diskFull = false;
  // Paths whose next openRead fails once (a scanner opening the file for a moment).
  std::vector<std::string> readFailsOnce;

  Result<platform::File> create(std::string_view path, platform::File::Access access, unsigned mode) override;
  Result<platform::File> openRead(std::string_view path) override;
  Result<platform::File> openAppend(std::string_view path) override;
  Result<std::uint64_t> freeSpace(std::string_view path) override;
  Result<platform::FileInfo> stat(std::string_view path) override;
  Status makeDirs(std::string_view path) override;
  Status renameReplace(std::string_view from, std::string_view to) override;
  Status renameNoReplace(std::string_view from, std::string_view to) override;
  Status remove(std::string_view path) override;
  Status removeTree(std::string_view path) override;
  Status clearBlockingAttributes(std::string_view path) override;
  std::optional<platform::FileId> fileId(std::string_view path) override;
  Result<std::vector<platform::DirEntry>> listDirectory(std::string_view path) override;
  Result<std::optional<platform::FileLock>> tryLock(std::string_view path) override;
  Status awaitRelease(std::string_view path) override;
  platform::HoldBudget* holdBudget() override;
  // A view with the same faults and journal as this one (they stay this one's).
  std::unique_ptr<platform::FileSystem> drawingOn(platform::HoldBudget* budget) override;

 private:
  class WatchedBody;
  FaultyFileSystem(FaultyFileSystem& owner, std::unique_ptr<platform::FileSystem> inner);

  // The error to give, or nullopt to go ahead; `to` is a rename's target, and a hold spends
  // `budget` (the asking view's).
  std::optional<Error> refuse(std::string_view operation, std::string_view path, std::string_view to = {});
  std::optional<Error> judge(std::string_view operation, std::string_view path, std::string_view to,
                             platform::HoldBudget* budget);
  // `file`, opened at `path`, with its writes and flushes journalled and judged here.
  platform::File watched(std::string_view path, platform::File file);

  FaultyFileSystem& owner_;  // whose faults and journal: this one's, unless it is a view
  std::unique_ptr<platform::FileSystem> ownedInner_;
  platform::FileSystem& inner_;
  std::mutex mutex_;
};

}  // namespace vh::test
