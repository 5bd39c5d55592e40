#pragma once
// The file operations a transaction writes through, behind one small interface so that a test
// can make any single step fail, or stop the world between two steps, without a hook in the
// production code. The base class is the real file system: each member forwards to the
// platform function of the same name (platform.h), and a test overrides only what it needs.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vh::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<File> create(std::string_view path, File::Access access, unsigned mode);
  virtual Result<File> openRead(std::string_view path);
  virtual Result<File> openAppend(std::string_view path);
  // `file` was opened at `path`, as for flush.
  virtual Status write(File& file, std::span<const std::uint8_t> data, std::string_view path);
  virtual Result<std::uint64_t> freeSpace(std::string_view path);
  virtual Result<FileInfo> stat(std::string_view path);
  virtual Status makeDirs(std::string_view path);
  virtual Status renameReplace(std::string_view from, std::string_view to);
  virtual Status renameNoReplace(std::string_view from, std::string_view to);
  virtual Status remove(std::string_view path);
  virtual Status removeTree(std::string_view path);
  virtual Status clearBlockingAttributes(std::string_view path);
  virtual std::optional<FileId> fileId(std::string_view path);
  virtual Result<std::vector<DirEntry>> listDirectory(std::string_view path);
  // `file` was opened at `path`; the path is for whoever watches the steps.
  virtual Status flush(File& file, std::string_view path);
  virtual Result<std::optional<FileLock>> tryLock(std::string_view path);
  virtual Status awaitRelease(std::string_view path);
};

// The real file system, shared by everything that is not a test.
FileSystem& realFileSystem();

}  // namespace vh::platform
