// The transport on WinHTTP (Windows), synchronous. WinHTTP is kept from doing what the shared
// client does itself: redirects are switched off, decompression is never asked for (it is
// unsupported under Wine anyway), and the proxy is exactly the one chosen for this URL.
//
// The deadline: WinHTTP's time-outs are per operation, and under Wine they restart on every
// byte received, so a server that drips its head or its handshake one byte at a time would
// hold a blocking call open for as long as it likes; nor does closing a handle from another
// thread reliably wake a call that waits in a receive there. So each exchange runs its
// blocking calls on a thread of its own, one step at a time as the caller asks, and the caller
// waits for each step by our clock. At the deadline the caller returns and leaves the thread
// behind: the thread owns every handle and buffer it touches (shared with the caller only
// through Exchange below), never calls the caller's sink, and closes its handles and ends by
// itself once its call returns. WinHTTP's own time-outs are still set to what is left, so a
// server that goes quiet ends that thread near the deadline too.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/format.h"
#include "net/transport.h"
#include "platform/platform.h"

namespace vh::net {
namespace {

struct InternetTraits {
  using Native = HINTERNET;
  static HINTERNET invalid() { return nullptr; }
  static void close(HINTERNET handle) { WinHttpCloseHandle(handle); }
};
using Internet = platform::UniqueHandle<InternetTraits>;

int remainingMs(const TransportRequest& request) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(request.deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
}

// A response header as text, or "" when absent.
std::string header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return platform::fromWide(value);
}

// Why the certificate was refused, from WINHTTP_CALLBACK_STATUS_SECURE_FAILURE.
std::string secureFailureText(DWORD flags) {
  std::string out;
  auto add = [&](DWORD flag, const char* text) {
    if (!(flags & flag)) return;
    if (!out.empty()) out += ", ";
    out += text;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate not issued by a trusted authority");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate is for another host name");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation check failed");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "certificate invalid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "secure channel error");
  return out;
}

std::string secureErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "certificate expired or not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "certificate is for another host name";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "certificate not issued by a trusted authority";
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "revocation check failed";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "certificate revoked";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "certificate invalid";
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return "certificate not meant for servers";
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
      return "the proxy's certificate was refused";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "secure channel error: handshake or certificate refused";
    default:
      return "certificate refused";
  }
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context && info && length >= sizeof(DWORD)) {
    *reinterpret_cast<DWORD*>(context) = *static_cast<DWORD*>(info);
  }
}

struct Classified {
  Failure kind;
  std::string detail;
};

// How a code is named beside its words. WinHTTP's own lie in 12000..12199; a failure of the
// security layer below it comes up as an HRESULT such as 0x80090318, which reads only in hex.
std::string codeName(DWORD code) {
  if (code >= 0x80000000u) return strprintf("error 0x%08lX", static_cast<unsigned long>(code));
  if (code >= WINHTTP_ERROR_BASE && code < WINHTTP_ERROR_BASE + 200) return "WinHTTP error " + std::to_string(code);
  return "Windows error " + std::to_string(code);
}

Classified classify(DWORD code, DWORD secureFlags) {
  std::string number = codeName(code);
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return {Failure::resolve, ""};
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return {Failure::connect, "connection refused or unreachable (" + number + ")"};
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine reports when a receive time-out runs out
      return {Failure::deadline, ""};
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY: {
      // The callback's flags say most; without them (Wine gives none) the code says what it can.
      std::string why = secureFailureText(secureFlags);
      if (why.empty()) why = secureErrorText(code);
      return {Failure::tls, why + " (" + number + ")"};
    }
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:  // what Wine reports for a reset in the middle of a response
    case WSAECONNABORTED:
      return {Failure::read, "connection reset (" + number + ")"};
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return {Failure::read, "invalid server response (" + number + ")"};
    default: {
      // WinHTTP's table first (Windows has one; Wine 8's winhttp.dll has none), then the
      // system's; the number stays beside the words, for a search or a support request.
      std::string words = platform::moduleErrorText(L"winhttp.dll", code);
      return {Failure::other, words.empty() ? number : words + " (" + number + ")"};
    }
  }
}

// Only a time-out is the deadline's doing: any other failure, however close to the deadline it
// came, is reported for what it was.
Error failure(const TransportRequest& request, DWORD code, DWORD secureFlags) {
  Classified c = classify(code, secureFlags);
  return transportError(c.kind, request, c.detail);
}

struct Handles {
  Internet session, connection, request;
};

