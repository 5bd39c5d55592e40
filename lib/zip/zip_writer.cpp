#include "zip/zip_writer.h"

#include "platform/small_files.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include "platform/platform.h"
#include "zip/crc32.h"
#include "zip/zip_format.h"

namespace vh::zip {

using namespace format;

namespace {

// Every entry gets the same time stamp, 1980-01-01 00:00 (the earliest DOS date), so equal
// input gives equal archives.
constexpr std::uint16_t dosTime = 0;
// The fields are years since 1980, month and day, so the value is 32 + 1 = 33. Month and day start
// at 1, and a plain 0 would not be a date.
constexpr std::uint16_t dosDate = (0 << 9) | (1 << 5) | 1;

constexpr std::uint32_t dosDirectoryAttribute = 0x10;
constexpr std::size_t pieceSize = 256 * 1024;

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// smaller than 0x80.
bool isAscii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint16_t flagsFor(std::string_view name) { return isAscii(name) ? 0 : flagUtf8; }

// Deflate may make incompressible data a little larger; an entry this close to 4 GiB might
// end up needing 64-bit sizes, so its local header reserves them.
bool mayNeedZip64(std::uint64_t size) { return size >= max32 - (max32 >> 7); }

// A 32-bit field's value: the "see ZIP64" sentinel when it does not fit.
std::uint32_t narrow32(std::uint64_t value) { return value >= max32 ? max32 : static_cast<std::uint32_t>(value); }

// Owns one raw deflate stream: start once, then pump until Z_FINISH. Copying is off because zlib's
// state points back to its z_stream, and two copies would both free it.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (started_) deflateEnd(&stream_);
  }

  Status start() {
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return fail("zip: cannot start deflating");
    }
    started_ = true;
    return {};
  }

  // Compresses `data` onto the end of `out`; Z_FINISH ends the stream.
  Status pump(std::span<const std::uint8_t> data, int flush, std::vector<std::uint8_t>& out) {
    // The body runs once even for empty data, which is how Z_FINISH reaches zlib at the end. Input
    // is cut at 1 GiB because avail_in can be narrower than size_t; 2.5 GiB go in as three pieces,
    // and the caller's flush goes with the last.
    do {
      const std::size_t piece = std::min<std::size_t>(data.size(), std::size_t{1} << 30);
      stream_.next_in = const_cast<Bytef*>(data.data());  // zlib's API is not const
      stream_.avail_in = static_cast<uInt>(piece);
      data = data.subspan(piece);
      const int pieceFlush = data.empty() ? flush : Z_NO_FLUSH;
      for (;;) {
        constexpr std::size_t room = 64 * 1024;
        const std::size_t used = out.size();
        out.resize(used + room);
        stream_.next_out = out.data() + used;
        stream_.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&stream_, pieceFlush);
        out.resize(used + room - stream_.avail_out);
        // Z_BUF_ERROR is no failure here: when the last round filled its room exactly, the next
        // call may have nothing to do and returns it with avail_out untouched, which ends the
        // loop.
        if (rc == Z_STREAM_ERROR) return fail("zip: deflate failed");
        if (pieceFlush == Z_FINISH ? rc == Z_STREAM_END : stream_.avail_out != 0) break;
      }
    } while (!data.empty());
    return {};
  }

 private:
  z_stream stream_{};
  bool started_ = false;
};

// Reads `file` to its end in pieces: the CRC-32, the size and the observer over the file's own
// bytes, each piece's deflated output appended to `deflated`, then `drained` (when given) to
// write those bytes away before the next piece.
Status deflateFile(platform::File& file, Writer::Compressed& entry, const Writer::PieceObserver& seen,
                   std::vector<std::uint8_t>& deflated, const std::function<Status()>& drained) {
  Deflater deflater;
  VH_TRY(deflater.start());
  std::vector<std::uint8_t> buffer(pieceSize);
  for (;;) {
    VH_TRY_ASSIGN(got, file.read(buffer));
    const auto piece = std::span<const std::uint8_t>(buffer).first(got);
    entry.crc = crc32Update(entry.crc, piece);
    if (seen && got != 0) seen(piece);
    entry.size += got;
    VH_TRY(deflater.pump(piece, got == 0 ? Z_FINISH : Z_NO_FLUSH, deflated));
    if (drained) VH_TRY(drained());
    if (got == 0) return {};
  }
}

}  // namespace

