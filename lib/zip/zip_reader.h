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
#include "platform/file_system.h"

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

// Entries up to this size (declared, and compressed) may be decoded whole (EntryReader::
// readWhole): one call into libdeflate, about 2.4 times zlib's streaming speed on x86-64 code
// here at every size from 256 KiB up (bench/micro_bench.cpp, BM_DecodeEntry). The gain is flat
// from here on while the memory is not: each extracting thread keeps a buffer this large (and
// one more for the compressed bytes of an archive read from a file), and a larger buffer's
// first touch (about 20 us a page here) and its trip out of the cache before the write eat
// into the gain. Larger entries stream through zlib in 256 KiB pieces.
inline constexpr std::uint64_t wholeEntryLimit = std::uint64_t{4} << 20;

// Memory that whole-entry decoding keeps from one entry to the next, one per thread: buffers
// that are reused stay in the cache and in the process's pages.
class DecodeScratch {
 public:
  DecodeScratch();
  ~DecodeScratch();
  DecodeScratch(const DecodeScratch&) = delete;
  DecodeScratch& operator=(const DecodeScratch&) = delete;

  // At least `size` bytes, growing but never shrinking (so never zeroed again).
  std::span<std::uint8_t> decoded(std::size_t size) { return grow(decoded_, size); }
  std::span<std::uint8_t> compressed(std::size_t size) { return grow(compressed_, size); }
  void* decompressor() const { return decompressor_; }

 private:
  static std::span<std::uint8_t> grow(std::vector<std::uint8_t>& buffer, std::size_t size) {
    if (buffer.size() < size) buffer.resize(size);
    return std::span(buffer).first(size);
  }
  std::vector<std::uint8_t> decoded_;
  std::vector<std::uint8_t> compressed_;
  void* decompressor_;  // libdeflate's, kept opaque here
};

// Decompressed data of one entry, read piece by piece.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Fills up to out.size() bytes; 0 means the entry ended cleanly. Data past the declared
  // uncompressed size, a short entry, corrupt deflate data or a CRC-32 mismatch at the end
  // are errors (reported at once, so a lying entry cannot inflate without bound).
  virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
  // The whole entry at once, in `scratch`'s memory (valid until its next use), checked as
  // read() checks it and failing with the same error texts. Only for an entry that fits
  // wholeEntryLimit (fitsWhole), and only on a reader nothing has been read from.
  virtual Result<std::span<const std::uint8_t>> readWhole(DecodeScratch& scratch) = 0;
};

// Whether readWhole may decode `entry`.
bool fitsWhole(const Entry& entry);

class Archive {
 public:
  // The bytes must outlive the archive and its readers (the installer's payload does).
  static Result<Archive> openMemory(std::span<const std::uint8_t> bytes);
  // The archive at `path`, opened through `files` and read through it while the archive lives.
  static Result<Archive> openFile(platform::FileSystem& files, std::string_view path);
  // One archive whose bytes run on from one piece to the next: a range of each file, in
  // order (the installer's payload: the end of its own program file, then its data files).
  // Each file stays open, read at its offsets, while the archive lives; nothing is held whole.
  struct Piece {
    platform::File file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  static Result<Archive> openPieces(std::vector<Piece> pieces);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Central-directory order.
  const std::vector<Entry>& entries() const;
  // Readers of one archive may be used on several threads at once, one thread per reader
  // (the source reads at offsets and keeps no position). A reader reads through its archive
  // and must not outlive it. Encryption, methods other than stored and deflate,
  // and data outside the archive are refused at open (the archive's or the entry's).
  Result<std::unique_ptr<EntryReader>> open(const Entry& entry);

  struct Source;  // memory or file, defined in the implementation
 private:
  explicit Archive(std::unique_ptr<Source> source);
  std::unique_ptr<Source> source_;
  std::vector<Entry> entries_;
};

}  // namespace vh::zip
