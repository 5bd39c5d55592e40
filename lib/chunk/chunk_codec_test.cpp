/*
 * Checks the chunk codec in both directions: chunks survive a round trip within the stored bound,
 * and decoding refuses input that is not exactly one frame of the expected size. The refusal cases
 * are all derived from one valid frame.
 */
#include "chunk/chunk_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vh::chunk {
namespace {

std::vector<std::uint8_t> sample() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of a texture table\n";
  return {text.begin(), text.end()};
}

TEST(ChunkCodec, DecodesWhatItEncoded) {
  ChunkCompressor compressor;
  // The one-byte chunk covers a frame larger than its content, which must still fit the bound.
  for (const auto& chunk : {sample(), std::vector<std::uint8_t>{42}}) {
    std::vector<std::uint8_t> stored;
    ASSERT_TRUE(compressor.compress(chunk, stored));
    EXPECT_LE(stored.size(), storedBound(chunk.size()));
    std::vector<std::uint8_t> back(chunk.size());
    ASSERT_TRUE(decompressChunk(stored, back));
    EXPECT_EQ(back, chunk);
  }
}

TEST(ChunkCodec, RefusesAFrameThatIsNotExactlyTheChunk) {
  ChunkCompressor compressor;
  const auto chunk = sample();
  std::vector<std::uint8_t> stored;
  ASSERT_TRUE(compressor.compress(chunk, stored));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stored;
    std::size_t size;
  };
  const std::vector<std::uint8_t> cut(stored.begin(), stored.end() - 1);
  auto longer = stored;
  longer.push_back(0);
  // Each half is valid alone, so only the comparison of the first frame's length with the whole
  // input refuses this.
  auto twice = stored;
  twice.insert(twice.end(), stored.begin(), stored.end());
  auto notZstd = stored;
  // Breaks zstd's magic number, which opens the frame.
  notZstd[0] ^= 0xff;
  const Case cases[] = {
      {"cut short by a byte", cut, chunk.size()},
      {"a byte more", longer, chunk.size()},
      {"two frames", twice, chunk.size()},
      {"not a frame", notZstd, chunk.size()},
      {"fewer bytes than the index says", stored, chunk.size() + 1},
      {"more bytes than the index says", stored, chunk.size() - 1},
      {"nothing", {}, chunk.size()},
  };
  for (const auto& c : cases) {
    // The buffer's size stands for the size in the index, so one byte more or less tests both
    // kinds of mismatch.
    std::vector<std::uint8_t> out(c.size);
    EXPECT_FALSE(decompressChunk(c.stored, out)) << c.name;
  }
}

}  // namespace
}  // namespace vh::chunk
