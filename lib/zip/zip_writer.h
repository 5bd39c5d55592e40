#pragma once
// A ZIP writer for the payload and for update archives: stored or deflated entries, UTF-8
// names (flag bit 11 when a name is not ASCII), no data descriptors, no ZIP64 unless a size
// needs it, a fixed time stamp so the same input always gives the same bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vh::zip {

class Writer {
 public:
  enum class Method : std::uint16_t { stored = 0, deflate = 8 };

  // Adds a file entry holding `data`.
  Status addFile(std::string_view name, std::span<const std::uint8_t> data, Method method = Method::deflate);
  // Adds a file entry from a file on disk, streamed (no whole copy in memory).
  Status addFileFromDisk(std::string_view name, std::string_view path, Method method = Method::deflate);
  // Adds a folder entry; the name should end in "/".
  Status addDirectory(std::string_view name);

  // Writes the central directory and returns the whole archive.
  Result<std::vector<std::uint8_t>> finish();
  // Writes the whole archive to a file (create or truncate).
  Status finishToFile(std::string_view path);

 private:
  struct Record {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t compressedSize;
    std::uint64_t size;
    std::uint64_t offset;
    std::uint32_t externalAttributes;
    bool isDirectory;
  };
  std::vector<std::uint8_t> out_;
  std::vector<Record> records_;
};

}  // namespace vh::zip
