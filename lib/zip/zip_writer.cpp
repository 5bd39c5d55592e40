#include "zip/zip_writer.h"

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
constexpr std::uint16_t dosDate = (0 << 9) | (1 << 5) | 1;

constexpr std::uint32_t dosDirectoryAttribute = 0x10;
constexpr std::size_t pieceSize = 256 * 1024;

bool isAscii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint16_t flagsFor(std::string_view name) { return isAscii(name) ? 0 : flagUtf8; }

// Deflate may make incompressible data a little larger; an entry this close to 4 GiB might
// end up needing 64-bit sizes, so its local header reserves them.
bool mayNeedZip64(std::uint64_t size) { return size >= max32 - (max32 >> 7); }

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

}  // namespace

Status Writer::addEntry(std::string_view name, Method method, std::uint64_t sizeHint,
                        std::uint32_t externalAttributes, const PieceSource& next) {
  if (finished_) return fail("zip: the archive is already finished");
  if (name.empty()) return fail("zip: empty entry name");
  if (name.size() > max16) return fail("zip: entry name longer than 65,535 bytes");

  Record record{};
  record.name = std::string(name);
  record.method = static_cast<std::uint16_t>(method);
  record.offset = out_.size();
  record.externalAttributes = externalAttributes;
  record.isDirectory = (externalAttributes & dosDirectoryAttribute) != 0;
  const bool zip64Local = mayNeedZip64(sizeHint);
  record.versionNeeded = (zip64Local || record.offset >= max32) ? versionZip64 : versionDefault;

  put32(out_, localHeaderSig);
  put16(out_, record.versionNeeded);
  put16(out_, flagsFor(name));
  put16(out_, record.method);
  put16(out_, dosTime);
  put16(out_, dosDate);
  const std::size_t sizesAt = out_.size();
  put32(out_, 0);  // CRC-32, compressed and uncompressed size: filled in below
  put32(out_, zip64Local ? max32 : 0);
  put32(out_, zip64Local ? max32 : 0);
  put16(out_, static_cast<std::uint16_t>(name.size()));
  put16(out_, zip64Local ? 20 : 0);
  out_.insert(out_.end(), name.begin(), name.end());
  const std::size_t zip64At = out_.size() + 4;
  if (zip64Local) {
    put16(out_, zip64ExtraId);
    put16(out_, 16);
    put64(out_, 0);
    put64(out_, 0);
  }
  const std::size_t dataStart = out_.size();

  auto copy = [&]() -> Status {
    Deflater deflater;
    if (method == Method::deflate) {
      if (auto started = deflater.start(); !started) return started;
    }
    for (;;) {
      auto piece = next();
      if (!piece) return fail(piece.error());
      record.crc = crc32Update(record.crc, *piece);
      record.size += piece->size();
      if (method == Method::stored) {
        out_.insert(out_.end(), piece->begin(), piece->end());
        if (piece->empty()) return {};
      } else {
        if (auto pumped = deflater.pump(*piece, piece->empty() ? Z_FINISH : Z_NO_FLUSH, out_); !pumped) return pumped;
        if (piece->empty()) return {};
      }
    }
  };
  Status copied = copy();
  record.compressedSize = out_.size() - dataStart;
  if (copied && !zip64Local && (record.size >= max32 || record.compressedSize >= max32)) {
    copied = fail("zip: entry grew to 4 GiB after it was started: " + record.name);
  }
  if (!copied) {
    out_.resize(record.offset);  // nothing of a failed entry stays
    return copied;
  }

  set32(out_.data() + sizesAt, record.crc);
  if (zip64Local) {
    for (int i = 0; i < 8; ++i) {
      out_[zip64At + i] = static_cast<std::uint8_t>(record.size >> (8 * i));
      out_[zip64At + 8 + i] = static_cast<std::uint8_t>(record.compressedSize >> (8 * i));
    }
  } else {
    set32(out_.data() + sizesAt + 4, static_cast<std::uint32_t>(record.compressedSize));
    set32(out_.data() + sizesAt + 8, static_cast<std::uint32_t>(record.size));
  }
  records_.push_back(std::move(record));
  return {};
}

Status Writer::addFile(std::string_view name, std::span<const std::uint8_t> data, Method method) {
  bool given = false;
  return addEntry(name, method, data.size(), 0, [&]() -> Result<std::span<const std::uint8_t>> {
    if (given) return std::span<const std::uint8_t>();
    given = true;
    return data;
  });
}