// The local header, the name and, for an entry that may need them, the ZIP64 sizes. Written
// with zero CRC and sizes before the data, then again over themselves once the data is known.
void Writer::encodeLocalHeader(const Record& r, bool zip64, std::vector<std::uint8_t>& out) {
  // The header's length depends on the name and zip64 alone, not on the sizes, so the second
  // writing covers the first exactly as long as both get the same zip64.
  const Zip64Extra extra{r.size, r.compressedSize, std::nullopt, std::nullopt};
  encode(LocalHeader{r.versionNeeded, flagsFor(r.name), r.method, dosTime, dosDate, r.crc,
                     zip64 ? max32 : static_cast<std::uint32_t>(r.compressedSize),
                     zip64 ? max32 : static_cast<std::uint32_t>(r.size), static_cast<std::uint16_t>(r.name.size()),
                     zip64 ? extra.encodedSize() : std::uint16_t{0}},
         out);
  out.insert(out.end(), r.name.begin(), r.name.end());
  if (zip64) encode(extra, out);
}

void Writer::encodeCentralHeader(const Record& r, std::vector<std::uint8_t>& out) {
  // Only the fields that do not fit 32 bits go to the ZIP64 extra field.
  Zip64Extra extra;
  // A value equal to max32 goes to the extra field too, since that is the sentinel. With 5 GiB
  // packed to 1 GiB, only the uncompressed size moves there; narrow32 uses the same limit, so
  // sentinel and extra field agree.
  if (r.size >= max32) extra.uncompressedSize = r.size;
  if (r.compressedSize >= max32) extra.compressedSize = r.compressedSize;
  if (r.offset >= max32) extra.localHeaderOffset = r.offset;
  const bool wide = extra.uncompressedSize || extra.compressedSize || extra.localHeaderOffset;
  const std::uint16_t version = wide ? versionZip64 : r.versionNeeded;
  CentralHeader h;
  h.versionMadeBy = version;  // made by MS-DOS (0 in the upper byte): attributes are DOS ones
  h.versionNeeded = version;
  h.flags = flagsFor(r.name);
  h.method = r.method;
  h.time = dosTime;
  h.date = dosDate;
  h.crc = r.crc;
  h.compressedSize = narrow32(r.compressedSize);
  h.uncompressedSize = narrow32(r.size);
  h.nameLength = static_cast<std::uint16_t>(r.name.size());
  h.extraLength = wide ? extra.encodedSize() : 0;
  h.externalAttributes = r.externalAttributes;
  h.localHeaderOffset = narrow32(r.offset);
  encode(h, out);
  out.insert(out.end(), r.name.begin(), r.name.end());
  if (wide) encode(extra, out);
}

Status Writer::canAdd(std::string_view name) const {
  if (finished_) return fail("zip: the archive is already finished");
  if (name.empty()) return fail("zip: empty entry name");
  if (name.size() > max16) return fail("zip: entry name longer than 65,535 bytes");
  return {};
}

Status Writer::addEntry(std::string_view name, Method method, std::uint64_t sizeHint, std::uint32_t externalAttributes,
                        const PieceSource& next) {
  VH_TRY(canAdd(name));

  Record record{};
  record.name = std::string(name);
  record.method = static_cast<std::uint16_t>(method);
  record.offset = size();
  const std::size_t headerAt = out_.size();
  record.externalAttributes = externalAttributes;
  record.isDirectory = (externalAttributes & dosDirectoryAttribute) != 0;
  const bool zip64Local = mayNeedZip64(sizeHint);
  record.versionNeeded = (zip64Local || record.offset >= max32) ? versionZip64 : versionDefault;

  encodeLocalHeader(record, zip64Local, out_);
  const std::size_t dataStart = out_.size();

  auto copy = [&]() -> Status {
    Deflater deflater;
    if (method == Method::deflate) {
      VH_TRY(deflater.start());
    }
    for (;;) {
      VH_TRY_ASSIGN(piece, next());
      record.crc = crc32Update(record.crc, piece);
      record.size += piece.size();
      if (method == Method::stored) {
        out_.insert(out_.end(), piece.begin(), piece.end());
        if (piece.empty()) return {};
      } else {
        VH_TRY(deflater.pump(piece, piece.empty() ? Z_FINISH : Z_NO_FLUSH, out_));
        if (piece.empty()) return {};
      }
    }
  };
  Status copied = copy();
  record.compressedSize = out_.size() - dataStart;
  if (copied && !zip64Local && (record.size >= max32 || record.compressedSize >= max32)) {
    copied = fail("zip: entry grew to 4 GiB after it was started: " + record.name);
  }
  if (!copied) {
    out_.resize(headerAt);  // nothing of a failed entry stays
    return copied;
  }

  // The header is written again over itself, now with the CRC and sizes.
  std::vector<std::uint8_t> header;
  encodeLocalHeader(record, zip64Local, header);
  std::copy(header.begin(), header.end(), out_.begin() + static_cast<std::ptrdiff_t>(headerAt));
  records_.push_back(std::move(record));
  return drain();
}

