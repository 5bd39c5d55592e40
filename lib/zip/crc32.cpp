#include "zip/crc32.h"

#include <libdeflate.h>

namespace vh::zip {

// libdeflate's CRC-32 is zlib's (same polynomial, same pre- and post-conditioning) and several
// times faster on x86-64 (carry-less multiplication where the processor has it). Like zlib's,
// it answers a null buffer with the initial value, and an empty span may have a null data().
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  if (data.empty()) return crc;
  return libdeflate_crc32(crc, data.data(), data.size());
}

}  // namespace vh::zip
