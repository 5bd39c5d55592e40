/*
 * Converts ZIP records between their bytes and the structs of zip_format.h. Decoders check the
 * signature and then fill the struct through a cursor that moves field by field; encoders append
 * the same fields in the same order. The members' order in the structs is therefore the file
 * layout, and a change there must be matched here. Lengths are not checked by the record decoders,
 * so callers pass at least the record's fixed size.
 */
#include "zip/zip_format.h"

namespace vh::zip::format {
namespace {

// Reads a record's fields in the order they lie; the caller has checked the length.
class Fields {
 public:
  explicit Fields(std::span<const std::uint8_t> bytes) : p_(bytes.data()) {}
  std::uint16_t u16() { return advance(get16(p_), 2); }
  std::uint32_t u32() { return advance(get32(p_), 4); }
  std::uint64_t u64() { return advance(get64(p_), 8); }

 private:
  // The argument is read at the old position before this body runs, so the value belongs to the
  // field being stepped over.
  template <typename T>
  T advance(T value, std::size_t size) {
    p_ += size;
    return value;
  }
  const std::uint8_t* p_;
};

}  // namespace

std::uint16_t Zip64Extra::encodedSize() const {
  // Each 64-bit value present adds 8 bytes and the disk number 4: 4 with nothing set, 20 with both
  // sizes, 32 with everything.
  return static_cast<std::uint16_t>(
      4 + 8 * (uncompressedSize.has_value() + compressedSize.has_value() + localHeaderOffset.has_value()) +
      4 * disk.has_value());
}

// Braced initialisers evaluate left to right, so each field is read in its place.
std::optional<LocalHeader> decodeLocalHeader(std::span<const std::uint8_t> bytes) {
  Fields f(bytes);
  if (f.u32() != localHeaderSig) return std::nullopt;
  // Signature 4, five times 2, three times 4 and two times 2 add up to the 30 bytes of
  // localHeaderSize.
  return LocalHeader{f.u16(), f.u16(), f.u16(), f.u16(), f.u16(), f.u32(), f.u32(), f.u32(), f.u16(), f.u16()};
}

std::optional<CentralHeader> decodeCentralHeader(std::span<const std::uint8_t> bytes) {
  Fields f(bytes);
  if (f.u32() != centralHeaderSig) return std::nullopt;
  return CentralHeader{f.u16(), f.u16(), f.u16(), f.u16(), f.u16(), f.u16(), f.u32(), f.u32(),
                       f.u32(), f.u16(), f.u16(), f.u16(), f.u16(), f.u16(), f.u32(), f.u32()};
}

std::optional<EndRecord> decodeEndRecord(std::span<const std::uint8_t> bytes) {
  Fields f(bytes);
  if (f.u32() != endSig) return std::nullopt;
  // Only the comment's length is decoded; whether the comment fits is for the caller to check.
  return EndRecord{f.u16(), f.u16(), f.u16(), f.u16(), f.u32(), f.u32(), f.u16()};
}

std::optional<Zip64Locator> decodeZip64Locator(std::span<const std::uint8_t> bytes) {
  Fields f(bytes);
  if (f.u32() != zip64LocatorSig) return std::nullopt;
  return Zip64Locator{f.u32(), f.u64(), f.u32()};
}

std::optional<Zip64EndRecord> decodeZip64EndRecord(std::span<const std::uint8_t> bytes) {
  Fields f(bytes);
  if (f.u32() != zip64EndSig) return std::nullopt;
  return Zip64EndRecord{f.u64(), f.u16(), f.u16(), f.u32(), f.u32(), f.u64(), f.u64(), f.u64(), f.u64()};
}

std::optional<std::span<const std::uint8_t>> findZip64Extra(std::span<const std::uint8_t> extra) {
  // A field is a two-byte id, a two-byte length and its data, so one of length 5 is stepped over
  // by 9 bytes. The condition also keeps size() - 4 from wrapping around. The first match wins,
  // and fewer than four bytes left over end the search.
  while (extra.size() >= 4) {
    const std::uint16_t id = get16(extra.data());
    const std::uint16_t length = get16(extra.data() + 2);
    if (length > extra.size() - 4) break;  // a malformed tail: nothing more to find
    if (id == zip64ExtraId) return extra.subspan(4, length);
    extra = extra.subspan(4 + length);
  }
  return std::nullopt;
}

void encode(const LocalHeader& h, std::vector<std::uint8_t>& out) {
  put32(out, localHeaderSig);
  // A braced list needs a single type, hence one loop per width; the order within and between the
  // loops is the file's order.
  for (std::uint16_t v : {h.versionNeeded, h.flags, h.method, h.time, h.date}) put16(out, v);
  for (std::uint32_t v : {h.crc, h.compressedSize, h.uncompressedSize}) put32(out, v);
  put16(out, h.nameLength);
  put16(out, h.extraLength);
}

void encode(const CentralHeader& h, std::vector<std::uint8_t>& out) {
  put32(out, centralHeaderSig);
  for (std::uint16_t v : {h.versionMadeBy, h.versionNeeded, h.flags, h.method, h.time, h.date}) put16(out, v);
  for (std::uint32_t v : {h.crc, h.compressedSize, h.uncompressedSize}) put32(out, v);
  for (std::uint16_t v : {h.nameLength, h.extraLength, h.commentLength, h.diskStart, h.internalAttributes}) {
    put16(out, v);
  }
  put32(out, h.externalAttributes);
  put32(out, h.localHeaderOffset);
}

void encode(const EndRecord& r, std::vector<std::uint8_t>& out) {
  put32(out, endSig);
  for (std::uint16_t v : {r.disk, r.directoryDisk, r.countOnDisk, r.count}) put16(out, v);
  put32(out, r.directorySize);
  put32(out, r.directoryOffset);
  put16(out, r.commentLength);
}

void encode(const Zip64Locator& r, std::vector<std::uint8_t>& out) {
  put32(out, zip64LocatorSig);
  put32(out, r.recordDisk);
  put64(out, r.recordOffset);
  put32(out, r.totalDisks);
}

void encode(const Zip64EndRecord& r, std::vector<std::uint8_t>& out) {
  put32(out, zip64EndSig);
  // The size leaves out the signature and itself: 56 - 12 = 44 by default.
  put64(out, r.recordSize);
  put16(out, r.versionMadeBy);
  put16(out, r.versionNeeded);
  put32(out, r.disk);
  put32(out, r.directoryDisk);
  for (std::uint64_t v : {r.countOnDisk, r.count, r.directorySize, r.directoryOffset}) put64(out, v);
}

void encode(const Zip64Extra& x, std::vector<std::uint8_t>& out) {
  put16(out, zip64ExtraId);
  // The stored length leaves out the id and the length itself: with both sizes set it is 20 - 4 =
  // 16.
  put16(out, static_cast<std::uint16_t>(x.encodedSize() - 4));
  // Absent values leave no gap, so a reader must know from the header which ones to expect. This
  // order matches the one applyZip64Extra reads in, with the disk number last.
  for (const auto& v : {x.uncompressedSize, x.compressedSize, x.localHeaderOffset}) {
    if (v) put64(out, *v);
  }
  if (x.disk) put32(out, *x.disk);
}

}  // namespace vh::zip::format
