#pragma once
// The code-point tables of unicode_print.cpp and unicode_width.cpp: sorted, non-overlapping
// ranges, searched by their first code point.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace vh::unicode {

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

template <std::size_t N>
bool inRanges(const Range (&table)[N], char32_t c) {
  const auto value = static_cast<std::uint32_t>(c);
  auto after = std::upper_bound(std::begin(table), std::end(table), value,
                                [](std::uint32_t v, const Range& r) { return v < r.first; });
  return after != std::begin(table) && value <= std::prev(after)->last;
}

}  // namespace vh::unicode
