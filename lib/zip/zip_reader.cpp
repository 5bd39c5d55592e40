#include "zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/strings.h"
#include "core/text.h"
#include "platform/platform.h"
#include "zip/crc32.h"
#include "zip/zip_format.h"

namespace vh::zip {

using namespace format;

// Where the archive's bytes come from. Every range is checked against `size` before it is
// read, so a lying header can never make us read (or allocate) past the real end.
struct Archive::Source {
  virtual ~Source() = default;
  // Exactly out.size() bytes at `offset`.
  virtual Status readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // The whole archive when it lies in memory (read in place), else empty.
  virtual std::span<const std::uint8_t> memory() const { return {}; }

  std::uint64_t size = 0;
  // Start of the central directory: every entry's header and data lie before it.
  std::uint64_t entriesEnd = 0;
};

namespace {

using Source = Archive::Source;

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) { size = bytes.size(); }
  Status readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > size || out.size() > size - offset) return fail("zip: read past the end of the archive");
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
  }
  std::span<const std::uint8_t> memory() const override { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The file stays open while the archive lives; its destructor closes it, ignoring errors.
class FileSource final : public Source {
 public:
  explicit FileSource(platform::File file) : file_(std::move(file)) {}
  Status readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > size || out.size() > size - offset) return fail("zip: read past the end of the archive");
    if (out.empty()) return {};
    return file_.readAt(offset, out);
  }

 private:
  platform::File file_;
};

// Views of archive ranges: straight into the bytes for memory archives, through one buffer
// for files (so the central directory is read in large pieces, never all at once). A view
// stays valid until the next call.
class RangeReader {
 public:
  explicit RangeReader(Source& source) : source_(source) {}

  Result<std::span<const std::uint8_t>> get(std::uint64_t offset, std::size_t length) {
    if (offset > source_.size || length > source_.size - offset) {
      return fail("zip: read past the end of the archive");
    }
    if (auto mem = source_.memory(); !mem.empty() || source_.size == 0) {
      return mem.subspan(static_cast<std::size_t>(offset), length);
    }
    if (offset >= bufferOffset_ && offset - bufferOffset_ + length <= buffer_.size()) {
      return std::span<const std::uint8_t>(buffer_).subspan(static_cast<std::size_t>(offset - bufferOffset_), length);
    }
    constexpr std::size_t chunk = 64 * 1024;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(length, chunk), source_.size - offset));
    buffer_.resize(want);
    bufferOffset_ = offset;
    if (auto read = source_.readAt(offset, buffer_); !read) {
      buffer_.clear();
      return fail(read.error());
    }
    return std::span<const std::uint8_t>(buffer_).first(length);
  }

 private:
  Source& source_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bufferOffset_ = 0;
};

using ull = unsigned long long;

struct Directory {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Finds the end record, and the ZIP64 end record when a locator points at one, and checks
// that the central directory they describe lies inside the archive.
Result<Directory> findDirectory(Source& source, RangeReader& reader) {
  const std::uint64_t size = source.size;
  if (size < endSize) return fail("zip: not a ZIP archive (no end of central directory record)");
  // The end record is the last thing in the file but for its comment (at most 65,535 bytes).
  const std::size_t tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(size, endSize + maxCommentSize));
  const std::uint64_t tailStart = size - tailLength;
  auto tail = reader.get(tailStart, tailLength);
  if (!tail) return fail(tail.error());
  const std::uint8_t* t = tail->data();
  // The comment may itself hold the signature: take the last candidate whose directory could
  // lie before it, else the last candidate at all (whose lie is then reported below).
  std::size_t found = tailLength;
  std::size_t fallback = tailLength;
  for (std::size_t i = tailLength - endSize + 1; i-- > 0;) {
    if (get32(t + i) != endSig || i + endSize + get16(t + i + 20) > tailLength) continue;
    if (fallback == tailLength) fallback = i;
    const std::uint64_t dirSize = get32(t + i + 12);
    const std::uint64_t dirOffset = get32(t + i + 16);
    if (dirSize == max32 || dirOffset == max32 || dirOffset + dirSize <= tailStart + i) {
      found = i;
      break;
    }
  }
  if (found == tailLength) found = fallback;
  if (found == tailLength) return fail("zip: not a ZIP archive (no end of central directory record)");
  const std::uint8_t* e = t + found;
  const std::uint64_t endPos = tailStart + found;
  std::uint32_t disk = get16(e + 4);
  std::uint32_t dirDisk = get16(e + 6);
  std::uint64_t countOnDisk = get16(e + 8);
  Directory dir{get16(e + 10), get32(e + 12), get32(e + 16)};
  std::uint64_t dirLimit = endPos;  // the directory ends before the records that describe it

