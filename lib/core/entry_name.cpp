#include "core/entry_name.h"

#include <array>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"

namespace vh {
namespace {

// componentHazard refuses by this set and escapeControls escapes by it, so a change here alters
// both.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

// Windows compares the part before the first dot, trailing blanks ignored, with the device
// names: "nul", "NUL.txt", "Com1.tar.gz" and "aux .dat" are all devices. The console's own
// two (CONIN$, CONOUT$) and the ports numbered with superscript digits (COM¹, LPT³) are
// reserved as well, and open the device like the others.
bool isDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string lower = toLowerAscii(base);
  static constexpr std::array<std::string_view, 6> plain{"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (auto name : plain) {
    if (lower == name) return true;
  }
  if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
  const std::string_view number = std::string_view(lower).substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\u00b9" || number == "\u00b2" || number == "\u00b3";
}

std::optional<std::string> componentHazard(std::string_view component) {
  if (isDeviceName(component)) return "a reserved device name";
  std::size_t units = 0;  // UTF-16 code units, as Windows counts a name's length
  for (std::size_t at = 0; at < component.size();) {
    const Utf8Rune rune = decodeUtf8(component.substr(at));
    if (rune.valid && isControl(rune.value)) return "a control character";
    units += rune.valid && rune.value >= 0x10000 ? 2 : 1;
    at += rune.length;
  }
  if (units > maxNameUnits) {
    return "a name of " + std::to_string(units) + " UTF-16 units (at most " + std::to_string(maxNameUnits) +
           ", so that the update's temporary name stays within Windows' " +
           std::to_string(windowsNameUnits) + ")";
  }
  if (component.find(':') != std::string_view::npos) return "a colon";
  if (component.find_first_of("<>\"|?*") != std::string_view::npos) return "one of < > \" | ? *";
  if (component.ends_with('.') || component.ends_with(' ')) return "a name ending in a dot or blank";
  return std::nullopt;
}

// Windows compares file names by upper-casing them code unit by code unit with its own
// table; these are the blocks of that table a game's files are likely to use.
char32_t windowsUpcase(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  // U+00F7 is the division sign; subtracting 0x20 would turn it into the multiplication sign
  // U+00D7.
  if ((c >= 0xe0 && c <= 0xfe && c != 0xf7)) return c - 0x20;
  if (c == 0xff) return 0x178;
  if (c >= 0x100 && c <= 0x17e) {
    // Latin Extended-A pairs upper and lower case as even/odd, shifted by one at U+0139..U+0148
    // and U+0179..U+017E; U+0130, U+0131, U+0138 and U+0149 have no partner.
    const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
    // U+0101 is odd and outside the shifted runs, so it becomes U+0100; U+013A is even and inside
    // one, so it becomes U+0139. Capitals come back unchanged.
    return ((c & 1) != 0) != shifted ? c - 1 : c;
  }
  // Must stand before the next range, which would turn it into U+03A2 instead of the capital
  // sigma.
  if (c == 0x3c2) return 0x3a3;  // final sigma
  if (c >= 0x3b1 && c <= 0x3cb) return c - 0x20;
  if (c >= 0x430 && c <= 0x44f) return c - 0x20;
  // This row lies 0x50 above its capitals, not 0x20: U+0451 becomes U+0401.
  if (c >= 0x450 && c <= 0x45f) return c - 0x50;
  if (c >= 0xff41 && c <= 0xff5a) return c - 0x20;
  return c;
}

}  // namespace

std::string windowsCaseKey(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t at = 0; at < path.size();) {
    const Utf8Rune rune = decodeUtf8(path.substr(at));
    if (rune.valid) {
      appendUtf8(out, windowsUpcase(rune.value));
    } else {
      out += path[at];
    }
    at += rune.length;
  }
  return out;
}

std::optional<std::string> EntryPlacements::add(std::string_view folder, std::string_view finalPath,
                                                bool isDirectory, std::string_view name) {
  const std::string relative(pathBelow(folder, finalPath));
  if (relative.empty()) {
    if (isDirectory) return std::nullopt;
    return "a file entry that names the install folder itself";
  }
  // Every folder above the entry must not be a file of another entry.
  for (std::size_t end = relative.find('\\'); end != std::string::npos; end = relative.find('\\', end + 1)) {
    const std::string above = relative.substr(0, end);
    auto [seen, added] = seen_.try_emplace(windowsCaseKey(above), Seen{std::string(name), above, true, false});
    if (!seen->second.isDirectory) return "below " + escapeControls(seen->second.name) + ", which is a file";
  }
  auto [seen, added] =
      seen_.try_emplace(windowsCaseKey(relative), Seen{std::string(name), relative, isDirectory, true});
  if (added) return std::nullopt;
  Seen& earlier = seen->second;
  if (earlier.isDirectory != isDirectory) {
    return isDirectory ? "a folder where " + escapeControls(earlier.name) + " is a file"
                       : "a file where " + escapeControls(earlier.name) + " has a folder";
  }
  if (!earlier.named) {  // a folder that only entries below it implied so far
    earlier = Seen{std::string(name), relative, true, true};
    return std::nullopt;
  }
  if (earlier.name == name) return "named twice";
  if (earlier.relative == relative) return "lands on the same path as " + escapeControls(earlier.name);
  return "differs only in letter case from " + escapeControls(earlier.name) + " (Windows keeps one file for both)";
}

std::string_view pathBelow(std::string_view folder, std::string_view path) {
  if (path == folder) return {};
  if (folder == ".") return path;
  // With "C:." the path carries only the drive: "C:data\x" gives "data\x".
  if (folder.size() == 3 && folder[1] == ':' && folder[2] == '.') return path.substr(2);
  // "C:\" already ends in the separator, so "C:\x" gives "x"; after "C:\game" one more character
  // is skipped.
  return path.substr(folder.ends_with('\\') ? folder.size() : folder.size() + 1);
}

std::optional<std::string> placementHazard(std::string_view folder, std::string_view finalPath) {
  // Must come first: pathBelow cuts by length alone and would return a meaningless tail for a path
  // elsewhere.
  if (!isWithinFolder(folder, finalPath)) return "a path that leaves the folder";
  return windowsNameHazard(pathBelow(folder, finalPath));
}

std::optional<std::string> windowsNameHazard(std::string_view relative) {
  while (!relative.empty()) {
    const std::size_t end = relative.find('\\');
    if (auto hazard = componentHazard(relative.substr(0, end))) return hazard;
    // The last component is done. Going on would wrap npos + 1 to 0, remove nothing and loop for
    // ever.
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
      // isControl accepts nothing above U+2029, so four digits hold every value that gets here.
      out += strprintf("\\u%04x", static_cast<unsigned>(rune.value));
    }
    at += rune.length;
  }
  return out;
}

}  // namespace vh
