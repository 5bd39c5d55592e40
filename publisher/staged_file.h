#pragma once
// A file written whole under a temporary name beside its final one, then renamed into place:
// a reader of the final name (a web server, a launcher) sees the old file or the new one,
// never a part of either.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vh::release {

class StagedFile {
 public:
  // Writes `bytes` to the final name plus ".publishing". Nothing stays when it fails.
  static Result<StagedFile> write(std::string_view finalPath, std::span<const std::uint8_t> bytes);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  // Removes the temporary file unless commit() has renamed it.
  ~StagedFile();

  // Renames the temporary file over the final name (replacing what is there).
  Status commit();

  const std::string& finalPath() const { return finalPath_; }

 private:
  explicit StagedFile(std::string finalPath);
  std::string temporaryPath() const;

  std::string finalPath_;
  bool pending_ = true;
};

}  // namespace vh::release