// Session, connection and request for one exchange, set up so that WinHTTP does none of
// what the shared client does. `secureFlags` receives the reason of a certificate refusal.
Result<Handles> openRequest(const TransportRequest& request, DWORD* secureFlags) {
  Handles out;
  // A session per exchange, because the proxy is chosen per URL. No user agent: we send
  // no header of our own that the exchange does not need.
  std::wstring proxyName = request.proxy ? platform::toWide(request.proxy->hostPort()) : L"";
  out.session.reset(
      request.proxy
          ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyName.c_str(), WINHTTP_NO_PROXY_BYPASS, 0)
          : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!out.session) return fail(failure(request, GetLastError(), 0));
  // HTTP/2 where offered; a WinHTTP that refuses the option (Wine) stays on HTTP/1.1.
  DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
  WinHttpSetOption(out.session.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);

  out.connection.reset(
      WinHttpConnect(out.session.get(), platform::toWide(request.url.host).c_str(), request.url.port, 0));
  if (!out.connection) return fail(failure(request, GetLastError(), 0));
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (request.url.isHttps() ? WINHTTP_FLAG_SECURE : 0);
  out.request.reset(WinHttpOpenRequest(out.connection.get(), L"GET", platform::toWide(request.url.target).c_str(),
                                       nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!out.request) return fail(failure(request, GetLastError(), 0));
  HINTERNET h = out.request.get();
  // Wine pools connections through a proxy by the proxy's address alone, so a kept-alive
  // tunnel to one server would carry the next request for another: no keep-alive there.
  DWORD disable =
      WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | (request.proxy ? WINHTTP_DISABLE_KEEP_ALIVE : 0);
  WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  WinHttpSetOption(h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(secureFlags);
  WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(h, onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  if (request.proxy && !request.proxy->user.empty()) {
    // Set before sending, so that a proxy's 407 is answered without a round trip through us.
    // Wine's WinHTTP answers it on a forwarded request only: it never sends credentials on the
    // CONNECT of a tunnel, and takes that CONNECT's refusal for a failed TLS handshake.
    std::wstring user = platform::toWide(request.proxy->user);
    std::wstring password = platform::toWide(request.proxy->password);
    if (!WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(), password.c_str(),
                               nullptr)) {
      return fail(failure(request, GetLastError(), 0));
    }
  }
  return out;
}

// What the response head says, read after WinHttpReceiveResponse. `expected` gets the
// Content-Length when the body must have exactly that many bytes.
TransportHead readHead(HINTERNET h, std::optional<unsigned long long>& expected) {
  TransportHead head;
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status,
                      &size, WINHTTP_NO_HEADER_INDEX);
  head.status = static_cast<int>(status);
  DWORD used = 0;
  size = sizeof used;
  bool http2 =
      WinHttpQueryOption(h, WINHTTP_OPTION_HTTP_PROTOCOL_USED, &used, &size) && (used & WINHTTP_PROTOCOL_FLAG_HTTP2);
  head.httpVersion = http2 ? 20 : header(h, WINHTTP_QUERY_VERSION) == "HTTP/1.0" ? 10 : 11;
  head.location = header(h, WINHTTP_QUERY_LOCATION);
  head.contentEncoding = header(h, WINHTTP_QUERY_CONTENT_ENCODING);
  head.etag = header(h, WINHTTP_QUERY_ETAG);
  head.lastModified = header(h, WINHTTP_QUERY_LAST_MODIFIED);
  head.contentRange = header(h, WINHTTP_QUERY_CONTENT_RANGE);
  // WinHTTP may report a body cut short as a plain end, so the length is checked by us.
  // 204 and 304 have no body whatever Content-Length says.
  std::string length = header(h, WINHTTP_QUERY_CONTENT_LENGTH);
  bool chunked = !header(h, WINHTTP_QUERY_TRANSFER_ENCODING).empty();
  if (!length.empty() && !chunked && status != 204 && status != 304) {
    expected = std::strtoull(length.c_str(), nullptr, 10);
    head.contentLength = expected;
  }
  return head;
}

// One exchange, shared by the caller and the thread that makes the blocking calls. The caller
// asks for a step (the head, then each piece of the body) and waits for its outcome; the thread
// makes that step and waits for the next request, or for the caller to leave.
struct Exchange {
  enum class Outcome { none, head, data, end, failed };

  explicit Exchange(const TransportRequest& r) : request(r), buffer(HttpClient::pieceSize) {}

  const TransportRequest request;  // a copy: the caller's may be gone when the thread ends
  DWORD secureFlags = 0;           // written by WinHTTP's callback, read on the thread
  std::mutex mutex;
  std::condition_variable changed;
  // Under `mutex`:
  bool stepWanted = false;          // the caller asks for the next piece of the body
  bool left = false;                // the caller returned: make no further step
  Outcome outcome = Outcome::none;  // of the step just made; none while it runs
  TransportHead head;
  DWORD read = 0;  // bytes of `buffer` that hold the piece
  std::optional<Error> error;
  // The thread writes it during a step; the caller reads it between steps.
  std::vector<std::uint8_t> buffer;

  void publish(Outcome o) {
    std::lock_guard lock(mutex);
    outcome = o;
    changed.notify_all();
  }
  void publishError(Error e) {
    std::lock_guard lock(mutex);
    error = std::move(e);
    outcome = Outcome::failed;
    changed.notify_all();
  }
  // On the thread: waits until the caller wants another step; false when it has left.
  bool awaitStep() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stepWanted || left; });
    stepWanted = false;
    return !left;
  }
};

