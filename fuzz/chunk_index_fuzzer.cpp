// The chunk index read from arbitrary bytes: it never crashes, and an index it accepts writes
// back to the very bytes it was read from (one text, one meaning).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "chunk/chunk_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto index = vh::chunk::parseChunkIndex({data, size});
  if (!index) return 0;
  const auto bytes = vh::chunk::formatChunkIndex(*index);
  if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data)) std::abort();
  return 0;
}