  const bool hasSentinel = disk == max16 || dirDisk == max16 || countOnDisk == max16 || dir.count == max16 ||
                           dir.size == max32 || dir.offset == max32;
  if (endPos >= zip64LocatorSize) {
    const std::uint64_t locatorPos = endPos - zip64LocatorSize;
    auto locator = reader.get(locatorPos, zip64LocatorSize);
    if (!locator) return fail(locator.error());
    if (get32(locator->data()) == zip64LocatorSig) {
      const std::uint32_t locatorDisk = get32(locator->data() + 4);
      const std::uint64_t recordPos = get64(locator->data() + 8);
      const std::uint32_t totalDisks = get32(locator->data() + 16);
      if (locatorDisk != 0 || totalDisks > 1) return fail("zip: multi-disk archives are not supported");
      bool valid = locatorPos >= zip64EndSize && recordPos <= locatorPos - zip64EndSize;
      std::span<const std::uint8_t> record;
      if (valid) {
        auto got = reader.get(recordPos, zip64EndSize);
        if (!got) return fail(got.error());
        record = *got;
        valid = get32(record.data()) == zip64EndSig && get64(record.data() + 4) >= zip64EndSize - 12;
      }
      if (!valid) {
        // Bytes that merely look like a locator (inside a name, say) are harmless as long as
        // the plain end record needs nothing from a ZIP64 record.
        if (hasSentinel) return fail("zip: ZIP64 end of central directory record missing or corrupt");
      } else {
        const std::uint32_t disk64 = get32(record.data() + 16);
        const std::uint32_t dirDisk64 = get32(record.data() + 20);
        const std::uint64_t countOnDisk64 = get64(record.data() + 24);
        const Directory dir64{get64(record.data() + 32), get64(record.data() + 40), get64(record.data() + 48)};
        // Each plain field is either the "see ZIP64" sentinel or the same value.
        auto agrees = [](std::uint64_t plain, std::uint64_t sentinel, std::uint64_t wide) {
          return plain == sentinel || plain == wide;
        };
        if (!agrees(disk, max16, disk64) || !agrees(dirDisk, max16, dirDisk64) ||
            !agrees(countOnDisk, max16, countOnDisk64) || !agrees(dir.count, max16, dir64.count) ||
            !agrees(dir.size, max32, dir64.size) || !agrees(dir.offset, max32, dir64.offset)) {
          return fail("zip: ZIP64 end of central directory record does not match the end record");
        }
        disk = disk64;
        dirDisk = dirDisk64;
        countOnDisk = countOnDisk64;
        dir = dir64;
        dirLimit = recordPos;
      }
    }
  }
  if (disk != 0 || dirDisk != 0 || countOnDisk != dir.count) {
    return fail("zip: multi-disk archives are not supported");
  }
  if (dir.offset > dirLimit || dir.size > dirLimit - dir.offset) {
    return fail(strprintf("zip: central directory (offset %llu, %llu bytes) lies past the end of the archive",
                          static_cast<ull>(dir.offset), static_cast<ull>(dir.size)));
  }
  // Every central header takes at least 46 bytes: a larger count is a lie, and must not reach
  // an allocation.
  if (dir.count > dir.size / centralHeaderSize) {
    return fail(strprintf("zip: %llu entries cannot fit a central directory of %llu bytes",
                          static_cast<ull>(dir.count), static_cast<ull>(dir.size)));
  }
  return dir;
}

