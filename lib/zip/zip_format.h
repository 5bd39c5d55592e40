#pragma once
// Record layouts shared by the reader and the writer (internal to lib/zip). All integers in
// a ZIP file are little-endian.

#include <cstddef>
#include <cstdint>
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

inline std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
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
inline void set32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace vh::zip::format
