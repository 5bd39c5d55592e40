#include "core/entry_name.h"

#include <array>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"

namespace vh {
namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows compares the part before the first dot, trailing blanks ignored, with the device
// names: "nul", "NUL.txt", "Com1.tar.gz" and "aux .dat" are all devices.
bool isDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += asciiUpper(c);
  static constexpr std::array<std::string_view, 4> plain{"CON", "PRN", "AUX", "NUL"};
  for (auto name : plain) {
    if (upper == name) return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

std::optional<std::string> componentHazard(std::string_view component) {
  if (isDeviceName(component)) return "a reserved device name";
  for (std::size_t at = 0; at < component.size();) {
    const Utf8Rune rune = decodeUtf8(component.substr(at));
    if (rune.valid && isControl(rune.value)) return "a control character";
    at += rune.length;
  }
  if (component.find(':') != std::string_view::npos) return "a colon";
  if (component.find_first_of("<>\"|?*") != std::string_view::npos) return "one of < > \" | ? *";
  if (component.ends_with('.') || component.ends_with(' ')) return "a name ending in a dot or blank";
  return std::nullopt;
}

// The part of a cleaned `path` below the cleaned `folder` that contains it ("" for the folder
// itself). A folder "." or "C:." is no prefix: the path is relative to it already.
std::string_view pathBelow(std::string_view folder, std::string_view path) {
  if (path == folder) return {};
  if (folder == ".") return path;
  if (folder.size() == 3 && folder[1] == ':' && folder[2] == '.') return path.substr(2);
  return path.substr(folder.ends_with('\\') ? folder.size() : folder.size() + 1);
}

}  // namespace

std::optional<std::string> placementHazard(std::string_view folder, std::string_view finalPath) {
  if (!isWithinFolder(folder, finalPath)) return "a path that leaves the folder";
  return windowsNameHazard(pathBelow(folder, finalPath));
}

std::optional<std::string> windowsNameHazard(std::string_view relative) {
  while (!relative.empty()) {
    const std::size_t end = relative.find('\\');
    if (auto hazard = componentHazard(relative.substr(0, end))) return hazard;
    if (end == std::string_view::npos) break;
    relative.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Rune rune = decodeUtf8(text.substr(at));
    if (!rune.valid || !isControl(rune.value)) {
      out.append(text.substr(at, rune.length));
    } else if (rune.value < 0x80) {
      out += strprintf("\\x%02x", static_cast<unsigned>(rune.value));
    } else {
      out += strprintf("\\u%04x", static_cast<unsigned>(rune.value));
    }
    at += rune.length;
  }
  return out;
}

}  // namespace vh
