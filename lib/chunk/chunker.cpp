#include "chunk/chunker.h"

#include <algorithm>
#include <array>

namespace vh::chunk {
namespace {

// A fixed pseudo-random table (splitmix64 from a fixed seed), made at compile time: the same on
// every machine and build, as the boundaries must be.
constexpr std::array<std::uint64_t, 256> makeGear() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x5648434443303031ull;  // "VHCDC001"
  for (auto& entry : table) {
    state += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    entry = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> gear = makeGear();

// Each step shifts the hash left by one, so a byte has left the top bits 64 bytes later: the
// hash at a byte is a function of its last 64 bytes alone, wherever hashing began.
constexpr std::size_t window = 64;
constexpr std::uint64_t boundaryMask = ~std::uint64_t{0} << (64 - boundaryBits);

}  // namespace

std::size_t chunkLength(std::span<const std::uint8_t> data) {
  const std::size_t end = std::min(data.size(), maxChunkSize);
  if (end <= minChunkSize) return end;
  std::uint64_t hash = 0;
  // Warm the window up on the bytes just before the first place a boundary may fall.
  for (std::size_t i = minChunkSize - window; i < minChunkSize; ++i) hash = (hash << 1) + gear[data[i]];
  for (std::size_t i = minChunkSize; i < end; ++i) {
    hash = (hash << 1) + gear[data[i]];
    if ((hash & boundaryMask) == 0) return i + 1;
  }
  return end;
}

}  // namespace vh::chunk
