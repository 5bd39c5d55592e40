// The file list read from arbitrary text: it never crashes, and a list it accepts reads back
// the same from its own text, so what the launcher keeps in the install folder it reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/text.h"
#include "install/file_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = vh::install::parseFileList(vh::asText({data, size}));
  if (!list) return 0;
  const std::string text = vh::install::formatFileList(*list);
  auto again = vh::install::parseFileList(text);
  if (!again || vh::install::formatFileList(*again) != text) std::abort();
  return 0;
}
