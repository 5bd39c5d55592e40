// The transfer description read from arbitrary text: it never crashes, and a description it
// accepts writes back to the very text it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "chunk/transfer_description.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vh::asText({data, size});
  auto description = vh::chunk::parseTransferDescription(text);
  if (!description) return 0;
  if (vh::chunk::formatTransferDescription(*description) != text) std::abort();
  return 0;
}
