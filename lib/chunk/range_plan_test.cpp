#include "chunk/range_plan.h"

#include <gtest/gtest.h>

namespace vh::chunk {
namespace {

crypto::Digest pack(std::uint8_t n) {
  crypto::Digest d{};
  d[0] = n;
  return d;
}

TEST(RangePlan, MergesNearFramesAndKeepsFarOnesApart) {
  const std::uint64_t far = mergeGap + 1;
  const Frame frames[] = {
      {pack(1), 1000, 10},      {pack(1), 0, 100},  // out of order, a gap of 900 bytes: one span
      {pack(1), 1000, 10},                          // the same frame twice
      {pack(1), 1010 + far, 5},                     // just too far: a span of its own
      {pack(2), 50, 50},                            // another pack: never merged with pack 1
  };
  EXPECT_EQ(planRanges(frames),
            (std::vector<PackRange>{{pack(1), 0, 1010}, {pack(1), 1010 + far, 5}, {pack(2), 50, 50}}));
  EXPECT_TRUE(planRanges({}).empty());
}

TEST(RangePlan, BoundsTheRequestsPerPackByMergingTheClosest) {
  std::vector<Frame> frames;
  // 40 frames a megabyte apart, but frames 10 and 11 much closer than the rest.
  for (std::uint64_t i = 0; i < 40; ++i) frames.push_back({pack(3), i * (std::uint64_t{1} << 20), 100});
  frames[11].offset = frames[10].offset + 600000;
  const auto ranges = planRanges(frames);
  ASSERT_EQ(ranges.size(), maxRangesPerPack);
  for (const auto& f : frames) {
    const bool covered = std::any_of(ranges.begin(), ranges.end(), [&](const PackRange& r) {
      return f.offset >= r.offset && f.offset + f.stored <= r.offset + r.length;
    });
    EXPECT_TRUE(covered) << f.offset;
  }
  // The closest pair went first: 10 and 11 share a span.
  EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(), [&](const PackRange& r) {
    return r.offset <= frames[10].offset && frames[11].offset + 100 <= r.offset + r.length;
  }));
}

}  // namespace
}  // namespace vh::chunk
