/*
 * Checks where content is cut and that the streaming walk cuts it the same way. Seeded noise
 * stands in for file content, so each run sees the same bytes. The helpers cut a buffer by calling
 * chunkLength repeatedly, and compare two buffers by the digests of their chunks. The stream tests
 * write such noise to a temporary file and hold forEachChunk against the in-memory cuts.
 */
#include "chunk/chunker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "chunk/chunk_stream.h"
#include "crypto/crypto.h"
#include "platform/platform.h"
#include "tests/support/testutil.h"

namespace vh::chunk {
namespace {

// Seeded bytes that look like compressed content: no structure for the hash to lock on to.
std::vector<std::uint8_t> noise(std::size_t size, std::uint64_t seed) {
  // A linear congruential generator. Its low bits repeat with short periods, so the top byte is
  // taken.
  std::vector<std::uint8_t> out(size);
  for (auto& byte : out) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<std::uint8_t>(seed >> 56);
  }
  return out;
}

// Ends because chunkLength returns at least 1 for non-empty data.
std::vector<std::size_t> lengths(std::span<const std::uint8_t> data) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at < data.size();) {
    out.push_back(chunkLength(data.subspan(at)));
    at += out.back();
  }
  return out;
}

std::multiset<crypto::Digest> digests(std::span<const std::uint8_t> data) {
  std::multiset<crypto::Digest> out;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = chunkLength(data.subspan(at));
    out.insert(crypto::sha256(data.subspan(at, n)));
    at += n;
  }
  return out;
}

// Counts the chunks of `a` whose digest occurs in `b` at all, without pairing copies: two equal
// chunks in `a` and one in `b` count as 2.
std::size_t shared(const std::multiset<crypto::Digest>& a, const std::multiset<crypto::Digest>& b) {
  std::size_t n = 0;
  for (const auto& d : a) n += b.count(d) > 0;
  return n;
}

TEST(Chunker, SizesStayWithinTheirBoundsAndAverageAsChosen) {
  const auto data = noise(std::size_t{16} << 20, 1);
  const auto sizes = lengths(data);
  // The last chunk is left out: it ends where the data does and may be below the minimum.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    ASSERT_GE(sizes[i], minChunkSize) << i;
    ASSERT_LE(sizes[i], maxChunkSize) << i;
  }
  const double average = static_cast<double>(data.size()) / static_cast<double>(sizes.size());
  EXPECT_GT(average, 14.0 * 1024);
  EXPECT_LT(average, 26.0 * 1024);
}

TEST(Chunker, CutsAtTheMaximumWhereContentGivesNoBoundary) {
  // In a run of one byte value every full window is the same, so its hash is too: a boundary falls
  // at the first possible place or not at all. For zeros it must be not at all.
  const std::vector<std::uint8_t> zeros(3 * maxChunkSize + 10, 0);
  EXPECT_EQ(lengths(zeros), (std::vector<std::size_t>{maxChunkSize, maxChunkSize, maxChunkSize, 10}));
  EXPECT_EQ(chunkLength(std::span(zeros).first(100)), 100u);  // a short end is its own chunk
  EXPECT_EQ(chunkLength({}), 0u);
}

// The boundaries are the format: a change to the rule or the table would make every chunk of
// every published release look new to every launcher.
TEST(Chunker, BoundariesAreThoseOfTheFormat) {
  const auto data = noise(std::size_t{256} << 10, 7);
  const auto sizes = lengths(data);
  // Guards the begin() + 4 below. The four lengths add up to 155374, well inside the 262144 bytes,
  // so none of them is cut by the data's end.
  ASSERT_GE(sizes.size(), 4u);
  EXPECT_EQ(std::vector<std::size_t>(sizes.begin(), sizes.begin() + 4),
            (std::vector<std::size_t>{29127, 57190, 64338, 4719}));
}

TEST(Chunker, AnEditChangesOnlyTheChunksAroundIt) {
  const auto base = noise(std::size_t{4} << 20, 3);
  const auto before = digests(base);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  };
  std::vector<Case> cases;
  auto edited = base;
  for (std::size_t i = 0; i < 8; ++i) edited[(std::size_t{2} << 20) + i] ^= 0xff;
  cases.push_back({"8 bytes changed in place", edited});
  auto inserted = base;
  // Another seed than the base's, so the inserted bytes are new content.
  const auto insertion = noise(20000, 9);
  inserted.insert(inserted.begin() + (std::size_t{1} << 20), insertion.begin(), insertion.end());
  cases.push_back({"20,000 bytes inserted", inserted});
  auto removed = base;
  // 70000 is more than maxChunkSize (65536), so the removal cannot fall inside a single chunk.
  removed.erase(removed.begin() + (std::size_t{3} << 20), removed.begin() + (std::size_t{3} << 20) + 70000);
  cases.push_back({"70,000 bytes removed", removed});
  for (const auto& c : cases) {
    const auto after = digests(c.data);
    // The chunk the change falls in and the one after it at most, plus those the change spans.
    EXPECT_GE(shared(after, before) + 6, after.size()) << c.name;
  }
}

TEST(ChunkStream, HandsOutTheChunksOfTheWholeBufferInOrder) {
  test::TempDir dir;
  // Larger than the walk's 1 MiB buffer, so chunks must survive refills that move the unread rest
  // to the front.
  const auto data = noise((std::size_t{3} << 20) + 12345, 5);
  const std::string path = dir.path() + "/file.bin";
  test::writeText(path, std::string(data.begin(), data.end()));
  auto file = platform::File::openRead(path);
  ASSERT_TRUE(file) << file.error().message();
  std::vector<std::size_t> seen;
  std::vector<std::uint8_t> joined;
  ASSERT_TRUE(forEachChunk(*file, [&](std::span<const std::uint8_t> chunk) -> Status {
    seen.push_back(chunk.size());
    joined.insert(joined.end(), chunk.begin(), chunk.end());
    return {};
  }));
  // Both checks are needed: the joined bytes would match under different cuts, and the lengths
  // could match with wrong bytes.
  EXPECT_EQ(seen, lengths(data));
  EXPECT_EQ(joined, data);
}

TEST(ChunkStream, StopsAtTheCallersFailure) {
  test::TempDir dir;
  const std::string path = dir.path() + "/file.bin";
  // 1 MiB is at least 16 chunks, so a walk that ignored the failure would go past the second call.
  const auto data = noise(std::size_t{1} << 20, 2);
  test::writeText(path, std::string(data.begin(), data.end()));
  auto file = platform::File::openRead(path);
  ASSERT_TRUE(file);
  int calls = 0;
  auto walked = forEachChunk(
      *file, [&](std::span<const std::uint8_t>) -> Status { return ++calls == 2 ? Status(fail("enough")) : Status(); });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().message(), "enough");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vh::chunk
