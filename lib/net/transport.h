#pragma once
// One HTTP exchange on the platform's library (libcurl natively, WinHTTP on Windows; CMake
// picks transport_curl.cpp or transport_winhttp.cpp). A transport does exactly one GET: it
// never follows a redirect, never decodes the body, never looks at proxy variables and adds
// only the headers of requestHeaders() (Accept-Encoding, Range and If-Range for a ranged
// request, Cache-Control for a fresh one). Redirects, gzip, proxy choice and the deadline's
// wording are the shared client's (http_client.cpp), so both platforms behave alike.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"
#include "net/proxy.h"
#include "net/url.h"

namespace vh::net {

using Clock = std::chrono::steady_clock;

struct TransportRequest {
  Url url;
  std::optional<Proxy> proxy;        // nullopt: connect directly
  Clock::time_point deadline;        // nothing may block past it
  std::chrono::nanoseconds timeout;  // the client's limit that set the deadline, for messages
  std::string acceptEncoding;        // the Accept-Encoding header's value
  std::optional<ByteRange> range;    // Range (and If-Range) headers when set
  bool noCache = false;              // "Cache-Control: no-cache": every cache on the way asks the origin
};

// The request headers a transport sends beside Host, as "Name: value" lines without line
// ends, so that both transports send exactly the same ones.
std::vector<std::string> requestHeaders(const TransportRequest& request);

// What the response said before its body.
struct TransportHead {
  int status = 0;
  int httpVersion = 0;          // 10, 11, 20; 0 when unknown
  std::string location;         // the Location header, "" when absent
  std::string contentEncoding;  // the Content-Encoding header, "" when absent
  // The Content-Length header when the body has exactly that many bytes on the wire (not
  // chunked, not a 204 or 304); nullopt otherwise.
  std::optional<std::uint64_t> contentLength;
  std::string etag;          // ETag, "" when absent
  std::string lastModified;  // Last-Modified, "" when absent
  std::string contentRange;  // Content-Range, "" when absent
};

// Receives one response. Returning Next::stop (or an error) from either function makes the
// transport drop the connection and return at once: success for stop, the error unchanged.
class TransportSink {
 public:
  virtual ~TransportSink() = default;
  virtual Result<Next> onHead(const TransportHead& head) = 0;
  // A piece of the body exactly as it came off the wire (after chunked framing, before any
  // content decoding). Never empty.
  virtual Result<Next> onData(std::span<const std::uint8_t> bytes) = 0;
};

// Why an exchange failed, so the shared code can word every platform's failure alike.
enum class Failure {
  resolve,   // host (or proxy) name not resolved
  connect,   // connection refused or unreachable
  tls,       // handshake or certificate refused
  deadline,  // the exchange's deadline passed
  read,      // the response broke off or was malformed
  other,
};

// "GET <url>: <what failed>[: detail]", the same wording whichever transport failed.
Error transportError(Failure kind, const TransportRequest& request, std::string_view detail);

class Transport {
 public:
  virtual ~Transport() = default;
  // Runs one exchange. The sink's errors come back unchanged; the transport's own failures
  // are made with transportError. Success once the body has ended or the sink said stop.
  virtual Status perform(const TransportRequest& request, TransportSink& sink) = 0;
};

std::unique_ptr<Transport> makeTransport();

// "curl" or "winhttp": lets tests expect what only one platform's library does.
std::string_view transportName();

}  // namespace vh::net
