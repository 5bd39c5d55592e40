// The kept download's record read from arbitrary text: it never crashes, and a record it
// accepts is written back as exactly the text it came from, so no two texts mean one record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/text.h"
#include "update/download_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vh::asText({data, size});
  auto record = vh::update::parseDownloadRecord(text);
  if (!record) return 0;
  auto again = vh::update::formatDownloadRecord(*record);
  if (!again || *again != text) std::abort();
  return 0;
}
