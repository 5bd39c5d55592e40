/*
 * Collects a GET's answer in one Response through a handler that the client feeds the head and
 * then the body pieces. The handler accepts a head of whatever status, so a 404 is stored like a
 * 200. If the request fails, the error is returned and the part collected so far is dropped.
 */
#include "tests/support/http_fetch.h"

#include <algorithm>

namespace vh::test {
namespace {

class Collector : public net::ResponseHandler {
 public:
  Collector(Response& out, std::size_t maxBody) : out_(out), maxBody_(maxBody) {}
  Result<net::Next> onResponse(const net::ResponseHead& head) override {
    out_.head = head;
    return net::Next::more;
  }
  Result<net::Next> onBody(std::span<const std::uint8_t> piece) override {
    // Cannot wrap below zero: each call adds at most `room` bytes.
    std::size_t room = maxBody_ - out_.body.size();
    out_.body.insert(out_.body.end(), piece.begin(),
                     piece.begin() + static_cast<std::ptrdiff_t>(std::min(room, piece.size())));
    // With a limit of 4, a piece of exactly 4 bytes leaves `truncated` unset and asks for more; a
    // further nonempty piece then finds a room of 0, sets it and stops.
    if (piece.size() < room) return net::Next::more;
    // At the limit: one more byte beyond it means the body was longer.
    if (piece.size() > room) out_.truncated = true;
    return out_.truncated ? net::Next::stop : net::Next::more;
  }

 private:
  Response& out_;
  std::size_t maxBody_;
};

}  // namespace

Result<Response> fetch(net::HttpClient& client, std::string_view url, std::size_t maxBody) {
  Response response;
  Collector collector(response, maxBody);
  VH_TRY(client.get(url, collector));
  return response;
}

Result<Response> fetchRange(net::HttpClient& client, std::string_view url, const net::ByteRange& range) {
  Response response;
  Collector collector(response, std::numeric_limits<std::size_t>::max());
  VH_TRY(client.get(url, range, collector));
  return response;
}

}  // namespace vh::test
