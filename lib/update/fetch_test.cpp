// fetchBytes over a scripted transport: the body comes back whole and in order whatever its
// size and wherever the collecting blocks end, and is cut without error at the cap.
#include "update/fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "net/transport.h"

namespace vh::update {
namespace {

std::uint8_t patternByte(std::size_t offset) {
  return static_cast<std::uint8_t>((offset * 131 + (offset >> 11)) & 0xFF);
}

// Answers every request with `status` and a body of `size` pattern bytes, in pieces of odd
// sizes so that pieces straddle the blocks' ends.
class PatternTransport : public net::Transport {
 public:
  PatternTransport(int status, std::size_t size) : status_(status), size_(size) {}
  Status perform(const net::TransportRequest&, net::TransportSink& sink) override {
    net::TransportHead head;
    head.status = status_;
    auto next = sink.onHead(head);
    if (!next) return fail(next.error());
    std::vector<std::uint8_t> piece(65521);
    for (std::size_t sent = 0; sent < size_ && *next == net::Next::more;) {
      std::size_t n = std::min(piece.size(), size_ - sent);
      for (std::size_t i = 0; i < n; ++i) piece[i] = patternByte(sent + i);
      next = sink.onData(std::span<const std::uint8_t>(piece.data(), n));
      if (!next) return fail(next.error());
      sent += n;
    }
    return {};
  }

 private:
  int status_;
  std::size_t size_;
};

TEST(FetchBytes, WholeBodyUpToTheCap) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  struct Case {
    std::size_t sent;
    std::size_t kept;
  };
  const Case cases[] = {
      {0, 0},
      {100, 100},
      {mib, mib},  // the first block exactly
      {mib + 1, mib + 1},
      {33 * mib + 5, 33 * mib + 5},                // into the second block of the larger size
      {maxDocumentSize + 70000, maxDocumentSize},  // cut at the cap, no error
  };
  for (const Case& c : cases) {
    net::HttpClient client(std::chrono::seconds(60), std::make_unique<PatternTransport>(200, c.sent));
    auto body = fetchBytes(client, "https://updates.example.com/manifest.json", maxDocumentSize);
    ASSERT_TRUE(body) << c.sent << ": " << body.error().message();
    ASSERT_EQ(body->size(), c.kept);
    EXPECT_EQ(body->capacity(), c.kept);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < body->size(); ++i) wrong += (*body)[i] != patternByte(i);
    EXPECT_EQ(wrong, 0u) << c.sent;
  }
}

TEST(FetchBytes, OtherStatusesAreErrors) {
  net::HttpClient client(std::chrono::seconds(60), std::make_unique<PatternTransport>(404, 10));
  auto body = fetchBytes(client, "https://updates.example.com/manifest.json", maxDocumentSize);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message(), "unexpected status 404 for https://updates.example.com/manifest.json");
}

// The mark goes into the query, whatever the URL already holds, and never after a fragment.
TEST(FreshUrl, AddsTheMarkToTheQuery) {
  struct Case {
    const char* url;
    const char* fresh;
  };
  const Case cases[] = {
      {"https://h.example/api/v1/updates/manifest.json", "https://h.example/api/v1/updates/manifest.json?vh-fresh=7"},
      {"https://h.example/m.json.sig", "https://h.example/m.json.sig?vh-fresh=7"},
      {"https://h.example/m.json?channel=beta", "https://h.example/m.json?channel=beta&vh-fresh=7"},
      {"https://h.example/m.json?", "https://h.example/m.json?&vh-fresh=7"},
      {"https://h.example/m.json#top", "https://h.example/m.json?vh-fresh=7#top"},
      {"https://h.example/m.json?a=1#x?y", "https://h.example/m.json?a=1&vh-fresh=7#x?y"},
  };
  for (const Case& c : cases) EXPECT_EQ(freshUrl(c.url, 7), c.fresh) << c.url;
}

}  // namespace
}  // namespace vh::update