// Takes the real values of the fields that hold the ZIP64 sentinel from the 0x0001 extra
// field, which lists them in a fixed order: uncompressed size, compressed size, local header
// offset, disk number (each present only when its field is the sentinel).
Status applyZip64Extra(std::span<const std::uint8_t> extra, Entry& entry, bool needSize, bool needCompressed,
                       bool needOffset, bool needDisk) {
  if (!needSize && !needCompressed && !needOffset && !needDisk) return {};
  std::span<const std::uint8_t> field;
  bool found = false;
  while (extra.size() >= 4) {
    const std::uint16_t id = get16(extra.data());
    const std::uint16_t length = get16(extra.data() + 2);
    if (length > extra.size() - 4) break;  // a malformed tail: nothing more to find
    if (id == zip64ExtraId) {
      field = extra.subspan(4, length);
      found = true;
      break;
    }
    extra = extra.subspan(4 + length);
  }
  const std::size_t needed = (needSize ? 8 : 0) + (needCompressed ? 8 : 0) + (needOffset ? 8 : 0) + (needDisk ? 4 : 0);
  if (!found || field.size() < needed) {
    return fail("zip: ZIP64 extra field missing or too short: " + entry.name);
  }
  const std::uint8_t* p = field.data();
  if (needSize) {
    entry.uncompressedSize = get64(p);
    p += 8;
  }
  if (needCompressed) {
    entry.compressedSize = get64(p);
    p += 8;
  }
  if (needOffset) {
    entry.localHeaderOffset = get64(p);
    p += 8;
  }
  if (needDisk && get32(p) != 0) return fail("zip: multi-disk archives are not supported");
  return {};
}

// What the reader needs of an entry, checked wherever the entry came from.
Status checkEntry(const Entry& entry, std::uint64_t entriesEnd) {
  if (entry.flags & flagEncrypted) return fail("zip: encrypted entries are not supported: " + entry.name);
  if (entry.method != 0 && entry.method != 8) {
    return fail(strprintf("zip: unsupported compression method %d: %s", entry.method, entry.name.c_str()));
  }
  if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize) {
    return fail("zip: stored entry whose compressed and uncompressed sizes differ: " + entry.name);
  }
  if (entry.localHeaderOffset > entriesEnd || entriesEnd - entry.localHeaderOffset < localHeaderSize) {
    return fail("zip: local header offset past the end: " + entry.name);
  }
  if (entry.compressedSize > entriesEnd - entry.localHeaderOffset - localHeaderSize) {
    return fail("zip: entry data runs past the end: " + entry.name);
  }
  return {};
}

// Entries whose bytes overlap are not an archive anyone writes; they are how one compressed
// kernel is made to count many times over (the "overlapping" zip bomb).
Status checkOverlap(const std::vector<Entry>& entries) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
  });
  for (std::size_t i = 1; i < order.size(); ++i) {
    const Entry& before = entries[order[i - 1]];
    const Entry& after = entries[order[i]];
    // The local header is at least 30 bytes; checkEntry made sure this does not overflow.
    const std::uint64_t beforeEnd = before.localHeaderOffset + localHeaderSize + before.compressedSize;
    if (after.localHeaderOffset < beforeEnd) {
      return fail("zip: entries overlap: " + before.name + " and " + after.name);
    }
  }
  return {};
}

Result<std::vector<Entry>> readDirectory(Source& source) {
  RangeReader reader(source);
  auto dir = findDirectory(source, reader);
  if (!dir) return fail(dir.error());
  source.entriesEnd = dir->offset;

  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(dir->count));  // bounded by the directory's real size
  std::uint64_t pos = dir->offset;
  const std::uint64_t end = dir->offset + dir->size;
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    if (end - pos < centralHeaderSize) {
      return fail(strprintf("zip: central directory entry %llu runs past the directory", static_cast<ull>(i)));
    }
    auto header = reader.get(pos, centralHeaderSize);
    if (!header) return fail(header.error());
    const std::uint8_t* h = header->data();
    if (get32(h) != centralHeaderSig) {
      return fail(strprintf("zip: bad central directory entry signature at offset %llu", static_cast<ull>(pos)));
    }
    Entry entry;
    entry.creatorSystem = static_cast<std::uint16_t>(get16(h + 4) >> 8);
    entry.flags = get16(h + 8);
    entry.method = get16(h + 10);
    entry.crc32 = get32(h + 16);
    entry.compressedSize = get32(h + 20);
    entry.uncompressedSize = get32(h + 24);
    const std::size_t nameLength = get16(h + 28);
    const std::size_t extraLength = get16(h + 30);
    const std::size_t commentLength = get16(h + 32);
    const std::uint16_t disk = get16(h + 34);
    entry.externalAttributes = get32(h + 38);
    entry.localHeaderOffset = get32(h + 42);
    const std::uint64_t variable = nameLength + extraLength + commentLength;
    if (variable > end - pos - centralHeaderSize) {
      return fail(strprintf("zip: central directory entry %llu runs past the directory", static_cast<ull>(i)));
    }
    auto names = reader.get(pos + centralHeaderSize, nameLength + extraLength);
    if (!names) return fail(names.error());
    entry.name = asText(names->first(nameLength));
    if (auto z = applyZip64Extra(names->subspan(nameLength), entry, entry.uncompressedSize == max32,
                                 entry.compressedSize == max32, entry.localHeaderOffset == max32, disk == max16);
        !z) {
      return fail(z.error());
    }
    if (auto checked = checkEntry(entry, source.entriesEnd); !checked) return fail(checked.error());
    entries.push_back(std::move(entry));
    pos += centralHeaderSize + variable;
  }
  if (auto overlap = checkOverlap(entries); !overlap) return fail(overlap.error());
  return entries;
}

