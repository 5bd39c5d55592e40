// The key document and the signature file read from arbitrary text: they never crash, and what
// they accept is written back as exactly the text it came from, so no two texts mean one
// document and a signature always covers the one body a launcher reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/text.h"
#include "update/key_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vh::asText({data, size});
  if (auto document = vh::update::parseKeyDocument(text)) {
    if (vh::update::formatKeyDocument(*document) != text) std::abort();
    if (!text.starts_with(vh::update::keyDocumentBody(*document))) std::abort();
    if (!vh::update::checkKeyDocument(*document)) std::abort();
  }
  if (auto signatures = vh::update::parseSignatureFile(text)) {
    if (vh::update::formatSignatureFile(*signatures) != text) std::abort();
  }
  return 0;
}
