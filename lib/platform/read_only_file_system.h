#pragma once
// A file system that reads through another and refuses every change, for a run that must
// leave the disk as it found it (the launcher's -dry-run): what it would write fails with
// "a dry run changes nothing: <operation> <path>", before the inner file system is asked.
// A step that treats a failed write as no failure of its own (a kept key document) goes on
// exactly as over a folder that refuses writes.

#include <memory>

#include "platform/file_system.h"

namespace vh::platform {

class ReadOnlyFileSystem final : public FileSystem {
 public:
  explicit ReadOnlyFileSystem(FileSystem& inner) : inner_(inner) {}

  Result<File> create(std::string_view path, File::Access access, unsigned mode) override;
  Result<File> openRead(std::string_view path) override { return inner_.openRead(path); }
  Result<File> openAppend(std::string_view path) override;
  Result<std::uint64_t> freeSpace(std::string_view path) override { return inner_.freeSpace(path); }
  Result<FileInfo> stat(std::string_view path) override { return inner_.stat(path); }
  Status makeDirs(std::string_view path) override;
  Status renameReplace(std::string_view from, std::string_view to) override;
  Status renameNoReplace(std::string_view from, std::string_view to) override;
  Status remove(std::string_view path) override;
  Status removeTree(std::string_view path) override;
  Status clearBlockingAttributes(std::string_view path) override;
  std::optional<FileId> fileId(std::string_view path) override { return inner_.fileId(path); }
  Result<std::vector<DirEntry>> listDirectory(std::string_view path) override { return inner_.listDirectory(path); }
  // Taking a lock writes its file: refused as well.
  Result<std::optional<FileLock>> tryLock(std::string_view path) override;
  Status awaitRelease(std::string_view path) override { return inner_.awaitRelease(path); }
  HoldBudget* holdBudget() override { return inner_.holdBudget(); }
  std::unique_ptr<FileSystem> drawingOn(HoldBudget* budget) override;

 private:
  explicit ReadOnlyFileSystem(std::unique_ptr<FileSystem> owned) : owned_(std::move(owned)), inner_(*owned_) {}

  std::unique_ptr<FileSystem> owned_;  // set when this one was made by drawingOn
  FileSystem& inner_;
};

}  // namespace vh::platform