class EntryReaderImpl final : public EntryReader {
 public:
  EntryReaderImpl(Source& source, const Entry& entry, std::uint64_t dataStart)
      : source_(source),
        name_(entry.name),
        deflated_(entry.method == 8),
        expectedCrc_(entry.crc32),
        declared_(entry.uncompressedSize),
        inPos_(dataStart),
        inLeft_(entry.compressedSize) {}

  ~EntryReaderImpl() override {
    if (inflating_) inflateEnd(&stream_);
  }
  EntryReaderImpl(const EntryReaderImpl&) = delete;
  EntryReaderImpl& operator=(const EntryReaderImpl&) = delete;

  Status start() {
    if (!deflated_) return {};
    if (inflateInit2(&stream_, -15) != Z_OK) return fail("zip: cannot start inflating: " + name_);
    inflating_ = true;
    if (source_.memory().empty()) buffer_.resize(64 * 1024);
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (failed_) return fail(*failed_);
    if (ended_ || out.empty()) return 0;
    auto got = deflated_ ? readDeflated(out) : readStored(out);
    if (!got) failed_ = got.error();
    return got;
  }

 private:
  Result<std::size_t> readStored(std::span<std::uint8_t> out) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), declared_ - produced_));
    if (auto read = source_.readAt(inPos_, out.first(n)); !read) return fail(read.error());
    inPos_ += n;
    inLeft_ -= n;
    crc_ = crc32Update(crc_, out.first(n));
    produced_ += n;
    if (produced_ == declared_) {
      if (auto done = finish(); !done) return fail(done.error());
    }
    return n;
  }

  // Inflates into `out` until it is full or the stream ends. Output is capped at the declared
  // size; once that much has come, a one-byte probe tells a clean end from a stream that
  // would go on (the "small declared size" bomb), so the latter fails without inflating more.
  Result<std::size_t> readDeflated(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
      if (stream_.avail_in == 0 && inLeft_ > 0) {
        if (auto more = refill(); !more) return fail(more.error());
      }
      const std::uint64_t remaining = declared_ - produced_;
      std::uint8_t probe = 0;
      if (remaining == 0) {
        stream_.next_out = &probe;
        stream_.avail_out = 1;
      } else {
        stream_.next_out = out.data() + filled;
        stream_.avail_out = static_cast<uInt>(std::min<std::uint64_t>({out.size() - filled, remaining, 1u << 30}));
      }
      const uInt availOut = stream_.avail_out;
      const uInt availIn = stream_.avail_in;
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t n = availOut - stream_.avail_out;
      if (remaining == 0 && n > 0) {
        return fail(strprintf("zip: wrong uncompressed size (more data than the declared %llu bytes): %s",
                              static_cast<ull>(declared_), name_.c_str()));
      }
      if (n > 0) {
        crc_ = crc32Update(crc_, out.subspan(filled, n));
        filled += n;
        produced_ += n;
      }
      if (rc == Z_STREAM_END) {
        if (stream_.avail_in > 0 || inLeft_ > 0) {
          return fail("zip: data after the end of the compressed stream: " + name_);
        }
        if (auto done = finish(); !done) return fail(done.error());
        break;
      }
      if (rc == Z_BUF_ERROR || (rc == Z_OK && n == 0 && availIn == stream_.avail_in)) {
        // No progress: the input ran dry (refilled above unless it is all used up).
        if (stream_.avail_in == 0 && inLeft_ == 0) return fail("zip: compressed data ends early: " + name_);
        if (stream_.avail_in == 0) continue;
        return fail("zip: corrupt compressed data (no progress): " + name_);
      }
      if (rc != Z_OK) {
        return fail(strprintf("zip: corrupt compressed data (%s): %s", stream_.msg ? stream_.msg : "inflate failed",
                              name_.c_str()));
      }
    }
    return filled;
  }

  Status refill() {
    if (auto mem = source_.memory(); !mem.empty()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(inLeft_, 1u << 30));
      stream_.next_in = const_cast<Bytef*>(mem.data() + inPos_);  // zlib's API is not const
      stream_.avail_in = static_cast<uInt>(n);
      inPos_ += n;
      inLeft_ -= n;
      return {};
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(inLeft_, buffer_.size()));
    if (auto read = source_.readAt(inPos_, std::span(buffer_).first(n)); !read) return fail(read.error());
    stream_.next_in = buffer_.data();
    stream_.avail_in = static_cast<uInt>(n);
    inPos_ += n;
    inLeft_ -= n;
    return {};
  }

  Status finish() {
    if (produced_ != declared_) {
      return fail(strprintf("zip: wrong uncompressed size (%llu bytes instead of the declared %llu): %s",
                            static_cast<ull>(produced_), static_cast<ull>(declared_), name_.c_str()));
    }
    if (crc_ != expectedCrc_) return fail("zip: checksum error: " + name_);
    ended_ = true;
    return {};
  }

  Source& source_;
  std::string name_;
  bool deflated_;
  std::uint32_t expectedCrc_;
  std::uint64_t declared_;
  std::uint64_t inPos_;   // next compressed byte to feed
  std::uint64_t inLeft_;  // compressed bytes not fed yet
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
  std::optional<Error> failed_;  // a failed reader keeps failing the same way
  z_stream stream_{};
  bool inflating_ = false;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

