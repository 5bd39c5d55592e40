/*
 * Runs a GET as a loop of hops over a transport that knows nothing of redirects or decoding. For
 * each hop, perform picks a proxy and hands the transport a HopSink, which either records a
 * Location or passes the head and decoded body to the caller's handler. The loop then resolves
 * that Location into the next request or returns the final status. One TransportRequest, with one
 * deadline, serves the whole exchange. Errors made here carry a "GET <url>: " prefix, while the
 * handler's own pass through untouched.
 */
#include "net/http_client.h"

#include <algorithm>
#include <optional>

#include "core/text.h"

#include "net/gzip_decoder.h"
#include "net/proxy.h"
#include "net/transport.h"
#include "net/url.h"

namespace vh::net {
namespace {

constexpr int maxRedirects = 9;
// A redirect's body is read and dropped up to this size, so that the connection can carry
// the next request; a longer one is cut off with its connection.
constexpr std::size_t redirectBodyLimit = 64 * 1024;

std::string durationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Picks the largest unit that divides evenly, so nothing is rounded: 4 s gives "4s", 1.5 s gives
  // "1500ms".
  if (d.count() % 1'000'000'000 == 0) return std::to_string(duration_cast<seconds>(d).count()) + "s";
  if (d.count() % 1'000'000 == 0) return std::to_string(duration_cast<milliseconds>(d).count()) + "ms";
  return std::to_string(d.count()) + "ns";
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Content codings are case-insensitive, so " GZip " must compare equal to "gzip".
std::string lowerTrimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return toLowerAscii(text);
}

// Receives one hop of the exchange: a redirect is noted and its body dropped; the final
// response goes to the caller's handler, gzip decoded on the way.
class HopSink : public TransportSink {
 public:
  HopSink(const TransportRequest& request, int redirects, ResponseHandler& handler)
      : request_(request), redirects_(redirects), handler_(handler) {}

  Result<Next> onHead(const TransportHead& head) override {
    status_ = head.status;
    // A redirect status without a Location falls through and is reported as the final response.
    if (isRedirect(head.status) && !head.location.empty()) {
      location_ = head.location;
      return Next::more;
    }
    std::string encoding = lowerTrimmed(head.contentEncoding);
    const bool unencoded = encoding.empty() || encoding == "identity";
    // A Content-Length counts encoded bytes, so it is passed on only when those are the bytes the
    // handler will get.
    ResponseHead out{head.status,      request_.url.text(),  redirects_,
                     head.httpVersion, head.contentEncoding, unencoded ? head.contentLength : std::nullopt,
                     head.etag,        head.lastModified,    head.contentRange};
    // The handler is asked before the encoding is judged: one that stops at the status, say on a
    // 404, gets its result even if the body's encoding is unsupported.
    auto next = note(handler_.onResponse(out));
    if (!next || *next == Next::stop) return next;
    if (encoding == "gzip" || encoding == "x-gzip") {
      // The callback holds `this`, so the sink must stay where it is while decoding; perform keeps
      // it as a local for the length of one hop.
      decoder_.emplace(HttpClient::pieceSize,
                       [this](std::span<const std::uint8_t> piece) { return note(handler_.onBody(piece)); });
    } else if (!encoding.empty() && encoding != "identity") {
      return fail(ownError("unsupported Content-Encoding \"" + head.contentEncoding + "\""));
    }
    return Next::more;
  }

