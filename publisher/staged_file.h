#pragma once
// A file written whole under a temporary name beside its final one, then renamed into place:
// a reader of the final name (a web server, a launcher) sees the old file or the new one,
// never a part of either.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/platform.h"

namespace vh::release {

class StagedFile {
 public:
  // Writes `bytes` to the final name plus ".publishing". Nothing stays when it fails.
  static Result<StagedFile> write(std::string_view finalPath, std::span<const std::uint8_t> bytes);
  // Creates the temporary file empty, for the caller to write through file() (an archive
  // written as it is made); commit() closes it, reporting the close's error, before the rename.
  static Result<StagedFile> open(std::string_view finalPath);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  // Removes the temporary file unless commit() has renamed it.
  ~StagedFile();

  // Renames the temporary file over the final name (replacing what is there).
  Status commit();

  const std::string& finalPath() const { return finalPath_; }
  // Where the content is until commit().
  std::string temporaryPath() const;
  // The temporary file opened by open(), for writing; closed after write().
  platform::File& file() { return file_; }

 private:
  explicit StagedFile(std::string finalPath);

  std::string finalPath_;
  platform::File file_;
  bool pending_ = true;
};

}  // namespace vh::release
