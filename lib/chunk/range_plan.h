#pragma once
// Which byte ranges of which packs a launcher asks for, given the frames it needs.
//
// Single-range requests only: a CDN's cache answers those, and many serve no multipart ones.
// Frames of one pack closer than `mergeGap` are fetched as one span (the gap's bytes cost less
// than another request's round trip); then, while a pack still needs more than
// `maxRangesPerPack` spans, the two closest neighbours are merged, so the requests per pack
// stay bounded whatever the frames' scatter. A release's new chunks are written together, so
// a player one release behind usually needs one span per pack.

#include <cstdint>
#include <span>
#include <vector>

#include "crypto/crypto.h"

namespace vh::chunk {

inline constexpr std::uint64_t mergeGap = std::uint64_t{256} << 10;
inline constexpr std::size_t maxRangesPerPack = 16;

struct Frame {
  crypto::Digest pack{};
  std::uint64_t offset = 0;
  std::uint32_t stored = 0;
};

struct PackRange {
  crypto::Digest pack{};
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  bool operator==(const PackRange&) const = default;
};

// The spans covering every frame (duplicates and overlaps are fine), sorted by pack and offset.
std::vector<PackRange> planRanges(std::span<const Frame> frames);

}  // namespace vh::chunk
