#pragma once
// Every file operation the programs make goes through this one interface, handed down from
// each program's entry, so that a test can make any single step fail, or stop the world
// between two steps, without a hook in the production code. Every member is pure: a fake that
// forgets one does not compile, and a fake wraps an inner file system it is given (real or in
// memory), never a default real one.
//
// Files come only from a FileSystem, and File::write and File::flush are the one way to write:
// a fake that watches or fails writes hands out a File over a body that wraps the inner file
// (File::over), so every write and flush of every file it opened passes through it.
//
// The steps that another process may hold up for a moment (create, the renames, remove,
// removeTree, awaitRelease) wait it out within the file system's hold budget (hold_retry.h);
// drawingOn gives the same file system waiting on another budget, such as none at all.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/hold_retry.h"
#include "platform/platform.h"

namespace vh::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<File> create(std::string_view path, File::Access access, unsigned mode) = 0;
  virtual Result<File> openRead(std::string_view path) = 0;
  virtual Result<File> openAppend(std::string_view path) = 0;
  virtual Result<std::uint64_t> freeSpace(std::string_view path) = 0;
  virtual Result<FileInfo> stat(std::string_view path) = 0;
  virtual Status makeDirs(std::string_view path) = 0;
  virtual Status renameReplace(std::string_view from, std::string_view to) = 0;
  virtual Status renameNoReplace(std::string_view from, std::string_view to) = 0;
  virtual Status remove(std::string_view path) = 0;
  virtual Status removeTree(std::string_view path) = 0;
  virtual Status clearBlockingAttributes(std::string_view path) = 0;
  virtual std::optional<FileId> fileId(std::string_view path) = 0;
  virtual Result<std::vector<DirEntry>> listDirectory(std::string_view path) = 0;
  virtual Result<std::optional<FileLock>> tryLock(std::string_view path) = 0;
  virtual Status awaitRelease(std::string_view path) = 0;

  // The budget this file system's steps wait from; null: each step has the schedule to itself.
  // A caller that waits between its own steps (the transaction's retried pair of renames)
  // draws on it too.
  virtual HoldBudget* holdBudget() = 0;
  // This file system (the same files, the same faults and journal of a fake), its steps
  // waiting from `budget` instead. It lives as long as this one and `budget` do.
  virtual std::unique_ptr<FileSystem> drawingOn(HoldBudget* budget) = 0;
};

// The system's own files, each member the platform function of the same name (platform.h).
class RealFileSystem final : public FileSystem {
 public:
  explicit RealFileSystem(HoldBudget* budget) : budget_(budget) {}

  Result<File> create(std::string_view path, File::Access access, unsigned mode) override;
  Result<File> openRead(std::string_view path) override;
  Result<File> openAppend(std::string_view path) override;
  Result<std::uint64_t> freeSpace(std::string_view path) override;
  Result<FileInfo> stat(std::string_view path) override;
  Status makeDirs(std::string_view path) override;
  Status renameReplace(std::string_view from, std::string_view to) override;
  Status renameNoReplace(std::string_view from, std::string_view to) override;
  Status remove(std::string_view path) override;
  Status removeTree(std::string_view path) override;
  Status clearBlockingAttributes(std::string_view path) override;
  std::optional<FileId> fileId(std::string_view path) override;
  Result<std::vector<DirEntry>> listDirectory(std::string_view path) override;
  Result<std::optional<FileLock>> tryLock(std::string_view path) override;
  Status awaitRelease(std::string_view path) override;
  HoldBudget* holdBudget() override { return budget_; }
  std::unique_ptr<FileSystem> drawingOn(HoldBudget* budget) override;

 private:
  HoldBudget* budget_;
};

// `files` with steps that never wait for another process's hold: for clean-up that a hold
// would only delay, and for a step whose caller tries it again itself.
class NoWaiting {
 public:
  explicit NoWaiting(FileSystem& files) : view_(files.drawingOn(&none_)) {}
  FileSystem& files() { return *view_; }

 private:
  HoldBudget none_{std::chrono::milliseconds(0)};
  std::unique_ptr<FileSystem> view_;
};

// The real file system without a budget of its own, for a program's entry to hand down.
FileSystem& realFileSystem();

}  // namespace vh::platform
