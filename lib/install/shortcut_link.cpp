/*
 * Pulls the target path out of a shell link's raw bytes and decides whether such a path lies under
 * a folder. shortcutTarget walks the format from front to back through a Reader that checks
 * offsets against the span and answers nullopt when data runs out, so a damaged file ends as "no
 * target". shortcutPointsInto then works on text alone, comparing UTF-16 units of two cleaned,
 * case-folded paths.
 */
#include "install/shortcut_link.h"

#include <algorithm>
#include <array>

#include "core/entry_name.h"
#include "core/path.h"
#include "core/text.h"

namespace vh::install {
namespace {

// The header's size, class id and the flags this reader needs (the format's own names).
constexpr std::uint32_t headerSize = 0x4C;
constexpr std::array<std::uint8_t, 16> linkClassId = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t hasLinkTargetIdList = 0x1;
constexpr std::uint32_t hasLinkInfo = 0x2;
constexpr std::uint32_t volumeIdAndLocalBasePath = 0x1;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Multi-byte numbers are little-endian: the bytes 14 00 give 0x0014.
  std::optional<std::uint32_t> u16(std::size_t at) const {
    if (at + 2 > bytes_.size()) return std::nullopt;
    return static_cast<std::uint32_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    if (at + 4 > bytes_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes_[at + i];
    return value;
  }
  // A NUL-ended string of bytes at `at`, before `end`, read as Latin-1.
  std::optional<std::string> narrow(std::size_t at, std::size_t end) const {
    std::u16string text;
    for (std::size_t i = at; i < end && i < bytes_.size(); ++i) {
      // Latin-1 bytes equal the first 256 code points, so each byte widens to one unit unchanged.
      // Reaching the limit without a NUL gives nullopt, never the partial text.
      if (bytes_[i] == 0) return utf16ToUtf8(text);
      text.push_back(bytes_[i]);
    }
    return std::nullopt;
  }
  // A NUL-ended UTF-16 string at `at`, before `end`.
  std::optional<std::string> wide(std::size_t at, std::size_t end) const {
    std::u16string text;
    for (std::size_t i = at; i + 2 <= end && i + 2 <= bytes_.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(bytes_[i] | (bytes_[i + 1] << 8));
      if (unit == 0) return utf16ToUtf8(text);
      text.push_back(unit);
    }
    return std::nullopt;
  }
  bool startsWith(std::span<const std::uint8_t> prefix, std::size_t at) const {
    return at + prefix.size() <= bytes_.size() && std::equal(prefix.begin(), prefix.end(), bytes_.begin() + at);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

std::optional<std::string> shortcutTarget(std::span<const std::uint8_t> bytes) {
  const Reader reader(bytes);
  // An absent u32 compares unequal to headerSize, so empty input is refused here too.
  if (reader.u32(0) != headerSize || !reader.startsWith(linkClassId, 4)) return std::nullopt;
  const auto flags = reader.u32(0x14);
  if (!flags || !(*flags & hasLinkInfo)) return std::nullopt;
  std::size_t at = headerSize;
  if (*flags & hasLinkTargetIdList) {
    const auto idListSize = reader.u16(at);
    if (!idListSize) return std::nullopt;
    // The list's size does not count its own two bytes: a size of 20 moves `at` from 0x4C to 0x62.
    at += 2 + *idListSize;
  }
  // The link information: its size, its header's size, flags, then offsets from its start.
  const auto infoSize = reader.u32(at);
  const auto infoHeaderSize = reader.u32(at + 4);
  const auto infoFlags = reader.u32(at + 8);
  // 0x1C bytes are seven 32-bit fields, enough to hold the offsets read below at 0x10 and 0x18.
  if (!infoSize || !infoHeaderSize || !infoFlags || *infoSize < 0x1C) return std::nullopt;
  if (!(*infoFlags & volumeIdAndLocalBasePath)) return std::nullopt;
  // Strings may not run past this structure into whatever follows it in the file.
  const std::size_t end = at + *infoSize;
  if (end > bytes.size()) return std::nullopt;
  std::optional<std::string> base, suffix;
  // Only a header of at least 0x24 bytes has room for the two Unicode offsets, at 0x1C and 0x20.
  if (*infoHeaderSize >= 0x24) {
    const auto baseOffset = reader.u32(at + 0x1C), suffixOffset = reader.u32(at + 0x20);
    if (!baseOffset || !suffixOffset) return std::nullopt;
    base = reader.wide(at + *baseOffset, end);
    suffix = reader.wide(at + *suffixOffset, end);
  } else {
    const auto baseOffset = reader.u32(at + 0x10), suffixOffset = reader.u32(at + 0x18);
    if (!baseOffset || !suffixOffset) return std::nullopt;
    base = reader.narrow(at + *baseOffset, end);
    suffix = reader.narrow(at + *suffixOffset, end);
  }
  // An empty suffix is normal, as the base may be the full path; a missing one is not.
  if (!base || !suffix || base->empty()) return std::nullopt;
  return *base + *suffix;
}

bool shortcutPointsInto(std::string_view target, std::string_view folder) {
  const std::u16string path = utf8ToUtf16(windowsCaseKey(cleanPath(target)));
  const std::u16string inside = utf8ToUtf16(windowsCaseKey(cleanPath(folder)));
  // Requiring a longer path rules out the folder itself and keeps path[inside.size()] below in
  // range.
  if (inside.empty() || path.size() <= inside.size()) return false;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    // A '?' stands for exactly one unit, so both strings stay aligned index by index.
    if (path[i] != inside[i] && path[i] != u'?') return false;
  }
  // A root such as "C:\\" ends in its separator already.
  return inside.back() == u'\\' || path[inside.size()] == u'\\';
}

}  // namespace vh::install