bool Entry::isDirectory() const {
  if (!name.empty() && name.back() == '/') return true;
  switch (creatorSystem) {
    case 3:   // Unix
    case 19:  // macOS
      return ((externalAttributes >> 16) & 0170000) == 040000;
    case 0:   // MS-DOS, FAT
    case 10:  // Windows NTFS
    case 14:  // VFAT
      return (externalAttributes & 0x10) != 0;
    default:
      return false;
  }
}

Archive::Archive(std::unique_ptr<Source> source) : source_(std::move(source)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::openMemory(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<Source> source = std::make_unique<MemorySource>(bytes);
  auto entries = readDirectory(*source);
  if (!entries) return fail(entries.error());
  Archive archive(std::move(source));
  archive.entries_ = std::move(*entries);
  return archive;
}

Result<Archive> Archive::openFile(std::string_view path) {
  auto file = platform::File::openRead(path);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  std::unique_ptr<Source> source = std::make_unique<FileSource>(std::move(*file));
  source->size = *size;
  auto entries = readDirectory(*source);
  if (!entries) return fail(entries.error());
  Archive archive(std::move(source));
  archive.entries_ = std::move(*entries);
  return archive;
}

const std::vector<Entry>& Archive::entries() const { return entries_; }

Result<std::unique_ptr<EntryReader>> Archive::open(const Entry& entry) {
  // The entry may not be one of ours: check it again before trusting its offsets.
  if (auto checked = checkEntry(entry, source_->entriesEnd); !checked) return fail(checked.error());
  std::uint8_t header[localHeaderSize];
  if (auto read = source_->readAt(entry.localHeaderOffset, header); !read) return fail(read.error());
  if (get32(header) != localHeaderSig) return fail("zip: bad local header signature: " + entry.name);
  // The central directory is the authority on sizes and CRC (a data descriptor entry has
  // zeros here); only the local name and extra lengths are needed, to find the data.
  const std::uint64_t variable = std::uint64_t{get16(header + 26)} + get16(header + 28);
  const std::uint64_t room = source_->entriesEnd - entry.localHeaderOffset - localHeaderSize;
  if (variable > room || entry.compressedSize > room - variable) {
    return fail("zip: entry data runs past the end: " + entry.name);
  }
  auto reader = std::make_unique<EntryReaderImpl>(*source_, entry, entry.localHeaderOffset + localHeaderSize + variable);
  if (auto started = reader->start(); !started) return fail(started.error());
  return std::unique_ptr<EntryReader>(std::move(reader));
}

}  // namespace vh::zip
