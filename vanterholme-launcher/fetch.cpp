/*
 * Streams the body of an HTTP 200 response into memory through a sink the client calls piece by
 * piece, then hands the collected bytes to the caller.
 */
#include "fetch.h"

#include <string>

#include "core/format.h"

namespace vh::launcher {
namespace {

class DocumentSink : public net::ResponseHandler {
 public:
  explicit DocumentSink(std::string_view url) : url_(url) {}

  Result<net::Next> onResponse(const net::ResponseHead& head) override {
    if (head.status != 200) return fail(strprintf("unexpected status %d for %s", head.status, url_.c_str()));
    return net::Next::more;
  }

  Result<net::Next> onBody(std::span<const std::uint8_t> piece) override {
    const std::size_t room = maxDocumentSize - body.size();
    // The body never grows past the bound, so the subtraction cannot wrap; with 10 bytes of room,
    // a 16-byte piece adds 10 and ends the transfer.
    const std::size_t take = std::min(room, piece.size());
    body.insert(body.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    return body.size() < maxDocumentSize ? net::Next::more : net::Next::stop;
  }

  std::vector<std::uint8_t> body;

 private:
  std::string url_;
};

}  // namespace

Result<std::vector<std::uint8_t>> fetchBytes(net::HttpClient& client, std::string_view url) {
  DocumentSink sink(url);
  VH_TRY(client.get(url, sink));
  return std::move(sink.body);
}

}  // namespace vh::launcher
