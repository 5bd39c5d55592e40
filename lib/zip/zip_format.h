#pragma once
// Record layouts shared by the reader and the writer (internal to lib/zip). All integers in
// a ZIP file are little-endian. Each record has a struct of its fixed fields (signature left
// out), a decoder and an encoder; names, extra fields and comments follow a record as bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vh::zip::format {

inline constexpr std::uint32_t localHeaderSig = 0x04034b50;
inline constexpr std::uint32_t centralHeaderSig = 0x02014b50;
inline constexpr std::uint32_t endSig = 0x06054b50;
inline constexpr std::uint32_t zip64EndSig = 0x06064b50;
inline constexpr std::uint32_t zip64LocatorSig = 0x07064b50;

inline constexpr std::size_t localHeaderSize = 30;
inline constexpr std::size_t centralHeaderSize = 46;
inline constexpr std::size_t endSize = 22;
inline constexpr std::size_t zip64EndSize = 56;  // without the extensible data
inline constexpr std::size_t zip64LocatorSize = 20;
inline constexpr std::size_t maxCommentSize = 0xFFFF;

inline constexpr std::uint16_t zip64ExtraId = 0x0001;

inline constexpr std::uint16_t flagEncrypted = 1u << 0;
inline constexpr std::uint16_t flagDataDescriptor = 1u << 3;
inline constexpr std::uint16_t flagUtf8 = 1u << 11;

inline constexpr std::uint16_t versionDefault = 20;  // 2.0: deflate, folders
inline constexpr std::uint16_t versionZip64 = 45;    // 4.5: ZIP64 extensions

inline constexpr std::uint32_t max32 = 0xFFFFFFFFu;
inline constexpr std::uint16_t max16 = 0xFFFFu;

inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct LocalHeader {
  std::uint16_t versionNeeded = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
};

struct CentralHeader {
  std::uint16_t versionMadeBy = 0;  // the creator system in the upper byte
  std::uint16_t versionNeeded = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
  std::uint16_t commentLength = 0;
  std::uint16_t diskStart = 0;
  std::uint16_t internalAttributes = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t localHeaderOffset = 0;
};

// The end of central directory record. max16/max32 in a field mean "see the ZIP64 end record".
struct EndRecord {
  std::uint16_t disk = 0;
  std::uint16_t directoryDisk = 0;
  std::uint16_t countOnDisk = 0;
  std::uint16_t count = 0;
  std::uint32_t directorySize = 0;
  std::uint32_t directoryOffset = 0;
  std::uint16_t commentLength = 0;
};

// Lies right before the end record and points at the ZIP64 end record.
struct Zip64Locator {
  std::uint32_t recordDisk = 0;
  std::uint64_t recordOffset = 0;
  std::uint32_t totalDisks = 0;
};

struct Zip64EndRecord {
  std::uint64_t recordSize = zip64EndSize - 12;  // the size of what follows this field
  std::uint16_t versionMadeBy = versionZip64;
  std::uint16_t versionNeeded = versionZip64;
  std::uint32_t disk = 0;
  std::uint32_t directoryDisk = 0;
  std::uint64_t countOnDisk = 0;
  std::uint64_t count = 0;
  std::uint64_t directorySize = 0;
  std::uint64_t directoryOffset = 0;
};

// The 0x0001 extra field: the real values of the header fields that hold the sentinel, each
// present only then, in this fixed order.
struct Zip64Extra {
  std::optional<std::uint64_t> uncompressedSize;
  std::optional<std::uint64_t> compressedSize;
  std::optional<std::uint64_t> localHeaderOffset;
  std::optional<std::uint32_t> disk;
  // The field's size with its four-byte id and length.
  std::uint16_t encodedSize() const;
};

// Each decoder reads the record at the start of `bytes`, which holds at least the record's
// fixed size; nullopt when its signature is not there.
std::optional<LocalHeader> decodeLocalHeader(std::span<const std::uint8_t> bytes);
std::optional<CentralHeader> decodeCentralHeader(std::span<const std::uint8_t> bytes);
std::optional<EndRecord> decodeEndRecord(std::span<const std::uint8_t> bytes);
std::optional<Zip64Locator> decodeZip64Locator(std::span<const std::uint8_t> bytes);
std::optional<Zip64EndRecord> decodeZip64EndRecord(std::span<const std::uint8_t> bytes);

// The ZIP64 extra field's data, found in the extra fields `extra` (nullopt when absent or when
// the fields are malformed before it).
std::optional<std::span<const std::uint8_t>> findZip64Extra(std::span<const std::uint8_t> extra);

// Each encoder appends the record, signature first, to `out`.
void encode(const LocalHeader& h, std::vector<std::uint8_t>& out);
void encode(const CentralHeader& h, std::vector<std::uint8_t>& out);
void encode(const EndRecord& r, std::vector<std::uint8_t>& out);
void encode(const Zip64Locator& r, std::vector<std::uint8_t>& out);
void encode(const Zip64EndRecord& r, std::vector<std::uint8_t>& out);
void encode(const Zip64Extra& x, std::vector<std::uint8_t>& out);

}  // namespace vh::zip::format