  Result<Next> onData(std::span<const std::uint8_t> bytes) override {
    // The transports bound each wait by the deadline; this also catches a body that keeps
    // trickling in, or a handler that is slow, past it.
    if (Clock::now() >= request_.deadline) return fail(transportError(Failure::deadline, request_, ""));
    if (location_) {
      redirectBody_ += bytes.size();
      // Stopping here is no failure: location_ is already set, so the redirect is still followed.
      // Exactly 64 KiB is accepted, one byte more is not.
      return redirectBody_ > redirectBodyLimit ? Next::stop : Next::more;
    }
    if (!decoder_) {
      while (!bytes.empty()) {
        // Transports may deliver blocks of any size: 150000 bytes go on as 65536, 65536 and 18928.
        std::size_t n = std::min(bytes.size(), HttpClient::pieceSize);
        auto next = note(handler_.onBody(bytes.first(n)));
        if (!next || *next == Next::stop) return next;
        bytes = bytes.subspan(n);
      }
      return Next::more;
    }
    auto next = decoder_->feed(bytes);
    // feed can fail for two reasons: bad gzip data, which needs the URL added, or an error from
    // the handler passing through, which must not be changed. handlerFailed_ tells them apart.
    if (!next && !handlerFailed_) return fail(ownError(next.error().message()));
    return next;
  }

  // After the transport returned success: checks that a gzip body ended where it should.
  Status finish() {
    if (decoder_ && !handlerStopped_) {
      if (auto st = decoder_->finish(); !st) return fail(ownError(st.error().message()));
    }
    return {};
  }

  int status() const { return status_; }
  const std::optional<std::string>& location() const { return location_; }

 private:
  // Every answer of the caller's handler passes here: its errors must come back unwrapped,
  // and a body it stopped reading is not checked for its end.
  Result<Next> note(Result<Next> next) {
    if (!next) handlerFailed_ = true;
    if (next && *next == Next::stop) handlerStopped_ = true;
    return next;
  }

  Error ownError(const std::string& what) const { return Error("GET " + request_.url.text() + ": " + what); }

  const TransportRequest& request_;
  int redirects_;
  ResponseHandler& handler_;
  int status_ = 0;
  // Being set is also what marks this hop as a redirect, both in onData and in perform.
  std::optional<std::string> location_;
  std::size_t redirectBody_ = 0;
  std::optional<GzipDecoder> decoder_;
  bool handlerFailed_ = false;
  bool handlerStopped_ = false;
};

}  // namespace

// With a proxy in use, resolve and connect failures name the proxy and the variable it came from,
// since that is the machine being contacted. TLS failures name the origin server either way.
Error transportError(Failure kind, const TransportRequest& request, std::string_view detail) {
  std::string what;
  switch (kind) {
    case Failure::resolve:
      what = request.proxy
                 ? "proxy host name " + request.proxy->host + " (from " + request.proxy->variable + ") not resolved"
                 : "host name " + request.url.host + " not resolved";
      break;
    case Failure::connect:
      what = "cannot connect to " +
             (request.proxy ? "proxy " + request.proxy->hostPort() + " (from " + request.proxy->variable + ")"
                            : request.url.hostPort());
      break;
    case Failure::tls:
      what = "TLS failure with " + request.url.hostPort();
      break;
    case Failure::deadline:
      what = "deadline passed (time limit " + durationText(request.timeout) + " for the whole exchange)";
      break;
    case Failure::read:
      what = "reading the response failed";
      break;
    case Failure::other:
      what = "request failed";
      break;
  }
  std::string message = "GET " + request.url.text() + ": " + what;
  if (!detail.empty()) message += ": " + std::string(detail);
  return Error(std::move(message));
}

std::vector<std::string> requestHeaders(const TransportRequest& request) {
  std::vector<std::string> headers{"Accept-Encoding: " + request.acceptEncoding};
  if (request.range) {
    // Without `to` the range stays open: from 5 gives "bytes=5-", while 2000000 to 2000099 gives
    // "bytes=2000000-2000099" and covers 100 bytes, both ends included.
    headers.push_back("Range: bytes=" + std::to_string(request.range->from) + "-" +
                      (request.range->to ? std::to_string(*request.range->to) : std::string()));
    if (!request.range->ifRange.empty()) headers.push_back("If-Range: " + request.range->ifRange);
  }
  if (request.noCache) headers.push_back("Cache-Control: no-cache");
  return headers;
}

HttpClient::HttpClient(std::chrono::nanoseconds timeout) : HttpClient(timeout, makeTransport()) {}
HttpClient::HttpClient(std::chrono::nanoseconds timeout, std::unique_ptr<Transport> transport)
    : timeout_(timeout), transport_(std::move(transport)) {}
// Defined here because the header only forward-declares Transport, and unique_ptr needs the
// complete type to delete it.
HttpClient::~HttpClient() = default;
// Leaves the source without a transport; perform checks for that and reports an error.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<int> HttpClient::get(std::string_view urlText, ResponseHandler& handler) {
  return perform(urlText, std::nullopt, false, handler);
}

