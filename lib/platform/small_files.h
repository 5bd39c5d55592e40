#pragma once
// The two ways a small file of ours is written and read, over the file system it is given.
//
// A StagedFile is written whole under a temporary name beside its final one, then renamed over
// the final name by an explicit commit(): a reader of the final name (the launcher's next start,
// a web server) sees the old file or the new one, never a part of either. Until then nothing is
// at the final name, and a StagedFile destroyed uncommitted removes its temporary file.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace vh::platform {

class StagedFile {
 public:
  // Whether commit() makes the bytes reach the disk before the rename: a file that must survive
  // a power cut whole (the update's commit record) is flushed; one whose loss only costs a
  // rewrite is not.
  enum class Flush { no, yes };

  // Creates `temporaryPath` (beside `finalPath`, so the rename is one step on one volume)
  // empty, for the caller to write through file().
  static Result<StagedFile> open(FileSystem& files, std::string finalPath, std::string temporaryPath, unsigned mode);
  // open, then all of `bytes` written.
  static Result<StagedFile> write(FileSystem& files, std::string finalPath, std::string temporaryPath,
                                  std::span<const std::uint8_t> bytes, unsigned mode);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();

  // Flushes the file when asked, closes it (unless the caller did), reporting the close's
  // error, and renames it over the final name, replacing what is there.
  Status commit(Flush flush);
  const std::string& finalPath() const { return finalPath_; }
  const std::string& temporaryPath() const { return temporaryPath_; }
  File& file() { return file_; }

 private:
  StagedFile(FileSystem& files, std::string finalPath, std::string temporaryPath);

  FileSystem* files_;
  std::string finalPath_;
  std::string temporaryPath_;
  File file_;
  bool pending_ = true;
};

// Creates or truncates the file at `path` and writes all of `bytes`, then closes it, reporting
// the close's error: for a file that no one reads while it is written.
Status writeSmallFile(FileSystem& files, std::string_view path, std::span<const std::uint8_t> bytes, unsigned mode);

// The whole of `bytes` as the file at `finalPath`, through a StagedFile at `temporaryPath`.
Status writeStaged(FileSystem& files, std::string finalPath, std::string temporaryPath,
                   std::span<const std::uint8_t> bytes, unsigned mode, StagedFile::Flush flush);

// The whole content of the small file at `path` when it holds at most `cap` bytes; nullopt when
// it holds more (nothing past the cap is read, so a huge or growing file costs no more than the
// cap). An error when it cannot be opened or read.
Result<std::optional<std::string>> readSmallFile(FileSystem& files, std::string_view path, std::size_t cap);

}  // namespace vh::platform
