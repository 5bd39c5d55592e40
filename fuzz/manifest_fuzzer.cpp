// The manifest reader against arbitrary bytes. A second reader (the JSON library's own
// document parser) is the oracle: whatever we accept it accepts too, as an object or null,
// or refuses for one of the two reasons we know it has;
// and a record we produce, written back as JSON with the canonical keys, reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "update/manifest.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

nlohmann::json assetJson(const vh::update::PlatformAsset& a) {
  return {{"status", a.Status}, {"url", a.URL}, {"sha256", a.SHA256}, {"size_bytes", a.Size}, {"mirrors", a.Mirrors}};
}

std::string canonical(const vh::update::UpdateManifest& m) {
  nlohmann::json doc = {{"version", m.Version},
                        {"release_date", m.ReleaseDate},
                        {"changelog", m.Changelog},
                        {"windows", assetJson(m.Windows)},
                        {"android", assetJson(m.Android)},
                        {"macos", assetJson(m.MacOS)},
                        {"expires", m.Expires},
                        {"keys_version", m.KeysVersion},
                        {"rollout_percent", m.RolloutPercent},
                        {"withdrawn", m.Withdrawn},
                        {"windows_transfer", assetJson(m.WindowsTransfer)},
                        {"windows_changes", assetJson(m.WindowsChanges)}};
  return doc.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  const auto parsed = vh::update::parseManifest(body);
  if (!parsed) {
    check(parsed.error().message().starts_with("manifest: "));
    return 0;
  }

  // The library refuses two kinds of valid JSON that we read: an escaped lone surrogate and
  // a number beyond the double range. Its refusal must name one of them.
  try {
    const auto dom = nlohmann::json::parse(body.begin(), body.end());
    check(dom.is_object() || dom.is_null());
  } catch (const nlohmann::json::parse_error& e) {
    check(e.id == 101 && std::string_view(e.what()).find("surrogate") != std::string_view::npos);
  } catch (const nlohmann::json::out_of_range& e) {
    check(e.id == 406);
  }

  const std::string text = canonical(*parsed);
  const auto again = vh::update::parseManifest(vh::asBytes(text));
  check(again && *again == *parsed);
  return 0;
}
