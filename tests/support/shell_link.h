#pragma once
// Shell link (.lnk) files built byte by byte for the tests that read a shortcut's target.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace vh::test {

namespace shell_link_detail {
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void putWide(std::vector<std::uint8_t>& out, std::string_view text) {
  for (char16_t unit : utf8ToUtf16(text)) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

}  // namespace shell_link_detail

using shell_link_detail::put32;
using shell_link_detail::putWide;

// A shell link (.lnk) as the format lays it out: the header, an item list of `idListSize` bytes, and
// link information with the local base path and suffix, in Unicode when `unicode`.
inline std::vector<std::uint8_t> shellLink(std::string_view base, std::string_view suffix, bool unicode,
                                           std::uint16_t idListSize) {
  std::vector<std::uint8_t> out;
  put32(out, 0x4C);
  for (std::uint8_t b :
       {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46})
    out.push_back(b);
  put32(out, 0x2 | (idListSize ? 0x1 : 0x0));  // link flags
  out.resize(0x4C, 0);
  if (idListSize) {
    out.push_back(static_cast<std::uint8_t>(idListSize));
    out.push_back(static_cast<std::uint8_t>(idListSize >> 8));
    out.resize(out.size() + idListSize, 0xAB);
  }
  std::vector<std::uint8_t> strings;
  const std::uint32_t infoHeader = unicode ? 0x24 : 0x1C;
  if (unicode) {
    strings.push_back('x');  // the ANSI forms, which a Unicode reader passes over
    strings.push_back(0);
    strings.push_back(0);
  }
  const std::uint32_t narrowBase = infoHeader, narrowSuffix = infoHeader + 1;
  if (!unicode) {
    for (char c : base) strings.push_back(static_cast<std::uint8_t>(c));
    strings.push_back(0);
  }
  const std::uint32_t narrowSuffixAt = unicode ? narrowSuffix : infoHeader + static_cast<std::uint32_t>(strings.size());
  if (!unicode) {
    for (char c : suffix) strings.push_back(static_cast<std::uint8_t>(c));
    strings.push_back(0);
  }
  const std::uint32_t wideBase = infoHeader + static_cast<std::uint32_t>(strings.size());
  if (unicode) putWide(strings, base);
  const std::uint32_t wideSuffix = infoHeader + static_cast<std::uint32_t>(strings.size());
  if (unicode) putWide(strings, suffix);
  std::vector<std::uint8_t> info;
  put32(info, infoHeader + static_cast<std::uint32_t>(strings.size()));
  put32(info, infoHeader);
  put32(info, 0x1);  // a volume and a local base path
  put32(info, 0);    // volume id: not read
  put32(info, narrowBase);
  put32(info, 0);  // no network path
  put32(info, narrowSuffixAt);
  if (unicode) {
    put32(info, wideBase);
    put32(info, wideSuffix);
  }
  info.insert(info.end(), strings.begin(), strings.end());
  out.insert(out.end(), info.begin(), info.end());
  put32(out, 0);  // the end of the extra data
  return out;
}

}  // namespace vh::test