Status Writer::addFile(std::string_view name, std::span<const std::uint8_t> data, Method method) {
  // The data is given whole once and then an empty piece ends it; empty data ends at the first
  // call.
  bool given = false;
  return addEntry(name, method, data.size(), 0, [&]() -> Result<std::span<const std::uint8_t>> {
    if (given) return std::span<const std::uint8_t>();
    given = true;
    return data;
  });
}

Status Writer::addFileFromDisk(platform::FileSystem& files, std::string_view name, std::string_view path, Method method,
                               const PieceObserver& seen) {
  VH_TRY_ASSIGN(file, files.openRead(path));
  VH_TRY_ASSIGN(size, file.size());
  std::vector<std::uint8_t> buffer(pieceSize);
  return addEntry(name, method, size, 0, [&]() -> Result<std::span<const std::uint8_t>> {
    VH_TRY_ASSIGN(n, file.read(buffer));
    const auto piece = std::span<const std::uint8_t>(buffer).first(n);
    if (seen && n > 0) seen(piece);
    return piece;
  });
}

Result<Writer::Compressed> Writer::compressFile(platform::FileSystem& files, std::string_view path,
                                                const PieceObserver& seen) {
  VH_TRY_ASSIGN(file, files.openRead(path));
  VH_TRY_ASSIGN(size, file.size());
  Compressed entry;
  entry.method = Method::deflate;
  entry.data.reserve(static_cast<std::size_t>(size / 2));
  VH_TRY(deflateFile(file, entry, seen, entry.data, {}));
  if (entry.data.size() < entry.size) return entry;

  // Read again rather than kept from the first pass: only this rare case pays for it.
  entry.method = Method::stored;
  entry.data.assign(static_cast<std::size_t>(entry.size), 0);
  VH_TRY(file.readAt(0, entry.data));
  if (crc32Update(0, entry.data) != entry.crc) return fail(std::string(path) + ": changed while it was being read");
  return entry;
}

Result<Writer::Compressed> Writer::compressFileTo(platform::FileSystem& files, std::string_view path,
                                                  std::string_view spillPath, const PieceObserver& seen) {
  VH_TRY_ASSIGN(file, files.openRead(path));
  VH_TRY_ASSIGN(spill, files.create(spillPath, platform::File::Access::writeOnly, 0644));
  Compressed entry;
  entry.method = Method::deflate;
  entry.dataFile = std::string(spillPath);
  std::vector<std::uint8_t> deflated;
  VH_TRY(deflateFile(file, entry, seen, deflated, [&]() -> Status {
    VH_TRY(spill.write(deflated));
    entry.dataSize += deflated.size();
    deflated.clear();
    return {};
  }));
  VH_TRY(spill.close());
  if (entry.dataSize < entry.size) return entry;
  // As compressFile: stored when deflate does not help; the file itself is read once more.
  (void)files.remove(spillPath);
  entry.method = Method::stored;
  entry.dataFile = std::string(path);
  entry.dataSize = entry.size;
  return entry;
}

