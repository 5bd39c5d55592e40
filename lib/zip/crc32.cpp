/*
 * Chains zlib's CRC over the span, handing each piece's result to the next call.
 */
#include "zip/crc32.h"

#include <zlib.h>

#include <algorithm>

namespace vh::zip {

std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  constexpr std::size_t maxPiece = std::size_t{1} << 30;
  uLong value = crc;
  // An empty span skips the call and returns `crc` unchanged; zlib would answer a null pointer
  // with 0.
  while (!data.empty()) {
    std::size_t piece = std::min(data.size(), maxPiece);
    value = ::crc32(value, data.data(), static_cast<uInt>(piece));
    data = data.subspan(piece);
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace vh::zip
