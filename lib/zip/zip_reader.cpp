#include "zip/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/format.h"
#include "core/text.h"
#include "platform/platform.h"
#include "zip/zip_format.h"
#include "zip/zip_source.h"

namespace vh::zip {

using namespace format;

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

// Ranges of several files end to end; a read that crosses from one piece to the next is split.
class PiecesSource final : public Source {
 public:
  explicit PiecesSource(std::vector<Archive::Piece> pieces) : pieces_(std::move(pieces)) {
    for (const auto& piece : pieces_) size += piece.size;
  }
  Status readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > size || out.size() > size - offset) return fail("zip: read past the end of the archive");
    std::uint64_t start = 0;
    for (auto& piece : pieces_) {
      if (out.empty()) break;
      if (offset < start + piece.size) {
        const std::uint64_t within = offset - start;
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), piece.size - within));
        VH_TRY(piece.file.readAt(piece.offset + within, out.first(take)));
        out = out.subspan(take);
        offset += take;
      }
      start += piece.size;
    }
    return {};
  }

 private:
  std::vector<Archive::Piece> pieces_;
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
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(length, chunk), source_.size - offset));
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

constexpr const char* noEndRecord = "zip: not a ZIP archive (no end of central directory record)";

template <class Record>
struct Found {
  Record record;
  std::uint64_t pos = 0;
};
using FoundEnd = Found<EndRecord>;
using FoundZip64End = Found<Zip64EndRecord>;

// The end record is the last thing in the file but for its comment (at most 65,535 bytes).
// The comment may itself hold the signature: take the last candidate whose directory could
// lie before it, else the last candidate at all (whose lie is then reported by the caller).
Result<FoundEnd> findEndRecord(Source& source, RangeReader& reader) {
  if (source.size < endSize) return fail(noEndRecord);
  const std::size_t tailLength =
      static_cast<std::size_t>(std::min<std::uint64_t>(source.size, endSize + maxCommentSize));
  const std::uint64_t tailStart = source.size - tailLength;
  VH_TRY_ASSIGN(tail, reader.get(tailStart, tailLength));
  std::optional<FoundEnd> fallback;
  for (std::size_t i = tailLength - endSize + 1; i-- > 0;) {
    auto end = decodeEndRecord(tail.subspan(i));
    if (!end || i + endSize + end->commentLength > tailLength) continue;
    const FoundEnd candidate{*end, tailStart + i};
    if (!fallback) fallback = candidate;
    if (end->directorySize == max32 || end->directoryOffset == max32 ||
        std::uint64_t{end->directoryOffset} + end->directorySize <= candidate.pos) {
      return candidate;
    }
  }
  if (!fallback) return fail(noEndRecord);
  return *fallback;
}

bool hasSentinel(const EndRecord& e) {
  return e.disk == max16 || e.directoryDisk == max16 || e.countOnDisk == max16 || e.count == max16 ||
         e.directorySize == max32 || e.directoryOffset == max32;
}

// Each plain field is either the "see ZIP64" sentinel or the same value as the wide one.
bool agrees(const EndRecord& plain, const Zip64EndRecord& wide) {
  auto same = [](std::uint64_t p, std::uint64_t sentinel, std::uint64_t w) { return p == sentinel || p == w; };
  return same(plain.disk, max16, wide.disk) && same(plain.directoryDisk, max16, wide.directoryDisk) &&
         same(plain.countOnDisk, max16, wide.countOnDisk) && same(plain.count, max16, wide.count) &&
         same(plain.directorySize, max32, wide.directorySize) &&
         same(plain.directoryOffset, max32, wide.directoryOffset);
}

// The ZIP64 end record the locator points at, when it lies before the locator and is whole.
Result<std::optional<Zip64EndRecord>> readZip64End(RangeReader& reader, std::uint64_t locatorPos,
                                                   std::uint64_t recordPos) {
  if (locatorPos < zip64EndSize || recordPos > locatorPos - zip64EndSize) return std::nullopt;
  VH_TRY_ASSIGN(bytes, reader.get(recordPos, zip64EndSize));
  auto record = decodeZip64EndRecord(bytes);
  if (record && record->recordSize < zip64EndSize - 12) return std::nullopt;
  return record;
}

