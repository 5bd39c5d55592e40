/*
 * Turns descriptions of ZIP entries into archive bytes and reads entries back, so that a test
 * controls every header field. RawEntry values come from storedEntry or deflatedEntry, or are
 * filled by hand, and buildArchive writes them out as they stand, without checking that sizes, CRC
 * and data agree. A test can therefore falsify a field before building, or patch the finished
 * bytes with set16 and set32 at positions found through endRecord and centralDirectory. readEntry
 * then takes one entry through an Archive.
 */
#pragma once
// Test helpers for lib/zip: archives built byte by byte (for the cases no honest writer
// makes), raw deflate, and reading an entry to its end.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip_reader.h"

namespace vh::zip::test {

// Returning an AssertionResult lets a failed EXPECT_TRUE print both strings instead of just
// "false". An empty `part` matches every text.
inline ::testing::AssertionResult hasText(const std::string& text, std::string_view part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << '"' << text << "\" does not contain \"" << part << '"';
}

inline std::vector<std::uint8_t> toBytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::uint32_t crcOf(std::span<const std::uint8_t> data) {
  return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}

inline std::vector<std::uint8_t> rawDeflate(std::span<const std::uint8_t> data, int level = 6) {
  z_stream s{};
  // Negative window bits make zlib leave out its own header and trailer, which is the bare stream
  // that ZIP method 8 holds.
  deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The bound is large enough for the single Z_FINISH call below to complete; the vector is cut to
  // the real length afterwards.
  std::vector<std::uint8_t> out(deflateBound(&s, static_cast<uLong>(data.size())));
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Little-endian, as ZIP wants it: 0x1234 is appended as 34 12. Bits above the field's width are
// dropped silently, here and in put32.
inline void put16(std::vector<std::uint8_t>& v, std::uint64_t x) {
  for (int i = 0; i < 2; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
inline void put32(std::vector<std::uint8_t>& v, std::uint64_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
inline void put64(std::vector<std::uint8_t>& v, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
// Overwrites in place, so no later offset moves; a position past the end throws through at().
inline void set16(std::vector<std::uint8_t>& v, std::size_t at, std::uint64_t x) {
  for (int i = 0; i < 2; ++i) v.at(at + i) = static_cast<std::uint8_t>(x >> (8 * i));
}
inline void set32(std::vector<std::uint8_t>& v, std::size_t at, std::uint64_t x) {
  for (int i = 0; i < 4; ++i) v.at(at + i) = static_cast<std::uint8_t>(x >> (8 * i));
}
inline std::uint32_t get32(const std::vector<std::uint8_t>& v, std::size_t at) {
  // The top byte is widened to unsigned before the shift, because as a promoted int a value of
  // 0x80 or more would run into the sign bit.
  return v.at(at) | (v.at(at + 1) << 8) | (v.at(at + 2) << 16) | (static_cast<std::uint32_t>(v.at(at + 3)) << 24);
}
inline std::uint16_t get16(const std::vector<std::uint8_t>& v, std::size_t at) {
  return static_cast<std::uint16_t>(v.at(at) | (v.at(at + 1) << 8));
}

// One entry of a hand-built archive; the central directory says what these fields say.
struct RawEntry {
  std::string name;
  std::vector<std::uint8_t> data;  // as it lies in the archive (compressed for method 8)
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  // Written as given and never compared with data.size(), so it may differ from the bytes that are
  // really there.
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint16_t madeBy = 20;  // creator system in the upper byte
  std::uint32_t external = 0;
  bool zip64 = false;  // central sizes and offset as 0xFFFFFFFF, real values in a 0x0001 extra
  // Any value but `none` sets flag bit 3, zeroes the CRC and sizes in the local header and puts
  // them behind the data.
  enum class Descriptor { none, withSignature, withoutSignature } descriptor = Descriptor::none;
};

inline RawEntry storedEntry(std::string name, std::string_view content) {
  RawEntry e;
  e.name = std::move(name);
  e.data = toBytes(content);
  e.crc = crcOf(e.data);
  e.compressedSize = e.uncompressedSize = e.data.size();
  return e;
}

inline RawEntry deflatedEntry(std::string name, std::span<const std::uint8_t> content) {
  RawEntry e;
  e.name = std::move(name);
  e.method = 8;
  e.data = rawDeflate(content);
  // The CRC covers the uncompressed content, not the deflated bytes in e.data.
  e.crc = crcOf(content);
  e.compressedSize = e.data.size();
  e.uncompressedSize = content.size();
  return e;
}

// Local headers and data, the central directory, and the end record (with a ZIP64 end
// record and locator in front of it when `zip64End`, the plain fields then holding the
// "see ZIP64" values).
inline std::vector<std::uint8_t> buildArchive(const std::vector<RawEntry>& entries, bool zip64End = false) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint64_t> offsets;
  for (const RawEntry& e : entries) {
    // Taken before the header is written, since the central directory must point at the local
    // header's signature.
    offsets.push_back(out.size());
    const bool streamed = e.descriptor != RawEntry::Descriptor::none;
    put32(out, 0x04034b50);
    put16(out, e.zip64 ? 45 : 20);
    put16(out, e.flags | (streamed ? 8 : 0));
    put16(out, e.method);
    put16(out, 0);
    // Time 0 and date 0x21 are midnight on 1 January 1980 (year 0, month 1 << 5, day 1), which
    // keeps the output the same on every run.
    put16(out, 0x21);
    put32(out, streamed ? 0 : e.crc);
    put32(out, streamed ? 0 : (e.zip64 ? 0xFFFFFFFF : e.compressedSize));
    put32(out, streamed ? 0 : (e.zip64 ? 0xFFFFFFFF : e.uncompressedSize));
    put16(out, e.name.size());
    // Two bytes of id, two of length and two 8-byte sizes make 20; the central extra adds the
    // 8-byte offset and makes 28.
    put16(out, e.zip64 ? 20 : 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    if (e.zip64) {
      put16(out, 1);
      put16(out, 16);
      // The ZIP64 extra puts the uncompressed size first, the reverse of the plain header fields.
      put64(out, e.uncompressedSize);
      put64(out, e.compressedSize);
    }
    out.insert(out.end(), e.data.begin(), e.data.end());
    if (streamed) {
      if (e.descriptor == RawEntry::Descriptor::withSignature) put32(out, 0x08074b50);
      put32(out, e.crc);
      put32(out, e.compressedSize);
      put32(out, e.uncompressedSize);
    }
  }
  const std::uint64_t dirOffset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    const bool streamed = e.descriptor != RawEntry::Descriptor::none;
    put32(out, 0x02014b50);
    put16(out, e.madeBy);
    put16(out, e.zip64 ? 45 : 20);
    put16(out, e.flags | (streamed ? 8 : 0));
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, e.crc);
    put32(out, e.zip64 ? 0xFFFFFFFF : e.compressedSize);
    put32(out, e.zip64 ? 0xFFFFFFFF : e.uncompressedSize);
    put16(out, e.name.size());
    put16(out, e.zip64 ? 28 : 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, e.external);
    put32(out, e.zip64 ? 0xFFFFFFFF : offsets[i]);
    out.insert(out.end(), e.name.begin(), e.name.end());
    if (e.zip64) {
      put16(out, 1);
      put16(out, 24);
      put64(out, e.uncompressedSize);
      put64(out, e.compressedSize);
      put64(out, offsets[i]);
    }
  }
  // Must be computed before the end records are appended, or they would count as part of the
  // directory.
  const std::uint64_t dirSize = out.size() - dirOffset;
  if (zip64End) {
    const std::uint64_t record = out.size();
    put32(out, 0x06064b50);
    // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, dirSize);
    put64(out, dirOffset);
    put32(out, 0x07064b50);
    put32(out, 0);
    // The locator gives the offset of the ZIP64 end record, not of the directory.
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64End ? 0xFFFF : entries.size());
  put16(out, zip64End ? 0xFFFF : entries.size());
  put32(out, zip64End ? 0xFFFFFFFF : dirSize);
  put32(out, zip64End ? 0xFFFFFFFF : dirOffset);
  // An empty comment keeps the end record at exactly 22 bytes, which endRecord relies on.
  put16(out, 0);
  return out;
}

// Where the end record's fields lie in an archive without a comment.
inline std::size_t endRecord(const std::vector<std::uint8_t>& zip) { return zip.size() - 22; }
// The directory offset lies 16 bytes into the end record (4 + 4 * 2 + 4). For an archive built
// with `zip64End` this yields 0xFFFFFFFF, not a usable position.
inline std::size_t centralDirectory(const std::vector<std::uint8_t>& zip) { return get32(zip, endRecord(zip) + 16); }

// Reads the entry to its end with a buffer of `bufferSize` bytes. On failure returns the
// error; `got` holds what came before it.
inline Result<std::vector<std::uint8_t>> readEntry(Archive& archive, const Entry& entry, std::size_t bufferSize,
                                                   std::vector<std::uint8_t>* got = nullptr) {
  VH_TRY_ASSIGN(reader, archive.open(entry));
  std::vector<std::uint8_t> all;
  std::vector<std::uint8_t> buffer(bufferSize);
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) {
      // Filled only when a read fails; on success `got` stays untouched and the bytes are in the
      // result.
      if (got) *got = all;
      return fail(n.error());
    }
    if (*n == 0) return all;
    // Only the first *n bytes are new; the rest of the buffer may be left from an earlier read.
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

}  // namespace vh::zip::test
