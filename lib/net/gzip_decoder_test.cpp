/*
 * Tests the streaming gzip decoder on data compressed here with zlib. A helper builds decoders
 * that collect their output and check the size of the pieces, and most tests compare that record
 * with the original text. Covered are input cut at different places, joined members, damaged or
 * short data, an empty body, and a callback that stops or fails.
 */
#include "net/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace vh::net {
namespace {

std::vector<std::uint8_t> gzip(const std::string& text) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Compression is done in a single Z_FINISH call, which returns Z_STREAM_END only if all the
  // output fits, hence a buffer sized from deflateBound.
  std::vector<std::uint8_t> out(deflateBound(&s, text.size()) + 32);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string sample() {
  std::string text;
  // The numbers jump about (0, 7919, 5831, ...), so the text does not shrink to almost nothing,
  // and it decodes to far more than one 1024-byte piece.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  return text;
}

struct Decoded {
  std::string text;
  std::size_t largestPiece = 0;
  std::size_t pieces = 0;
};

// The callback keeps a reference to the record, so that must outlive the decoder. Returning the
// decoder works although copying is deleted, because it is built directly in the caller's
// variable.
GzipDecoder decoderInto(Decoded& out, std::size_t pieceSize = 1024) {
  return GzipDecoder(pieceSize, [&out, pieceSize](std::span<const std::uint8_t> piece) -> Result<Next> {
    EXPECT_FALSE(piece.empty());
    EXPECT_LE(piece.size(), pieceSize);
    out.text.append(piece.begin(), piece.end());
    out.largestPiece = std::max(out.largestPiece, piece.size());
    ++out.pieces;
    return Next::more;
  });
}

TEST(GzipDecoder, DecodesWhateverTheInputSplit) {
  const std::string text = sample();
  const auto encoded = gzip(text);
  // A split of 1 cuts the gzip header and trailer between calls as well as the compressed data;
  // the last value feeds everything at once.
  for (std::size_t split : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, encoded.size()}) {
    Decoded out;
    GzipDecoder decoder = decoderInto(out);
    for (std::size_t at = 0; at < encoded.size(); at += split) {
      auto piece = std::span(encoded).subspan(at, std::min(split, encoded.size() - at));
      ASSERT_TRUE(decoder.feed(piece)) << "split " << split;
    }
    ASSERT_TRUE(decoder.finish());
    EXPECT_EQ(out.text, text) << "split " << split;
    if (split == encoded.size()) {
      EXPECT_EQ(out.largestPiece, 1024u);  // a large input comes out in full pieces
    }
  }
}

TEST(GzipDecoder, MembersInARowAreOneBody) {
  auto encoded = gzip("first member\n");
  auto second = gzip("second member\n");
  // Both members sit in one buffer, so the decoder reaches the end of the first with input left
  // over and must restart within the same feed call.
  encoded.insert(encoded.end(), second.begin(), second.end());
  Decoded out;
  GzipDecoder decoder = decoderInto(out);
  ASSERT_TRUE(decoder.feed(encoded));
  ASSERT_TRUE(decoder.finish());
  EXPECT_EQ(out.text, "first member\nsecond member\n");
}

TEST(GzipDecoder, Refusals) {
  const auto good = gzip(sample());
  auto corrupt = good;
  corrupt.at(corrupt.size() / 2) ^= 0xFF;
  corrupt.at(corrupt.size() / 2 + 1) ^= 0x55;
  auto badTrailer = good;
  // The trailer is 8 bytes, the CRC-32 followed by the length, so the sixth byte from the end is
  // the third of the CRC. The compressed data stays intact and only the checksum comparison can
  // fail.
  badTrailer.at(badTrailer.size() - 6) ^= 0x01;  // CRC-32
  auto trailingJunk = good;
  // Bytes after a finished member are taken as the start of another one, and these lack the gzip
  // signature.
  trailingJunk.insert(trailingJunk.end(), {'j', 'u', 'n', 'k'});
  const std::vector<std::uint8_t> notGzip{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  // Half of a valid stream decodes without error as far as it goes, so this case passes feed and
  // is refused by finish.
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
    const char* message;
  };
  const Case cases[] = {
      {"corrupt", corrupt, "corrupt gzip data"},
      {"CRC", badTrailer, "corrupt gzip data"},
      {"junk after the member", trailingJunk, "corrupt gzip data"},
      {"not gzip", notGzip, "corrupt gzip data"},
      {"truncated", truncated, "gzip data ends early"},
  };
  for (const Case& c : cases) {
    Decoded out;
    GzipDecoder decoder = decoderInto(out);
    auto fed = decoder.feed(c.bytes);
    // An error from feed is the result; finish is asked only when feed succeeded.
    Status result = fed ? decoder.finish() : Status(std::unexpected(fed.error()));
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().message().find(c.message), std::string::npos)
        << c.name << ": " << result.error().message();
  }
}

TEST(GzipDecoder, NoBytesIsAnEmptyBody) {
  Decoded out;
  GzipDecoder decoder = decoderInto(out);
  // An empty feed returns before decoding is marked as begun, which is why finish has no open
  // member to complain about.
  EXPECT_TRUE(decoder.feed({}));
  EXPECT_TRUE(decoder.finish());
  EXPECT_EQ(out.pieces, 0u);
}

TEST(GzipDecoder, OutputStopAndErrorComeBackUnchanged) {
  const auto encoded = gzip(sample());
  int calls = 0;
  GzipDecoder stopping(1024, [&](std::span<const std::uint8_t>) -> Result<Next> {
    ++calls;
    return Next::stop;
  });
  auto next = stopping.feed(encoded);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, Next::stop);
  // The sample would fill many pieces, so a single call shows that decoding ended at the first
  // stop.
  EXPECT_EQ(calls, 1);

  GzipDecoder failing(1024, [](std::span<const std::uint8_t>) -> Result<Next> { return fail("disk full"); });
  auto failed = failing.feed(encoded);
  ASSERT_FALSE(failed);
  // The message must match exactly: an error from the callback does not get the prefix used for
  // corrupt data.
  EXPECT_EQ(failed.error().message(), "disk full");
}

}  // namespace
}  // namespace vh::net