// The ZIP64 end record, when a locator right before the end record points at one.
Result<std::optional<FoundZip64End>> findZip64End(RangeReader& reader, const FoundEnd& end) {
  if (end.pos < zip64LocatorSize) return std::nullopt;
  const std::uint64_t locatorPos = end.pos - zip64LocatorSize;
  VH_TRY_ASSIGN(bytes, reader.get(locatorPos, zip64LocatorSize));
  auto locator = decodeZip64Locator(bytes);
  if (!locator) return std::nullopt;
  if (locator->recordDisk != 0 || locator->totalDisks > 1) return fail("zip: multi-disk archives are not supported");
  VH_TRY_ASSIGN(record, readZip64End(reader, locatorPos, locator->recordOffset));
  if (!record) {
    // Bytes that merely look like a locator (inside a name, say) are harmless as long as
    // the plain end record needs nothing from a ZIP64 record.
    if (hasSentinel(end.record)) return fail("zip: ZIP64 end of central directory record missing or corrupt");
    return std::nullopt;
  }
  if (!agrees(end.record, *record)) {
    return fail("zip: ZIP64 end of central directory record does not match the end record");
  }
  return FoundZip64End{*record, locator->recordOffset};
}

template <class Record>
bool isMultiDisk(const Record& r) {
  return r.disk != 0 || r.directoryDisk != 0 || r.countOnDisk != r.count;
}

// Finds the end record, and the ZIP64 end record when a locator points at one, and checks
// that the central directory they describe lies inside the archive.
Result<Directory> findDirectory(Source& source, RangeReader& reader) {
  VH_TRY_ASSIGN(end, findEndRecord(source, reader));
  VH_TRY_ASSIGN(wide, findZip64End(reader, end));
  const EndRecord& e = end.record;
  Directory dir{e.count, e.directorySize, e.directoryOffset};
  std::uint64_t limit = end.pos;  // the directory ends before the records that describe it
  bool multiDisk = isMultiDisk(e);
  if (wide) {
    const Zip64EndRecord& w = (wide)->record;
    dir = {w.count, w.directorySize, w.directoryOffset};
    limit = (wide)->pos;
    multiDisk = isMultiDisk(w);
  }
  if (multiDisk) return fail("zip: multi-disk archives are not supported");
  if (dir.offset > limit || dir.size > limit - dir.offset) {
    return fail(strprintf("zip: central directory (offset %llu, %llu bytes) lies past the end of the archive",
                          static_cast<ull>(dir.offset), static_cast<ull>(dir.size)));
  }
  // Every central header takes at least 46 bytes: a larger count is a lie, and must not reach
  // an allocation.
  if (dir.count > dir.size / centralHeaderSize) {
    return fail(strprintf("zip: %llu entries cannot fit a central directory of %llu bytes", static_cast<ull>(dir.count),
                          static_cast<ull>(dir.size)));
  }
  return dir;
}

// Takes the real values of the fields that hold the ZIP64 sentinel from the ZIP64 extra field.
Status applyZip64Extra(std::span<const std::uint8_t> extra, const CentralHeader& h, Entry& entry) {
  Zip64Extra wanted;
  if (h.uncompressedSize == max32) wanted.uncompressedSize = 0;
  if (h.compressedSize == max32) wanted.compressedSize = 0;
  if (h.localHeaderOffset == max32) wanted.localHeaderOffset = 0;
  if (h.diskStart == max16) wanted.disk = 0;
  const std::size_t needed = wanted.encodedSize() - 4u;
  if (needed == 0) return {};
  auto field = findZip64Extra(extra);
  if (!field || field->size() < needed) return fail("zip: ZIP64 extra field missing or too short: " + entry.name);
  const std::uint8_t* p = field->data();
  for (auto [value, target] : {std::pair{wanted.uncompressedSize, &entry.uncompressedSize},
                               std::pair{wanted.compressedSize, &entry.compressedSize},
                               std::pair{wanted.localHeaderOffset, &entry.localHeaderOffset}}) {
    if (!value) continue;
    *target = get64(p);
    p += 8;
  }
  if (wanted.disk && get32(p) != 0) return fail("zip: multi-disk archives are not supported");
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
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return entries[a].localHeaderOffset < entries[b].localHeaderOffset; });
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

