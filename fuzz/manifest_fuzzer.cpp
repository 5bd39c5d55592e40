// The manifest reader against arbitrary bytes. A second reader (the JSON library's own
// document parser) is the oracle: whatever we accept it accepts too, as an object or null;
// and a record we produce, written back as JSON with the canonical keys, reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "manifest.h"
#include "core/text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

nlohmann::json assetJson(const vh::launcher::PlatformAsset& a) {
  return {{"status", a.Status}, {"url", a.URL}, {"sha256", a.SHA256}, {"size_bytes", a.Size}};
}

std::string canonical(const vh::launcher::UpdateManifest& m) {
  nlohmann::json doc = {{"version", m.Version},
                        {"release_date", m.ReleaseDate},
                        {"changelog", m.Changelog},
                        {"windows", assetJson(m.Windows)},
                        {"android", assetJson(m.Android)},
                        {"macos", assetJson(m.MacOS)}};
  return doc.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  const auto parsed = vh::launcher::parseManifest(body);
  if (!parsed) {
    check(parsed.error().message().starts_with("manifest: "));
    return 0;
  }

  const auto dom = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  check(!dom.is_discarded());
  check(dom.is_object() || dom.is_null());

  const std::string text = canonical(*parsed);
  const auto again = vh::launcher::parseManifest(vh::asBytes(text));
  check(again && *again == *parsed);
  return 0;
}
