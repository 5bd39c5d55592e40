#pragma once
// CRC-32 as ZIP and gzip use it (polynomial 0xEDB88320, initial value 0), over spans of any
// length: zlib's crc32() takes a 32-bit length, so long spans go in pieces.

#include <cstdint>
#include <span>

namespace vh::zip {

// The CRC-32 of `data` continued from `crc` (0 to start).
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace vh::zip
