#pragma once
// A ZIP writer for the payload and for update archives: stored or deflated entries, UTF-8
// names (flag bit 11 when a name is not ASCII), no data descriptors, no ZIP64 unless a size
// needs it, a fixed time stamp so the same input always gives the same bytes.
//
// The archive is either built in memory (compressed bytes only; a file added from disk is
// streamed through a fixed buffer) and written out by finish()/finishToFile(), which suits the
// payload, or written to a file as it is made (Writer(File&)), holding no more than the entry
// being added and the central directory's records: a game of any size packs in bounded memory.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace vh::zip {

class Writer {
 public:
  enum class Method : std::uint16_t { stored = 0, deflate = 8 };

  // Builds the archive in memory; finish() returns it.
  Writer() = default;
  // Writes the archive to `sink` (empty, and outliving the writer) as each entry is added;
  // finishToSink() writes the directory. A failure leaves the sink's content undefined.
  explicit Writer(platform::File& sink) : sink_(&sink) {}

  // Adds a file entry holding `data`.
  Status addFile(std::string_view name, std::span<const std::uint8_t> data, Method method = Method::deflate);
  // Adds a file entry from a file on disk, streamed (no whole copy in memory); `seen`, when
  // given, gets every piece of the file's data as it is read (see compressFile).
  using PieceObserver = std::function<void(std::span<const std::uint8_t>)>;
  Status addFileFromDisk(platform::FileSystem& files, std::string_view name, std::string_view path,
                         Method method = Method::deflate, const PieceObserver& seen = {});
  // Adds a folder entry; a "/" is appended to the name when it does not end in one.
  Status addDirectory(std::string_view name);

  // A file's data made ready ahead of the writer, so that many files can be compressed at
  // once (each on a thread of its own) and still be added in the archive's fixed order.
  struct Compressed {
    Method method = Method::stored;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;          // of the file
    std::vector<std::uint8_t> data;  // as it goes into the archive
    // Instead of `data`, for a file too large to hold in memory: the archive's bytes are those
    // of this file (deflated ones of compressFileTo's, or for a stored entry the file itself,
    // which must still match `crc`), of `dataSize` bytes.
    std::string dataFile;
    std::uint64_t dataSize = 0;
  };
  // Reads and deflates the file at `path`; touches no writer, so any thread may call it. Data
  // that deflate does not make smaller is stored as it is, as archivers do for data that is
  // compressed already. `seen`, when given, gets every piece of the file's data as it is read,
  // in order, so a caller can take a digest in the same pass.
  static Result<Compressed> compressFile(platform::FileSystem& files, std::string_view path,
                                         const PieceObserver& seen = {});
  // compressFile with the deflated bytes written to `spillPath` (created or truncated) instead
  // of memory; a file deflate does not make smaller is stored, read from `path` when it is
  // added (and `spillPath` is removed). Memory: one piece at a time, whatever the file's size.
  static Result<Compressed> compressFileTo(platform::FileSystem& files, std::string_view path,
                                           std::string_view spillPath, const PieceObserver& seen = {});
  // Adds a file entry holding data from compressFile() or compressFileTo(); a dataFile is read
  // through `files`.
  Status addCompressed(platform::FileSystem& files, std::string_view name, const Compressed& entry);

  // Makes room for an archive of about `bytes` so that growing it does not copy what is
  // already written; only address space until it is written. A hint: the archive may grow past it.
  void reserve(std::uint64_t bytes);

  // Writes the central directory and returns the whole archive. The writer is spent
  // afterwards: further calls fail.
  Result<std::vector<std::uint8_t>> finish();
  // Writes the whole archive to a file (create or truncate).
  Status finishToFile(platform::FileSystem& files, std::string_view path);
  // Ends an archive written to its sink: the central directory, then the end records.
  Status finishToSink();

 private:
  // The next piece of an entry's data; an empty piece ends it.
  using PieceSource = std::function<Result<std::span<const std::uint8_t>>()>;
  // `sizeHint`: the data's size when known up front (0 otherwise); it decides whether the
  // local header carries ZIP64 sizes, which cannot be added afterwards.
  Status addEntry(std::string_view name, Method method, std::uint64_t sizeHint, std::uint32_t externalAttributes,
                  const PieceSource& next);

  struct Record {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t compressedSize;
    std::uint64_t size;
    std::uint64_t offset;
    std::uint32_t externalAttributes;
    bool isDirectory;
    std::uint16_t versionNeeded;
  };
  Status canAdd(std::string_view name) const;
  static void encodeLocalHeader(const Record& r, bool zip64, std::vector<std::uint8_t>& out);
  static void encodeCentralHeader(const Record& r, std::vector<std::uint8_t>& out);
  // The archive's size so far, whether in memory or already in the sink.
  std::uint64_t size() const { return sunk_ + out_.size(); }
  // Moves what is held to the sink (nothing without one).
  Status drain();
  Status writeCentralDirectory();

  platform::File* sink_ = nullptr;
  std::uint64_t sunk_ = 0;  // bytes already written to the sink
  std::vector<std::uint8_t> out_;
  std::vector<Record> records_;
  bool finished_ = false;
};

}  // namespace vh::zip
