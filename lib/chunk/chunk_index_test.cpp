/*
 * Checks the binary chunk index from both sides. A hand-built index and an empty one are written,
 * read back and compared; then a valid encoding is damaged in one place at a time, and the reader
 * must refuse each copy with a message that holds the expected words. The damage goes to fixed
 * byte offsets, so these tests depend on the format's field widths.
 */
#include "chunk/chunk_index.h"

#include <gtest/gtest.h>

#include <functional>

#include "chunk/chunker.h"

namespace vh::chunk {
namespace {

crypto::Digest digestOf(std::uint8_t fill) {
  crypto::Digest d;
  d.fill(fill);
  return d;
}

// Keeps the format's rules: 40000 + 30000 = 70000, and both packs are named. The second offset
// needs more than 32 bits, so a truncated field would show, and its frame of 30020 bytes is larger
// than the 30000 it holds, which the reader must accept.
ChunkIndex sample() {
  ChunkIndex index;
  index.fileSize = 70000;
  index.packs = {digestOf(0xaa), digestOf(0xbb)};
  index.chunks = {{digestOf(1), 40000, 1, 0, 9000}, {digestOf(2), 30000, 0, 123456789012ull, 30020}};
  return index;
}

// Little-endian fields at their offsets: 24-byte header, 32 bytes a pack, 52 a chunk.
void poke32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ChunkIndex, ReadsBackWhatItWrote) {
  for (const ChunkIndex& index : {sample(), ChunkIndex{}}) {
    const auto bytes = formatChunkIndex(index);
    auto parsed = parseChunkIndex(bytes);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, index);
  }
}

TEST(ChunkIndex, RefusesAMalformedIndexSayingWhat) {
  const auto good = formatChunkIndex(sample());
  // Chunk 0 starts at byte 88 and chunk 1 at 140. Within a chunk, size is at +32, pack at +36 and
  // stored size at +48.
  const std::size_t chunk0 = 24 + 2 * 32, chunk1 = chunk0 + 52;
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* says;
  };
  const Case cases[] = {
      {"another format", [](auto& b) { b[7] = '2'; }, "not an index of this format"},
      {"cut short", [](auto& b) { b.resize(b.size() - 1); }, "bytes, but its 2 packs and 2 chunks take"},
      {"a byte more", [](auto& b) { b.push_back(0); }, "bytes, but its 2 packs and 2 chunks take"},
      {"an empty chunk", [&](auto& b) { poke32(b, chunk0 + 32, 0); }, "chunk 0 has 0 bytes"},
      {"a chunk above the largest", [&](auto& b) { poke32(b, chunk1 + 32, maxChunkSize + 1); }, "chunk 1 has"},
      {"a pack not listed", [&](auto& b) { poke32(b, chunk0 + 36, 2); }, "chunk 0 names pack 2 of 2"},
      {"a frame of no bytes", [&](auto& b) { poke32(b, chunk1 + 48, 0); }, "chunk 1 is stored in 0 bytes"},
      {"a frame larger than any of its size", [&](auto& b) { poke32(b, chunk0 + 48, 60000); }, "chunk 0 is stored"},
      {"sizes that do not add up", [&](auto& b) { poke32(b, chunk1 + 32, 29999); }, "the chunks hold 69999 bytes"},
      {"a pack no chunk names", [&](auto& b) { poke32(b, chunk1 + 36, 1); }, "pack 0 is named by no chunk"},
      {"counts beyond the bytes", [](auto& b) { poke32(b, 20, 0xffffffffu); }, "bytes, but its 2 packs"},
  };
  for (const auto& c : cases) {
    // A fresh copy each time, so one case's damage never reaches the next.
    auto bytes = good;
    c.damage(bytes);
    auto parsed = parseChunkIndex(bytes);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(parsed.error().message().find(c.says), std::string::npos) << c.name << ": " << parsed.error().message();
  }
}

}  // namespace
}  // namespace vh::chunk