Status Writer::addFileFromDisk(std::string_view name, std::string_view path, Method method) {
  auto file = platform::File::openRead(path);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  std::vector<std::uint8_t> buffer(pieceSize);
  return addEntry(name, method, *size, 0, [&]() -> Result<std::span<const std::uint8_t>> {
    auto n = file->read(buffer);
    if (!n) return fail(n.error());
    return std::span<const std::uint8_t>(buffer).first(*n);
  });
}

Status Writer::addDirectory(std::string_view name) {
  std::string folder(name);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return addEntry(folder, Method::stored, 0, dosDirectoryAttribute,
                  []() -> Result<std::span<const std::uint8_t>> { return std::span<const std::uint8_t>(); });
}

Result<std::vector<std::uint8_t>> Writer::finish() {
  if (finished_) return fail("zip: the archive is already finished");
  finished_ = true;
  const std::uint64_t directoryOffset = out_.size();
  for (const Record& r : records_) {
    // Only the fields that do not fit 32 bits go to the ZIP64 extra field, in its fixed order.
    const bool wideSize = r.size >= max32;
    const bool wideCompressed = r.compressedSize >= max32;
    const bool wideOffset = r.offset >= max32;
    const std::uint16_t extraData = static_cast<std::uint16_t>(8 * (wideSize + wideCompressed + wideOffset));
    const std::uint16_t version = extraData > 0 ? versionZip64 : r.versionNeeded;
    put32(out_, centralHeaderSig);
    put16(out_, version);  // made by MS-DOS (0 in the upper byte): attributes are DOS ones
    put16(out_, version);
    put16(out_, flagsFor(r.name));
    put16(out_, r.method);
    put16(out_, dosTime);
    put16(out_, dosDate);
    put32(out_, r.crc);
    put32(out_, wideCompressed ? max32 : static_cast<std::uint32_t>(r.compressedSize));
    put32(out_, wideSize ? max32 : static_cast<std::uint32_t>(r.size));
    put16(out_, static_cast<std::uint16_t>(r.name.size()));
    put16(out_, extraData > 0 ? static_cast<std::uint16_t>(4 + extraData) : 0);
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, 0);  // internal attributes
    put32(out_, r.externalAttributes);
    put32(out_, wideOffset ? max32 : static_cast<std::uint32_t>(r.offset));
    out_.insert(out_.end(), r.name.begin(), r.name.end());
    if (extraData > 0) {
      put16(out_, zip64ExtraId);
      put16(out_, extraData);
      if (wideSize) put64(out_, r.size);
      if (wideCompressed) put64(out_, r.compressedSize);
      if (wideOffset) put64(out_, r.offset);
    }
  }
  const std::uint64_t directorySize = out_.size() - directoryOffset;
  const std::uint64_t count = records_.size();
  const bool zip64 = count >= max16 || directorySize >= max32 || directoryOffset >= max32;
  if (zip64) {
    const std::uint64_t recordOffset = out_.size();
    put32(out_, zip64EndSig);
    put64(out_, zip64EndSize - 12);  // the record's size after this field
    put16(out_, versionZip64);
    put16(out_, versionZip64);
    put32(out_, 0);  // this disk
    put32(out_, 0);  // disk of the directory
    put64(out_, count);
    put64(out_, count);
    put64(out_, directorySize);
    put64(out_, directoryOffset);
    put32(out_, zip64LocatorSig);
    put32(out_, 0);  // disk of the ZIP64 end record
    put64(out_, recordOffset);
    put32(out_, 1);  // disks in all
  }
  const std::uint16_t count16 = count >= max16 ? max16 : static_cast<std::uint16_t>(count);
  put32(out_, endSig);
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, count16);
  put16(out_, count16);
  put32(out_, directorySize >= max32 ? max32 : static_cast<std::uint32_t>(directorySize));
  put32(out_, directoryOffset >= max32 ? max32 : static_cast<std::uint32_t>(directoryOffset));
  put16(out_, 0);  // no comment
  records_.clear();
  return std::move(out_);
}

Status Writer::finishToFile(std::string_view path) {
  auto archive = finish();
  if (!archive) return fail(archive.error());
  return platform::writeFile(path, *archive, 0644);
}

}  // namespace vh::zip
