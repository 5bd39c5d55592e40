#pragma once
// An install folder kept in memory, with the rules of Windows' file systems wherever they change
// an outcome: names are compared as Windows compares them (windowsCaseKey) and keep the spelling
// they were made with, a file and a folder can never share a name, a read-only file cannot be
// replaced or removed until its attribute is cleared, a program in use can be renamed but not
// replaced or removed, a rename moves a folder with everything in it, and a file keeps its
// identity (fileId) across renames and truncation. A tool that must know what an update does to
// an install, without an install and without writing hundreds of megabytes, runs the update
// through it.
//
// A file keeps its size and SHA-256, and its bytes only where `Options::keepsBytes` says so or
// it was created for reading and writing: the update reads back a few small files of its own
// (version.txt, the file list) and its download (the archive), and keeping every game file's
// bytes would cost as much memory as the game. Reading a file whose bytes were not kept is an
// error that says so, never silently other data.
//
// Errors read as the Windows build's do: the operation, the path and Windows' own text.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace vh::platform {

class MemoryFileSystem : public FileSystem {
 public:
  struct Options {
    // Whether a file created write-only at `relative` ("/"-separated below the root, as
    // spelled) keeps its bytes; null: every file does.
    std::function<bool(std::string_view relative)> keepsBytes;
  };

  // The tree is the folder `root` (empty at first); paths outside it are refused.
  explicit MemoryFileSystem(std::string_view root, Options options = {});
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // A file of `size` bytes whose SHA-256 is `sha256` (lower-case hex), without its bytes; its
  // folder must exist. What an install holds before the update, loaded from its list.
  Status addFile(std::string_view path, std::uint64_t size, std::string_view sha256);
  Status setReadOnly(std::string_view path, bool readOnly);
  // A running program: Windows lets it be renamed, never replaced or removed; `inUse` false:
  // it has ended.
  Status markInUse(std::string_view path, bool inUse = true);

  struct Listed {
    std::string path;  // relative to the root, "/"-separated, as spelled
    bool isDirectory = false;
    std::uint64_t size = 0;  // 0 for a folder
    std::string sha256;      // lower-case hex; empty for a folder
  };
  // Everything below the root, sorted by the bytes of the paths.
  std::vector<Listed> tree() const;

  Result<File> create(std::string_view path, File::Access access, unsigned mode) override;
  Result<File> openRead(std::string_view path) override;
  // Refused: appending is not kept in memory (an update resumes a download only when an
  // earlier start kept one, which a tree made fresh never holds).
  Result<File> openAppend(std::string_view path) override;
  // A tree in memory has no volume to fill.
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
  // No budget of its own: nothing here waits for another process.
  HoldBudget* holdBudget() override;
  // A view of this tree that reports `budget`, for the update's pauses of its own.
  std::unique_ptr<FileSystem> drawingOn(HoldBudget* budget) override;

  struct Content;
  struct Node;

 private:
  // A path split into its names below the root; an error for one outside it.
  Result<std::vector<std::string>> namesOf(std::string_view op, std::string_view path) const;
  Status rename(std::string_view from, std::string_view to, bool replace);

  std::string root_;
  Options options_;
  std::unique_ptr<Node> top_;
  std::uint64_t nextId_ = 1;
  std::map<std::string, std::weak_ptr<void>> locks_;  // by case key of the path
  // The extraction writes entries on several threads: each operation on the tree holds this.
  // Recursive, since a lock released inside an operation calls back into the tree.
  mutable std::recursive_mutex mutex_;
};

}  // namespace vh::platform
