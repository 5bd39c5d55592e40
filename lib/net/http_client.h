#pragma once
// The HTTPS client: GET requests with one deadline per request that covers everything
// (connecting, TLS, redirects, headers and the whole body), redirects followed here (at most
// nine: the tenth redirect response ends the exchange with an error), gzip requested and
// decoded here, the proxy chosen here from HTTPS_PROXY / HTTP_PROXY / NO_PROXY (see proxy.h),
// certificates and host names checked against the system's roots, HTTP/2 where the platform
// and the server agree. No request header is sent beyond Host and "Accept-Encoding: gzip",
// except on a ranged request (ByteRange): "Range", "If-Range" when a validator is given, and
// "Accept-Encoding: identity" instead of gzip, since a range of a compressed body is no range
// of the file.
//
// Statuses are only reported: which ones count as success is the caller's business; 204,
// 304 and 404 are statuses like 200. A 301/302/303/307/308 without a Location header is
// reported as it is.
//
// Usage, streaming:
//   HttpClient client(std::chrono::seconds(300));
//   struct Sink : ResponseHandler {
//     Result<Next> onResponse(const ResponseHead& head) override {
//       if (head.status != 200) return Next::stop;  // body never read
//       ... create the file; return its error if that fails ...
//       return Next::more;
//     }
//     Result<Next> onBody(std::span<const std::uint8_t> piece) override {
//       ... write piece; a write error is returned and ends the exchange ...
//       return Next::more;
//     }
//   } sink;
//   Result<int> status = client.get(url, sink);
//
// Errors made here are "GET <url>: <what failed>[: <detail>]", naming the URL being fetched
// when it failed (the original URL for "stopped after 9 redirects"), e.g.
//   GET game.zip: URL has no scheme, expected "https://" or "http://"
//   GET https://h/x: host name h not resolved
//   GET https://h/x: cannot connect to h:443: connection refused
//   GET https://h/x: cannot connect to proxy p:3128 (from HTTPS_PROXY): connection refused
//   GET https://h/x: TLS failure with h:443: <the platform's reason>
//   GET https://h/x: deadline passed (time limit 4s for the whole exchange)
//   GET https://h/x: stopped after 9 redirects (the next one, from <url>, pointed to "<Location>")
//   GET https://h/x: reading the response failed: <detail>
//   GET https://h/x: corrupt gzip data: <detail>   /   gzip data ends early
// An error returned by the handler comes back from get() unchanged (same Error object).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vh::net {

class Transport;

// What the handler tells the client after each call: read on, or end the exchange here
// (the connection is dropped; get() still succeeds).
enum class Next { more, stop };

// The rest of a resource from byte `from` on ("Range: bytes=FROM-"), sent on every hop of the
// exchange. `ifRange`, when not empty, is sent as If-Range: a strong ETag or an HTTP date
// that the caller saw before, so that a server whose resource changed answers 200 with all
// of it instead of a piece of something else. Whether the answer is the range asked for is
// the caller's to judge (status 206 and Content-Range).
struct ByteRange {
  std::uint64_t from = 0;
  std::string ifRange;
  // The last byte wanted ("Range: bytes=FROM-TO"), for a span in the middle of a resource
  // (a pack's chunks); nullopt: to the end. Never below `from`.
  std::optional<std::uint64_t> to = std::nullopt;
};

// The final response (after redirects), before any of its body.
struct ResponseHead {
  int status = 0;
  std::string url;              // the URL that gave this response
  int redirects = 0;            // how many were followed to get here
  int httpVersion = 0;          // 10, 11 or 20; 0 when the platform does not say
  std::string contentEncoding;  // as the server sent it ("gzip"); the body handed on is decoded
  // How many bytes the body handed on will have, when the server said so and sent it
  // unencoded (a gzip body's decoded length is not known ahead); nullopt otherwise.
  std::optional<std::uint64_t> bodyLength;
  // The headers that say which version of the resource this is and which part of it comes,
  // as the server sent them ("" when absent).
  std::string etag;
  std::string lastModified;
  std::string contentRange;
};

// The caller's side of one exchange. onResponse is called exactly once when a final response
// arrives (never for redirects, never when the exchange fails before it); onBody follows only
// if onResponse said Next::more.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // The final response, before its body. An error ends the exchange and get() returns it.
  virtual Result<Next> onResponse(const ResponseHead& head) = 0;
  // The decoded body, piece by piece in arrival order, each piece 1 to HttpClient::pieceSize
  // bytes. Not called for an empty body. An error ends the exchange and comes back unchanged.
  virtual Result<Next> onBody(std::span<const std::uint8_t> piece) = 0;
};

class HttpClient {
 public:
  static constexpr std::size_t pieceSize = 64 * 1024;

  // `timeout` is the limit for each request made through this client, counted from the
  // start of that get() (4 s for the update documents, 300 s for the archive).
  explicit HttpClient(std::chrono::nanoseconds timeout);
  // The same over another transport: how tests put a scripted server behind the real client.
  HttpClient(std::chrono::nanoseconds timeout, std::unique_ptr<Transport> transport);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // One GET exchange. Returns the final status once the handler has seen the whole body (or
  // said stop); an error when the request fails (bad URL, name not resolved, connection
  // refused, TLS refused, deadline passed, too many redirects, body broken off or corrupt)
  // or when the handler returns one. When onResponse has been called, a later error is a
  // failure while reading the body. Not for use by two threads at once.
  Result<int> get(std::string_view url, ResponseHandler& handler);
  // The same for a part of the resource. A value of `range.ifRange` holding a control
  // character is refused before anything is sent.
  Result<int> get(std::string_view url, const ByteRange& range, ResponseHandler& handler);
  // The same as get(url, handler), asking every cache on the way to check with the origin
  // first ("Cache-Control: no-cache"), for a document a cache may have served stale.
  Result<int> getFresh(std::string_view url, ResponseHandler& handler);

  std::chrono::nanoseconds timeout() const { return timeout_; }

 private:
  Result<int> perform(std::string_view url, const std::optional<ByteRange>& range, bool noCache,
                      ResponseHandler& handler);

  std::chrono::nanoseconds timeout_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace vh::net