Status Writer::addCompressed(platform::FileSystem& files, std::string_view name, const Compressed& entry) {
  VH_TRY(canAdd(name));
  Record record{};
  record.name = std::string(name);
  record.method = static_cast<std::uint16_t>(entry.method);
  record.crc = entry.crc;
  record.size = entry.size;
  record.compressedSize = entry.dataFile.empty() ? entry.data.size() : entry.dataSize;
  record.offset = size();
  const bool zip64Local = record.size >= max32 || record.compressedSize >= max32;
  record.versionNeeded = (zip64Local || record.offset >= max32) ? versionZip64 : versionDefault;
  encodeLocalHeader(record, zip64Local, out_);
  if (entry.dataFile.empty()) {
    if (sink_) {
      VH_TRY(drain());
      VH_TRY(sink_->write(entry.data));
      sunk_ += entry.data.size();
    } else {
      out_.insert(out_.end(), entry.data.begin(), entry.data.end());
    }
  } else {
    // Copied piece by piece; a stored file is the publisher's own, read a second time, so it
    // must still be what was measured.
    VH_TRY_ASSIGN(file, files.openRead(entry.dataFile));
    std::vector<std::uint8_t> buffer(pieceSize);
    std::uint32_t crc = 0;
    std::uint64_t copied = 0;
    for (;;) {
      VH_TRY_ASSIGN(got, file.read(buffer));
      if (got == 0) break;
      const auto piece = std::span<const std::uint8_t>(buffer).first(got);
      if (entry.method == Method::stored) crc = crc32Update(crc, piece);
      copied += got;
      if (copied > entry.dataSize) break;
      out_.insert(out_.end(), piece.begin(), piece.end());
      VH_TRY(drain());
    }
    if (copied != entry.dataSize || (entry.method == Method::stored && crc != entry.crc)) {
      return fail(entry.dataFile + ": changed while it was being read");
    }
  }
  records_.push_back(std::move(record));
  return drain();
}

void Writer::reserve(std::uint64_t bytes) {
  // Beyond this the doubling of a growing buffer costs little next to deflating that much.
  constexpr std::uint64_t most = std::uint64_t{1} << 30;
  out_.reserve(static_cast<std::size_t>(std::min(bytes, most)));
}

Status Writer::addDirectory(std::string_view name) {
  std::string folder(name);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return addEntry(folder, Method::stored, 0, dosDirectoryAttribute,
                  []() -> Result<std::span<const std::uint8_t>> { return std::span<const std::uint8_t>(); });
}

Status Writer::writeCentralDirectory() {
  if (finished_) return fail("zip: the archive is already finished");
  finished_ = true;
  const std::uint64_t directoryOffset = size();
  for (const Record& r : records_) {
    encodeCentralHeader(r, out_);
    if (out_.size() >= pieceSize) VH_TRY(drain());
  }
  const std::uint64_t directorySize = size() - directoryOffset;
  const std::uint64_t count = records_.size();
  const bool zip64 = count >= max16 || directorySize >= max32 || directoryOffset >= max32;
  if (zip64) {
    const std::uint64_t recordOffset = size();
    Zip64EndRecord record;
    record.countOnDisk = record.count = count;
    record.directorySize = directorySize;
    record.directoryOffset = directoryOffset;
    encode(record, out_);
    encode(Zip64Locator{0, recordOffset, 1}, out_);
  }
  const std::uint16_t count16 = count >= max16 ? max16 : static_cast<std::uint16_t>(count);
  encode(EndRecord{0, 0, count16, count16, narrow32(directorySize), narrow32(directoryOffset), 0}, out_);
  records_.clear();
  return drain();
}

Status Writer::drain() {
  if (!sink_ || out_.empty()) return {};
  VH_TRY(sink_->write(out_));
  sunk_ += out_.size();
  out_.clear();
  // One large entry added from memory must not keep its room for the rest of the archive.
  if (out_.capacity() > 4 * pieceSize) out_.shrink_to_fit();
  return {};
}

Result<std::vector<std::uint8_t>> Writer::finish() {
  if (sink_) return fail("zip: an archive written to a file ends with finishToSink");
  VH_TRY(writeCentralDirectory());
  return std::move(out_);
}

Status Writer::finishToSink() {
  if (!sink_) return fail("zip: an archive in memory ends with finish");
  return writeCentralDirectory();
}

Status Writer::finishToFile(platform::FileSystem& files, std::string_view path) {
  VH_TRY_ASSIGN(archive, finish());
  return platform::writeSmallFile(files, path, archive, 0644);
}

}  // namespace vh::zip
