#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/text.h"
#include "crypto/crypto.h"
#include "crypto/system_sha256.h"
#include "tests/support/testutil.h"

namespace vh::crypto {
namespace {

struct HashCase {
  const char* name;
  std::string input;
  const char* digest;  // hex
};

// The FIPS 180-2 examples, plus the empty input.
std::vector<HashCase> hashCases() {
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"twoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"millionA", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

TEST(Sha256, OneShotMatchesKnownDigests) {
  for (const auto& c : hashCases()) {
    EXPECT_EQ(encodeHex(sha256(test::bytes(c.input))), c.digest) << c.name;
  }
}

// Chunk sizes that straddle the 64-byte block in every way: empty writes, single bytes,
// one short of a block, a block and a bit, and long runs.
TEST(Sha256, StreamingInUnevenChunksMatchesOneShot) {
  // One pass over this list takes 5426 bytes, 50 past a block boundary, so on the million-byte
  // input the second pass meets the blocks at different offsets.
  const std::size_t chunks[] = {0, 1, 63, 64, 65, 7, 0, 1000, 127, 4096, 3};
  for (const auto& c : hashCases()) {
    auto data = test::bytes(c.input);
    Sha256 h;
    std::size_t pos = 0;
    // The empty case never enters the loop, so there finish runs without a single update.
    for (std::size_t i = 0; pos < data.size(); ++i) {
      std::size_t n = std::min(chunks[i % std::size(chunks)], data.size() - pos);
      h.update(std::span(data).subspan(pos, n));
      pos += n;
    }
    EXPECT_EQ(encodeHex(h.finish()), c.digest) << c.name;
  }
}

// The installer's digest (the system's provider under Windows) gives the same digests, fed in
// the same uneven pieces; once finished it is spent.
TEST(SystemSha256, MatchesKnownDigestsInUnevenChunks) {
  const std::size_t chunks[] = {0, 1, 63, 64, 65, 7, 0, 1000, 127, 4096, 3};
  for (const auto& c : hashCases()) {
    auto data = test::bytes(c.input);
    SystemSha256 h;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < data.size(); ++i) {
      std::size_t n = std::min(chunks[i % std::size(chunks)], data.size() - pos);
      h.update(std::span(data).subspan(pos, n));
      pos += n;
    }
    EXPECT_EQ(encodeHex(h.finish()), c.digest) << c.name;
    EXPECT_EQ(encodeHex(h.finish()), std::string(64, '0')) << c.name;
  }
}

TEST(Sha256, FinishStartsOver) {
  Sha256 h;
  h.update(test::bytes("some earlier input"));
  (void)h.finish();
  h.update(test::bytes("abc"));
  EXPECT_EQ(encodeHex(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Nothing was written since the last finish, so the digest must be that of empty input.
  EXPECT_EQ(encodeHex(h.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, MoveCarriesTheStateAlong) {
  Sha256 a;
  a.update(test::bytes("ab"));
  Sha256 b(std::move(a));
  b.update(test::bytes("c"));
  Sha256 c;
  // Here c already owns a handle, which the assignment closes before taking over b's.
  c = std::move(b);
  EXPECT_EQ(encodeHex(c.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vh::crypto