Result<int> HttpClient::getFresh(std::string_view urlText, ResponseHandler& handler) {
  return perform(urlText, std::nullopt, true, handler);
}

Result<int> HttpClient::get(std::string_view urlText, const ByteRange& range, ResponseHandler& handler) {
  return perform(urlText, range, false, handler);
}

Result<int> HttpClient::perform(std::string_view urlText, const std::optional<ByteRange>& range, bool noCache,
                                ResponseHandler& handler) {
  // A limit beyond a century is as good as none, and keeps the time arithmetic in range.
  auto limit = std::min<std::chrono::nanoseconds>(timeout_, std::chrono::hours(24 * 365 * 100));
  // A century is about 3.15e18 ns, while a signed 64-bit count ends near 9.22e18, which leaves
  // room to add the current time.
  auto deadline = Clock::now() + limit;
  auto first = parseUrl(urlText);
  if (!first) return fail("GET " + std::string(urlText) + ": " + first.error().message());
  if (!transport_) return fail("GET " + first->text() + ": the client was moved away");
  const EnvLookup env = processEnvironment();
  // A header value ends at its line end: one inside it would start a header of its own.
  if (range && std::any_of(range->ifRange.begin(), range->ifRange.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return fail("GET " + first->text() + ": unusable If-Range value");
  }
  // Built once for all hops: the loop replaces only the URL and the proxy, so redirects cannot
  // renew the deadline. It carries the uncapped timeout_ for use in error messages.
  TransportRequest request{*first, std::nullopt, deadline, timeout_, range ? "identity" : "gzip", range, noCache};
  for (int redirects = 0;; ++redirects) {
    // Chosen anew for each hop, because a redirect can change the scheme or host that the proxy
    // variables are matched against.
    auto proxy = chooseProxy(request.url, env);
    if (!proxy) return fail("GET " + request.url.text() + ": " + proxy.error().message());
    request.proxy = *proxy;
    // Catches time used up by earlier hops before another request is started.
    if (Clock::now() >= deadline) return fail(transportError(Failure::deadline, request, ""));
    HopSink sink(request, redirects, handler);
    VH_TRY(transport_->perform(request, sink));
    // Without a location this was the final response. Only after the transport has succeeded does
    // finish check the gzip ending, so a broken connection keeps its own error.
    if (!sink.location()) {
      VH_TRY(sink.finish());
      return sink.status();
    }
    std::string from = request.url.text();
    // The first request runs with redirects at 0, so 9 means the tenth request was answered with
    // yet another redirect: nine are followed and ten requests sent at most.
    if (redirects == maxRedirects) {
      return fail("GET " + first->text() + ": stopped after " + std::to_string(maxRedirects) +
                  " redirects (the next one, from " + from + ", pointed to \"" + *sink.location() + "\")");
    }
    // Relative references resolve against the URL of this hop, not the original:
    // "../../static/hello.txt" from "/r/deep/x" leads to "/static/hello.txt". The result goes
    // through parseUrl again, so a redirect to an unsupported scheme fails just as a first URL
    // would.
    auto next = parseUrl(resolveReference(from, *sink.location()));
    if (!next) {
      return fail("GET " + from + ": redirect to unusable Location \"" + *sink.location() +
                  "\": " + next.error().message());
    }
    request.url = *next;
  }
}

}  // namespace vh::net