// The central header at `pos` as an entry; `end` is where the directory ends.
Result<Entry> readCentralHeader(RangeReader& reader, std::uint64_t pos, std::uint64_t end, std::uint64_t index,
                                std::uint64_t& next) {
  auto runsPast = [&] {
    return fail(strprintf("zip: central directory entry %llu runs past the directory", static_cast<ull>(index)));
  };
  if (end - pos < centralHeaderSize) return runsPast();
  VH_TRY_ASSIGN(bytes, reader.get(pos, centralHeaderSize));
  auto h = decodeCentralHeader(bytes);
  if (!h) return fail(strprintf("zip: bad central directory entry signature at offset %llu", static_cast<ull>(pos)));
  const std::uint64_t variable = std::uint64_t{h->nameLength} + h->extraLength + h->commentLength;
  if (variable > end - pos - centralHeaderSize) return runsPast();
  VH_TRY_ASSIGN(names, reader.get(pos + centralHeaderSize, std::size_t{h->nameLength} + h->extraLength));
  Entry entry;
  entry.name = asText(names.first(h->nameLength));
  entry.creatorSystem = static_cast<std::uint16_t>(h->versionMadeBy >> 8);
  entry.flags = h->flags;
  entry.method = h->method;
  entry.crc32 = h->crc;
  entry.compressedSize = h->compressedSize;
  entry.uncompressedSize = h->uncompressedSize;
  entry.externalAttributes = h->externalAttributes;
  entry.localHeaderOffset = h->localHeaderOffset;
  VH_TRY(applyZip64Extra(names.subspan(h->nameLength), *h, entry));
  next = pos + centralHeaderSize + variable;
  return entry;
}

Result<std::vector<Entry>> readDirectory(Source& source) {
  RangeReader reader(source);
  VH_TRY_ASSIGN(dir, findDirectory(source, reader));
  source.entriesEnd = dir.offset;

  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(dir.count));  // bounded by the directory's real size
  std::uint64_t pos = dir.offset;
  for (std::uint64_t i = 0; i < dir.count; ++i) {
    VH_TRY_ASSIGN(entry, readCentralHeader(reader, pos, dir.offset + dir.size, i, pos));
    VH_TRY(checkEntry(entry, source.entriesEnd));
    entries.push_back(std::move(entry));
  }
  VH_TRY(checkOverlap(entries));
  return entries;
}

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
  VH_TRY_ASSIGN(entries, readDirectory(*source));
  Archive archive(std::move(source));
  archive.entries_ = std::move(entries);
  return archive;
}

Result<Archive> Archive::openFile(platform::FileSystem& files, std::string_view path) {
  VH_TRY_ASSIGN(file, files.openRead(path));
  VH_TRY_ASSIGN(size, file.size());
  std::unique_ptr<Source> source = std::make_unique<FileSource>(std::move(file));
  source->size = size;
  VH_TRY_ASSIGN(entries, readDirectory(*source));
  Archive archive(std::move(source));
  archive.entries_ = std::move(entries);
  return archive;
}

Result<Archive> Archive::openPieces(std::vector<Piece> pieces) {
  std::unique_ptr<Source> source = std::make_unique<PiecesSource>(std::move(pieces));
  VH_TRY_ASSIGN(entries, readDirectory(*source));
  Archive archive(std::move(source));
  archive.entries_ = std::move(entries);
  return archive;
}

const std::vector<Entry>& Archive::entries() const { return entries_; }

Result<std::unique_ptr<EntryReader>> Archive::open(const Entry& entry) {
  // The entry may not be one of ours: check it again before trusting its offsets.
  VH_TRY(checkEntry(entry, source_->entriesEnd));
  std::uint8_t header[localHeaderSize];
  VH_TRY(source_->readAt(entry.localHeaderOffset, header));
  auto local = decodeLocalHeader(header);
  if (!local) return fail("zip: bad local header signature: " + entry.name);
  // The central directory is the authority on sizes and CRC (a data descriptor entry has
  // zeros here); only the local name and extra lengths are needed, to find the data.
  const std::uint64_t variable = std::uint64_t{local->nameLength} + local->extraLength;
  const std::uint64_t room = source_->entriesEnd - entry.localHeaderOffset - localHeaderSize;
  if (variable > room || entry.compressedSize > room - variable) {
    return fail("zip: entry data runs past the end: " + entry.name);
  }
  return openEntryData(*source_, entry, entry.localHeaderOffset + localHeaderSize + variable);
}

}  // namespace vh::zip