// The thread's side: every blocking WinHTTP call of the exchange.
void runExchange(const std::shared_ptr<Exchange>& ex) {
  const TransportRequest& request = ex->request;
  auto handles = openRequest(request, &ex->secureFlags);
  if (!handles) return ex->publishError(handles.error());
  HINTERNET h = handles->request.get();

  // Wine reads the response head inside WinHttpSendRequest, under the receive-response
  // time-out, so that one must be set before sending too.
  int left = remainingMs(request);
  WinHttpSetTimeouts(h, left, left, left, left);
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof left);
  std::string lines;
  for (const std::string& line : requestHeaders(request)) lines += (lines.empty() ? "" : "\r\n") + line;
  std::wstring headers = platform::toWide(lines);
  if (!WinHttpSendRequest(h, headers.c_str(), static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return ex->publishError(failure(request, GetLastError(), ex->secureFlags));
  }
  left = remainingMs(request);
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof left);
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
  if (!WinHttpReceiveResponse(h, nullptr)) return ex->publishError(failure(request, GetLastError(), ex->secureFlags));

  std::optional<unsigned long long> expected;
  {
    TransportHead head = readHead(h, expected);
    std::lock_guard lock(ex->mutex);
    ex->head = std::move(head);
    ex->outcome = Exchange::Outcome::head;
    ex->changed.notify_all();
  }
  unsigned long long received = 0;
  while (ex->awaitStep()) {
    // QueryDataAvailable waits for the next bytes; ReadData then takes them without waiting.
    left = remainingMs(request);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
    DWORD available = 0, read = 0;
    if (!WinHttpQueryDataAvailable(h, &available)) {
      return ex->publishError(failure(request, GetLastError(), ex->secureFlags));
    }
    if (available > 0) {
      DWORD want = std::min<DWORD>(available, static_cast<DWORD>(ex->buffer.size()));
      if (!WinHttpReadData(h, ex->buffer.data(), want, &read)) {
        return ex->publishError(failure(request, GetLastError(), ex->secureFlags));
      }
    }
    if (read == 0) {
      if (expected && received != *expected) {
        return ex->publishError(transportError(
            Failure::read, request,
            "connection closed after " + std::to_string(received) + " of " + std::to_string(*expected) + " bytes"));
      }
      return ex->publish(Exchange::Outcome::end);
    }
    received += read;
    std::lock_guard lock(ex->mutex);
    ex->read = read;
    ex->outcome = Exchange::Outcome::data;
    ex->changed.notify_all();
  }
}

class WinHttpTransport : public Transport {
 public:
  Status perform(const TransportRequest& request, TransportSink& sink) override;
};

Status WinHttpTransport::perform(const TransportRequest& request, TransportSink& sink) {
  auto ex = std::make_shared<Exchange>(request);
  try {
    std::thread([ex] { runExchange(ex); }).detach();
  } catch (const std::system_error& e) {
    return fail(transportError(Failure::other, request, std::string("cannot start a thread: ") + e.what()));
  }
  // Whatever way the caller leaves, the thread makes no further step and ends by itself.
  struct Leave {
    Exchange& ex;
    ~Leave() {
      std::lock_guard lock(ex.mutex);
      ex.left = true;
      ex.changed.notify_all();
    }
  } leave{*ex};

  // The outcome of the step under way, or nullopt when the deadline came first.
  auto await = [&]() -> std::optional<Exchange::Outcome> {
    std::unique_lock lock(ex->mutex);
    if (!ex->changed.wait_until(lock, request.deadline, [&] { return ex->outcome != Exchange::Outcome::none; })) {
      return std::nullopt;
    }
    return std::exchange(ex->outcome, Exchange::Outcome::none);
  };
  auto deadlinePassed = [&] { return fail(transportError(Failure::deadline, request, "")); };

  auto outcome = await();
  if (!outcome) return deadlinePassed();
  if (*outcome == Exchange::Outcome::failed) return fail(*ex->error);
  VH_TRY_ASSIGN(afterHead, sink.onHead(ex->head));
  if (afterHead == Next::stop) return {};
  while (true) {
    {
      std::lock_guard lock(ex->mutex);
      ex->stepWanted = true;
      ex->changed.notify_all();
    }
    outcome = await();
    if (!outcome) return deadlinePassed();
    if (*outcome == Exchange::Outcome::failed) return fail(*ex->error);
    if (*outcome == Exchange::Outcome::end) return {};
    VH_TRY_ASSIGN(next, sink.onData(std::span<const std::uint8_t>(ex->buffer.data(), ex->read)));
    if (next == Next::stop) return {};
  }
}

}  // namespace

std::unique_ptr<Transport> makeTransport() { return std::make_unique<WinHttpTransport>(); }

std::string_view transportName() { return "winhttp"; }

}  // namespace vh::net
