#pragma once
// ZIP reader over a memory buffer or a file: stored and deflated entries, ZIP64 and data
// descriptors. Entry names are given exactly as stored; none is refused here (containment is
// the extractor's business). A lying central directory (offsets or sizes past the end,
// absurd entry counts) is an error, never a crash or a huge allocation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vh::zip {

struct Entry {
  std::string name;                 // as stored, byte for byte
  std::uint16_t method = 0;         // 0 stored, 8 deflate; others give an error on open
  std::uint16_t flags = 0;          // general-purpose bit flags
  std::uint16_t creatorSystem = 0;  // upper byte of "version made by" (0 MS-DOS, 3 Unix, ...)
  std::uint32_t externalAttributes = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;  // declared; reading past it is an error
  std::uint64_t localHeaderOffset = 0;

  // A folder entry: the name ends in "/", or the attributes mark a folder (Unix file type
  // "directory" in the upper 16 bits for Unix/macOS creators; bit 0x10 for MS-DOS/FAT,
  // NTFS or VFAT creators).
  bool isDirectory() const;
};

// Decompressed data of one entry, read piece by piece.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Fills up to out.size() bytes; 0 means the entry ended cleanly. Data past the declared
  // uncompressed size, a short entry, corrupt deflate data or a CRC-32 mismatch at the end
  // are errors (reported at once, so a lying entry cannot inflate without bound).
  virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

class Archive {
 public:
  // The bytes must outlive the archive and its readers (the installer's payload does).
  static Result<Archive> openMemory(std::span<const std::uint8_t> bytes);
  static Result<Archive> openFile(std::string_view path);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Central-directory order.
  const std::vector<Entry>& entries() const;
  // At most one reader per archive is used at a time by our callers. A reader reads through
  // its archive and must not outlive it. Encryption, methods other than stored and deflate,
  // and data outside the archive are refused at open (the archive's or the entry's).
  Result<std::unique_ptr<EntryReader>> open(const Entry& entry);

  struct Source;  // memory or file, defined in the implementation
 private:
  explicit Archive(std::unique_ptr<Source> source);
  std::unique_ptr<Source> source_;
  std::vector<Entry> entries_;
};

}  // namespace vh::zip
