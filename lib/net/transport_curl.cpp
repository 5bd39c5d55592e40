// The transport on libcurl (Linux). libcurl is asked for as little as possible: no redirect
// following, no content decoding, no proxy of its own choosing, so that the shared client
// decides all of that the same way WinHTTP's transport lets it.

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/text.h"

#include "net/transport.h"

namespace vh::net {
namespace {

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ListPtr = std::unique_ptr<curl_slist, ListFree>;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// State shared with libcurl's callbacks during one perform.
struct Exchange {
  CURL* easy;
  TransportSink& sink;
  Clock::time_point deadline;
  TransportHead head;
  bool headDone = false;
  bool stopped = false;
  bool deadlinePassed = false;  // the progress callback ended the transfer
  std::optional<Error> sinkError;

  // Returns false when the sink ended the exchange.
  bool note(Result<Next> next) {
    if (!next) {
      sinkError = next.error();
      return false;
    }
    if (*next == Next::stop) {
      stopped = true;
      return false;
    }
    return true;
  }
};

int versionNumber(long curlVersion) {
  switch (curlVersion) {
    case CURL_HTTP_VERSION_1_0:
      return 10;
    case CURL_HTTP_VERSION_1_1:
      return 11;
    case CURL_HTTP_VERSION_2_0:
      return 20;
    case CURL_HTTP_VERSION_3:
      return 30;
    default:
      return 0;
  }
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  std::size_t length = size * count;
  std::string_view line = trim(std::string_view(data, length));
  if (ex.headDone) return length;  // trailers after the body
  if (line.starts_with("HTTP/")) {
    ex.head = {};  // a new head; after a 1xx the final one follows
    return length;
  }
  if (line.empty()) {
    long code = 0, version = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length;
    curl_easy_getinfo(ex.easy, CURLINFO_HTTP_VERSION, &version);
    ex.head.status = static_cast<int>(code);
    ex.head.httpVersion = versionNumber(version);
    // libcurl reports -1 unless the head gave a length that frames the body (not chunked).
    curl_off_t bodyLength = -1;
    if (code != 204 && code != 304 &&
        curl_easy_getinfo(ex.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &bodyLength) == CURLE_OK && bodyLength >= 0) {
      ex.head.contentLength = static_cast<std::uint64_t>(bodyLength);
    }
    ex.headDone = true;
    return ex.note(ex.sink.onHead(ex.head)) ? length : 0;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view name = trim(line.substr(0, colon));
  std::string_view value = trim(line.substr(colon + 1));
  if (equalsIgnoringAsciiCase(name, "location")) {
    ex.head.location = std::string(value);
  } else if (equalsIgnoringAsciiCase(name, "content-encoding")) {
    if (!ex.head.contentEncoding.empty()) ex.head.contentEncoding += ", ";
    ex.head.contentEncoding += value;
  } else if (equalsIgnoringAsciiCase(name, "etag")) {
    ex.head.etag = std::string(value);
  } else if (equalsIgnoringAsciiCase(name, "last-modified")) {
    ex.head.lastModified = std::string(value);
  } else if (equalsIgnoringAsciiCase(name, "content-range")) {
    ex.head.contentRange = std::string(value);
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  std::size_t length = size * count;
  if (length == 0) return 0;
  auto bytes = asBytes(std::string_view(data, length));
  return ex.note(ex.sink.onData(bytes)) ? length : 0;
}

// libcurl's own time-out already bounds the transfer; this is the second clock, so that
// nothing libcurl does between its checks (a name lookup, a handshake that dribbles) can
// outlast the deadline by more than the callback's period.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& ex = *static_cast<Exchange*>(user);
  if (Clock::now() < ex.deadline) return 0;
  ex.deadlinePassed = true;
  return 1;
}

Failure classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::resolve;
    case CURLE_COULDNT_CONNECT:
      return Failure::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::deadline;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return Failure::tls;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SEND_ERROR:
      return Failure::read;
    default:
      return Failure::other;
  }
}

class CurlTransport : public Transport {
 public:
  Status perform(const TransportRequest& request, TransportSink& sink) override;

 private:
  std::unique_ptr<CURL, EasyFree> easy_;  // kept between requests for its connection cache
};

Status CurlTransport::perform(const TransportRequest& request, TransportSink& sink) {
  if (!easy_) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    easy_.reset(curl_easy_init());
    if (!easy_) return fail(transportError(Failure::other, request, "cannot start libcurl"));
  }
  CURL* easy = easy_.get();
  using namespace std::chrono;
  long remainingMs =
      static_cast<long>(std::max<std::int64_t>(1, ceil<milliseconds>(request.deadline - Clock::now()).count()));
  std::string url = request.url.text();
  ListPtr headers(curl_slist_append(nullptr, "Accept:"));  // drops libcurl's default
  for (const std::string& line : requestHeaders(request)) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  char errorText[CURL_ERROR_SIZE] = "";
  Exchange ex{easy, sink, request.deadline, {}, false, false, false, std::nullopt};

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, remainingMs);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, remainingMs);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl reads the proxy variables itself unless told exactly what to use.
  std::string proxy = request.proxy ? "http://" + request.proxy->hostPort() : "";
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, request.proxy ? "" : "*");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.proxy && !request.proxy->user.empty()) {
    // Sent with the first request (Basic needs no challenge), on CONNECT and forwarded GETs.
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, request.proxy->user.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, request.proxy->password.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  // On Linux these variables name the system's roots; libcurl has its bundle path built in
  // and would not look at them.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(easy, CURLOPT_CAPATH, dir);

  CURLcode code = curl_easy_perform(easy);
  long osError = 0, connectCode = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  // The handle points at this call's buffers, list and state: forget them, keep the
  // connections for the next request.
  curl_easy_reset(easy);

  if (ex.sinkError) return fail(*ex.sinkError);
  if (ex.stopped) return {};
  if (ex.deadlinePassed) return fail(transportError(Failure::deadline, request, ""));
  // A proxy that refuses the tunnel answers its CONNECT, and libcurl makes that a failure. It
  // is reported as the status it is (407: credentials missing or wrong), as the same refusal
  // of a forwarded request is.
  if (code != CURLE_OK && !ex.headDone && connectCode >= 300) {
    TransportHead head;
    head.status = static_cast<int>(connectCode);
    head.httpVersion = 11;
    VH_TRY(sink.onHead(head));
    return {};
  }
  if (code == CURLE_OK) {
    if (!ex.headDone) return fail(transportError(Failure::read, request, "no response"));
    return {};
  }
  Failure kind = classify(code);
  std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
  if (kind == Failure::connect && osError == ECONNREFUSED) detail = "connection refused";
  if (kind == Failure::deadline || kind == Failure::resolve) detail.clear();
  return fail(transportError(kind, request, detail));
}

}  // namespace

std::unique_ptr<Transport> makeTransport() { return std::make_unique<CurlTransport>(); }

std::string_view transportName() { return "curl"; }

}  // namespace vh::net
