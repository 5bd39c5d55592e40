// The ZIP reader against arbitrary bytes: open from memory, list the entries, read each to
// its end. Whatever the input, no crash, and never more output than an entry declares.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zip/zip_reader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Declared sizes are honoured, but a valid entry may still inflate ~1000-fold: stop early so
// each input stays quick.
constexpr std::uint64_t outputCap = 64ull << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = vh::zip::Archive::openMemory({data, size});
  if (!archive) {
    check(!archive.error().message().empty());
    return 0;
  }
  // Small, input-dependent buffers exercise the edges between reads.
  std::vector<std::uint8_t> buffer(1 + size % 509);
  std::uint64_t total = 0;
  for (const vh::zip::Entry& entry : archive->entries()) {
    (void)entry.isDirectory();
    auto reader = archive->open(entry);
    if (!reader) continue;
    std::uint64_t produced = 0;
    while (total < outputCap) {
      auto n = (*reader)->read(buffer);
      if (!n) break;
      check(*n <= buffer.size());
      if (*n == 0) {
        check(produced == entry.uncompressedSize);
        break;
      }
      produced += *n;
      total += *n;
      check(produced <= entry.uncompressedSize);
    }
  }
  return 0;
}
