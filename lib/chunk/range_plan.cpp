/*
 * Turns the frames needed into a short list of byte ranges. The frames are sorted by pack and
 * offset, then swept once, each extending the current span or opening a new one; when the pack
 * changes, its spans are cut down to the limit and moved to the result.
 */
#include "chunk/range_plan.h"

#include <algorithm>

namespace vh::chunk {
namespace {

// Merges the closest neighbours of one pack's spans until at most maxRangesPerPack are left.
void bound(std::vector<PackRange>& spans) {
  while (spans.size() > maxRangesPerPack) {
    std::size_t best = 0;
    std::uint64_t bestGap = UINT64_MAX;
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
      // Cannot wrap below zero: the spans arrive sorted and more than mergeGap apart.
      const std::uint64_t gap = spans[i + 1].offset - (spans[i].offset + spans[i].length);
      if (gap < bestGap) bestGap = gap, best = i;
    }
    spans[best].length = spans[best + 1].offset + spans[best + 1].length - spans[best].offset;
    spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
}

}  // namespace

std::vector<PackRange> planRanges(std::span<const Frame> frames) {
  std::vector<Frame> sorted(frames.begin(), frames.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const Frame& a, const Frame& b) { return a.pack != b.pack ? a.pack < b.pack : a.offset < b.offset; });
  std::vector<PackRange> out, pack;
  auto flush = [&] {
    bound(pack);
    out.insert(out.end(), pack.begin(), pack.end());
    pack.clear();
  };
  for (const Frame& f : sorted) {
    if (!pack.empty() && pack.back().pack != f.pack) flush();
    const std::uint64_t end = f.offset + f.stored;
    if (!pack.empty() && f.offset <= pack.back().offset + pack.back().length + mergeGap) {
      PackRange& last = pack.back();
      // The max keeps a frame lying inside the span from shortening it: bytes 10 to 30 leave a
      // span of 0 to 100 as it is.
      last.length = std::max(last.offset + last.length, end) - last.offset;
    } else {
      pack.push_back({f.pack, f.offset, f.stored});
    }
  }
  // No change of pack follows the last one, so it is flushed here.
  flush();
  return out;
}

}  // namespace vh::chunk
