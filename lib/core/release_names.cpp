#include "core/release_names.h"

#include <unordered_map>

#include "core/entry_name.h"
#include "core/path.h"
#include "core/text.h"

namespace vh {
namespace {

// Any absolute folder gives the same answers for relative names; the launcher's is its own
// program's folder.
constexpr std::string_view standInFolder = "C:\\install";

// Windows compares file names by upper-casing them code unit by code unit with its own
// table; these are the blocks of that table a game's files are likely to use.
char32_t upcase(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  if ((c >= 0xe0 && c <= 0xfe && c != 0xf7)) return c - 0x20;
  if (c == 0xff) return 0x178;
  if (c >= 0x100 && c <= 0x17e) {
    // Latin Extended-A pairs upper and lower case as even/odd, shifted by one at U+0139..U+0148
    // and U+0179..U+017E; U+0130, U+0131, U+0138 and U+0149 have no partner.
    const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
    return ((c & 1) != 0) != shifted ? c - 1 : c;
  }
  if (c == 0x3c2) return 0x3a3;  // final sigma
  if (c >= 0x3b1 && c <= 0x3cb) return c - 0x20;
  if (c >= 0x430 && c <= 0x44f) return c - 0x20;
  if (c >= 0x450 && c <= 0x45f) return c - 0x50;
  if (c >= 0xff41 && c <= 0xff5a) return c - 0x20;
  return c;
}

// The name as Windows compares it: upper-cased, one separator, no folder slash at the end.
std::string comparable(std::string_view name) {
  while (name.ends_with('/')) name.remove_suffix(1);
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    const Utf8Rune rune = decodeUtf8(name.substr(at));
    if (rune.valid) {
      appendUtf8(out, upcase(rune.value));
    } else {
      out += name[at];
    }
    at += rune.length;
  }
  return out;
}

// What the launcher would still write but a release must not hold; more precise wording
// comes first, so "C:/x" is a drive path rather than a colon.
std::optional<std::string> releaseHazard(std::string_view name, bool isLink) {
  if (isLink) return "a symbolic link (an archive cannot carry it; the launcher would write a file)";
  if (name.empty()) return "an empty name";
  if (name.starts_with('/') || name.starts_with('\\')) return "an absolute path";
  if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') return "a drive path";
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return "a \"..\" element";
    start = end + 1;
  }
  if (name.find('\\') != std::string_view::npos) return "a backslash, which Windows reads as a folder separator";
  return std::nullopt;
}

}  // namespace

std::vector<NameFinding> checkReleaseNames(std::span<const ReleaseName> names) {
  using Severity = NameFinding::Severity;
  std::vector<NameFinding> out;
  std::unordered_map<std::string, std::size_t> firstSpelling;  // comparable name -> index in names
  const std::string folder = cleanPath(standInFolder);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i].name;
    const std::string shown = escapeControls(name);
    const auto refused = placementHazard(folder, joinPath({folder, name}));
    const auto hazard = releaseHazard(name, names[i].isLink);
    if (hazard || refused) out.push_back({i, shown, Severity::fail, hazard ? *hazard : *refused, refused.has_value()});

    auto [first, added] = firstSpelling.try_emplace(comparable(name), i);
    if (!added) {
      const std::string& earlier = names[first->second].name;
      out.push_back({i, shown, Severity::fail,
                     earlier == name ? "named twice"
                                     : "differs only in letter case from " + escapeControls(earlier) +
                                           " (Windows keeps one file for both)",
                     false});
    }

    std::string_view relative = name;
    while (relative.ends_with('/')) relative.remove_suffix(1);
    if (const std::size_t units = utf8ToUtf16(relative).size(); units > longPathWarningLength) {
      out.push_back({i, shown, Severity::warn,
                     std::to_string(units) + " characters long (over " + std::to_string(longPathWarningLength) +
                         "; with the install folder in front, many programs fail beyond 260)",
                     false});
    }
  }
  return out;
}

std::string describeRefusals(std::string_view what, std::span<const NameFinding> findings) {
  std::string lines;
  std::size_t count = 0;
  for (const auto& finding : findings) {
    if (finding.severity != NameFinding::Severity::fail) continue;
    lines += "\n  " + finding.name + ": " + finding.reason;
    ++count;
  }
  if (count == 0) return {};
  return std::string(what) + ": " + std::to_string(count) + (count == 1 ? " name" : " names") +
         " Windows or the launcher would not take" + lines;
}

}  // namespace vh
