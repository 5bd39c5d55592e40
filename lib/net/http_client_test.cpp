// The client against real servers: nginx (HTTPS, HTTP/2, gzip, redirects), the scripted fault
// server and tinyproxy, started around this program by tests/servers/run_with_servers.sh,
// which passes their ports in VH_TEST_* variables. The same cases run on both transports.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/transport.h"
#include "tests/support/http_fetch.h"
#include "tests/support/testutil.h"

namespace vh::net {
namespace {

using namespace std::chrono_literals;
using test::fetch;
using test::readText;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());  // "" removes it
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

using EnvValues = std::vector<std::pair<const char*, std::string>>;

// Sets variables for one test and puts the previous values back afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const EnvValues& values) {
    for (const auto& [name, value] : values) {
      saved_.emplace_back(name, env(name));
      setEnv(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) setEnv(name, value);
  }

 private:
  EnvValues saved_;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The same bytes the servers serve (tests/servers/fault_server.py).
std::string gzipSample() {
  std::string text;
  char line[64];
  for (int i = 0; i < 4000; ++i) {
    std::snprintf(line, sizeof line, "line %06d of the gzip sample\n", i);
    text += line;
  }
  return text;
}

// The request head the fault server's /headers sends back: (lower-case name, whole line) of each
// header line.
std::vector<std::pair<std::string, std::string>> echoedHeaders(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    std::string name = line.substr(0, line.find(':'));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    out.emplace_back(name, line);
  }
  return out;
}

std::uint8_t patternByte(std::uint64_t offset) {
  std::uint64_t block = offset >> 20;
  std::uint64_t j = ((offset & 0xFFFFF) + block % 251) & 0xFFFFF;
  return static_cast<std::uint8_t>((j * 131 + (j >> 8)) & 0xFF);
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("VH_TEST_NGINX_PORT").empty()) {
      GTEST_SKIP() << "no test servers: run through tests/servers/run_with_servers.sh (ctest does)";
    }
  }
  static std::string host() { return env("VH_TEST_HOST"); }
  static std::string at(const std::string& scheme, const std::string& name, const char* port, const std::string& path) {
    return scheme + "://" + name + ":" + env(port) + path;
  }
  static std::string nginx(const std::string& path) { return at("https", host(), "VH_TEST_NGINX_PORT", path); }
  static std::string fault(const std::string& path) { return at("https", "localhost", "VH_TEST_FAULT_PORT", path); }
  static std::string plain(const std::string& path) { return at("http", host(), "VH_TEST_PLAIN_PORT", path); }
};

TEST_F(ServerTest, OkDirectAndThroughRedirects) {
  struct Case {
    std::string url;
    std::string body;
    int redirects;
    std::string finalUrl;
  };
  const Case cases[] = {
      {nginx("/static/hello.txt"), "hello from nginx\n", 0, nginx("/static/hello.txt")},
      // absolute, absolute-path and relative-path ("../../static/hello.txt") Location
      {nginx("/r/abs"), "hello from nginx\n", 3, nginx("/static/hello.txt")},
      {nginx("/r/deep/x"), "hello from nginx\n", 1, nginx("/static/hello.txt")},
      // nine: 301, 302, 303, 307, 308 and every form of reference (scheme-relative, query only...)
      {fault("/hops?n=9"), "arrived after hops\n", 9, fault("/hops?n=0")},
      // to another host
      {fault("/redirect-to?url=" + nginx("/static/hello.txt")), "hello from nginx\n", 1, nginx("/static/hello.txt")},
  };
  HttpClient client(10s);
  for (const Case& c : cases) {
    auto response = fetch(client, c.url);
    ASSERT_TRUE(response) << c.url << ": " << response.error().message();
    EXPECT_EQ(response->head.status, 200) << c.url;
    EXPECT_EQ(asText(response->body), c.body) << c.url;
    EXPECT_EQ(response->head.redirects, c.redirects) << c.url;
    EXPECT_EQ(response->head.url, c.finalUrl) << c.url;
  }
}

TEST_F(ServerTest, StatusesAreReportedNotJudged) {
  struct Case {
    std::string url;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {fault("/status?code=204"), 204, ""},
      {fault("/status?code=304"), 304, ""},
      {fault("/not-here"), 404, "not here\n"},
      {nginx("/static/absent.txt"), 404, ""},
      {fault("/no-location"), 302, "moved, but not saying where\n"},  // nothing to follow
  };
  HttpClient client(10s);
  for (const Case& c : cases) {
    auto response = fetch(client, c.url);
    ASSERT_TRUE(response) << c.url << ": " << response.error().message();
    EXPECT_EQ(response->head.status, c.status) << c.url;
    if (!c.body.empty()) {
      EXPECT_EQ(asText(response->body), c.body) << c.url;
    }
  }
}

TEST_F(ServerTest, GzipIsRequestedAndDecoded) {
  std::string pattern;
  for (std::uint64_t i = 0; i < (2u << 20); ++i) pattern += static_cast<char>(patternByte(i));
  struct Case {
    std::string url;
    std::string body;
  };
  const Case cases[] = {
      {nginx("/static/lines.txt"), gzipSample()},
      {nginx("/static/pattern.bin"), pattern},  // application/octet-stream, as archives are served
      {fault("/gzip"), gzipSample()},           // compressed whatever was asked
  };
  HttpClient client(20s);
  for (const Case& c : cases) {
    auto response = fetch(client, c.url);
    ASSERT_TRUE(response) << c.url << ": " << response.error().message();
    EXPECT_EQ(response->head.contentEncoding, "gzip") << c.url;
    EXPECT_TRUE(asText(response->body) == c.body) << c.url << ": decoded body differs";
  }
  auto headers = fetch(client, fault("/headers"));
  ASSERT_TRUE(headers) << headers.error().message();
  // No headers of our own beyond what the exchange needs.
  std::vector<std::string> names;
  for (const auto& [name, line] : echoedHeaders(asText(headers->body))) {
    EXPECT_TRUE(name == "host" || name == "accept-encoding" || name == "connection") << "sent: " << line;
    if (name == "accept-encoding") {
      EXPECT_EQ(line.substr(line.find(':')), ": gzip");
    }
    names.push_back(name);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "accept-encoding"), names.end());
}

// A ranged request, as a resumed download makes it, against nginx serving a static file: the
// validators and the Content-Range reach the caller, If-Range decides between the rest and the
// whole file, and nothing is compressed on the way.
TEST_F(ServerTest, RangesAreAskedForAndReported) {
  std::string pattern;
  for (std::uint64_t i = 0; i < (2u << 20); ++i) pattern += static_cast<char>(patternByte(i));
  const std::string url = nginx("/static/pattern.bin");  // gzip is on for this file
  const std::string size = std::to_string(pattern.size());
  HttpClient client(20s);
  auto first = test::fetchRange(client, url, {1000, ""});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->head.status, 206);
  EXPECT_EQ(first->head.contentRange, "bytes 1000-" + std::to_string(pattern.size() - 1) + "/" + size);
  EXPECT_EQ(first->head.contentEncoding, "");
  EXPECT_EQ(first->head.bodyLength, pattern.size() - 1000);
  EXPECT_TRUE(asText(first->body) == pattern.substr(1000)) << "the rest differs";
  const std::string etag = first->head.etag;
  ASSERT_FALSE(etag.empty());
  EXPECT_FALSE(etag.starts_with("W/")) << etag;
  ASSERT_FALSE(first->head.lastModified.empty());

  struct Case {
    std::uint64_t from;
    std::string ifRange;
    int status;
    std::string body;
    std::optional<std::uint64_t> to = std::nullopt;
  };
  const Case cases[] = {
      {2'000'000, etag, 206, pattern.substr(2'000'000)},
      {2'000'000, etag, 206, pattern.substr(2'000'000, 100), 2'000'099},  // a span in the middle
      {2'000'000, first->head.lastModified, 206, pattern.substr(2'000'000)},
      {2'000'000, "\"another-version\"", 200, pattern},
      {pattern.size(), "", 416, ""},
  };
  for (const Case& c : cases) {
    auto response = test::fetchRange(client, url, {c.from, c.ifRange, c.to});
    ASSERT_TRUE(response) << c.ifRange << ": " << response.error().message();
    EXPECT_EQ(response->head.status, c.status) << c.ifRange;
    EXPECT_EQ(response->head.contentEncoding, "") << c.ifRange;
    if (c.status != 416) {
      EXPECT_TRUE(asText(response->body) == c.body) << c.ifRange << ": body differs";
    }
  }

  // Exactly these headers go out.
  auto echoed = test::fetchRange(client, fault("/headers"), {5, "\"v1\""});
  ASSERT_TRUE(echoed) << echoed.error().message();
  std::vector<std::string> sent;
  for (const auto& [name, line] : echoedHeaders(asText(echoed->body))) {
    if (name == "range" || name == "if-range" || name == "accept-encoding") {
      sent.push_back(name + line.substr(name.size()));
    }
  }
  std::sort(sent.begin(), sent.end());
  const std::vector<std::string> expected{"accept-encoding: identity", "if-range: \"v1\"", "range: bytes=5-"};
  EXPECT_EQ(sent, expected);

  auto refused = test::fetchRange(client, url, {5, "\"v1\"\r\nX-Injected: 1"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "GET " + url + ": unusable If-Range value");
}

// The body's length is known ahead only when the server framed it with Content-Length and
// sent it as it is: a compressed or chunked body ends when it ends.
TEST_F(ServerTest, BodyLengthOnlyWhenDeclaredAndUnencoded) {
  struct Case {
    std::string url;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {fault("/hello"), 28},
      {fault("/drip?bytes=7&ms=1"), 7},
      {nginx("/static/lines.txt"), std::nullopt},  // gzip on the way
      {fault("/gzip"), std::nullopt},
      {fault("/status?code=204"), std::nullopt},
  };
  HttpClient client(20s);
  for (const Case& c : cases) {
    auto response = fetch(client, c.url);
    ASSERT_TRUE(response) << c.url << ": " << response.error().message();
    EXPECT_EQ(response->head.bodyLength, c.length) << c.url;
    if (c.length) {
      EXPECT_EQ(response->body.size(), *c.length) << c.url;
    }
  }
}

TEST_F(ServerTest, FailuresNameWhatAndWhere) {
  struct Case {
    std::string url;
    std::vector<std::string> message;  // parts the error text must hold
    std::chrono::nanoseconds timeout = 10s;
  };
  const std::string untrusted = at("https", host(), "VH_TEST_UNTRUSTED_PORT", "/hello");
  const std::string wrongName = at("https", env("VH_TEST_WRONG_HOST"), "VH_TEST_FAULT_PORT", "/hello");
  const Case cases[] = {
      {fault("/hops?n=10"), {"GET " + fault("/hops?n=10"), "stopped after 9 redirects"}},
      {fault("/loop"), {"GET " + fault("/loop"), "stopped after 9 redirects"}},
      {fault("/redirect-to?url=ftp://x/y"), {"unusable Location \"ftp://x/y\"", "unsupported URL scheme"}},
      {fault("/cut?len=5000"), {"GET " + fault("/cut?len=5000"), "reading the response failed"}},
      {fault("/gzip-corrupt"), {"GET " + fault("/gzip-corrupt"), "corrupt gzip data"}},
      {fault("/gzip-truncated"), {"GET " + fault("/gzip-truncated"), "gzip data ends early"}},
      {fault("/brotli"), {"unsupported Content-Encoding \"br\""}},
      {untrusted, {"GET " + untrusted, "TLS failure"}},
      {wrongName, {"GET " + wrongName, "TLS failure"}},
      {"https://localhost:1/x", {"GET https://localhost:1/x", "cannot connect to localhost:1"}},
      {"https://nosuch.invalid/x", {"GET https://nosuch.invalid/x", "host name nosuch.invalid not resolved"}},
      {"game.zip", {"GET game.zip", "no scheme"}},
      {"ftp://h/x", {"GET ftp://h/x", "unsupported URL scheme"}},
      // The deadline covers the head and every byte of the body, so none of these can stretch
      // it: headers late, then nothing, then a body dripping for five seconds.
      {fault("/slow-head?s=5"), {"GET " + fault("/slow-head?s=5"), "deadline passed (time limit 300ms"}, 300ms},
      {fault("/stall?s=5"), {"GET " + fault("/stall?s=5"), "deadline passed"}, 300ms},
      {fault("/drip?bytes=100&ms=50"), {"GET " + fault("/drip?bytes=100&ms=50"), "deadline passed"}, 300ms},
      {fault("/hops?n=9"), {"deadline passed"}, 1ns},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // WinHTTP under Wine takes a connection closed inside chunked framing for the body's end
  // (the chunk reader treats end of stream as a last chunk), and its API shows nothing else.
  if (transportName() == "curl") {
    all.push_back({fault("/cut-chunked"), {"GET " + fault("/cut-chunked"), "reading the response failed"}});
  }
  for (const Case& c : all) {
    HttpClient client(c.timeout);
    auto start = std::chrono::steady_clock::now();
    auto response = fetch(client, c.url);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response) << c.url;
    for (const std::string& part : c.message) {
      EXPECT_NE(response.error().message().find(part), std::string::npos) << response.error().message();
    }
    // Ended by our limit, not by the server finishing (5 s).
    if (c.timeout < 1s) {
      EXPECT_LT(took, 4s) << c.url;
    }
  }
}

// Nothing a server sends may carry an exchange past its deadline: neither a head dripping in a
// byte every 3 s nor a TLS handshake dribbled the same way, directly or after a redirect.
// WinHTTP's exchange ends by our clock on another thread; under Wine that thread's start and
// the emulator's scheduling need the larger margin.
TEST_F(ServerTest, NoServerStretchesTheDeadline) {
  const std::string headDrip = fault("/head-drip");
  const std::string slowTls = at("https", host(), "VH_TEST_SLOW_TLS_PORT", "/x");
  const std::pair<std::string, std::string> cases[] = {
      // URL asked for, URL the error names
      {headDrip, headDrip},
      {slowTls, slowTls},
      {fault("/redirect-to?url=" + headDrip), headDrip},
  };
  const auto bound = transportName() == "curl" ? 5500ms : 6500ms;
  for (const auto& [url, failing] : cases) {
    HttpClient client(4s);
    auto start = std::chrono::steady_clock::now();
    auto response = fetch(client, url);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().message(),
              "GET " + failing + ": deadline passed (time limit 4s for the whole exchange)");
    EXPECT_LE(took, bound) << url << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms";
  }
}

// A failure that happens before the deadline keeps its own cause, however close it came.
TEST_F(ServerTest, FailureNearTheDeadlineKeepsItsCause) {
  // TLS started once before, elsewhere: under Wine the first handshake alone can take a good
  // part of a second. Not on the same connection: a client may retry a request whose kept-alive
  // connection broke, which would start the wait again.
  HttpClient warmUp(10s);
  ASSERT_TRUE(fetch(warmUp, nginx("/static/hello.txt")));
  HttpClient client(3s);
  const std::string url = fault("/reset?ms=2000");
  auto response = fetch(client, url);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message().find("GET " + url + ": reading the response failed"), std::string::npos)
      << response.error().message();
}

TEST_F(ServerTest, EachRequestHasItsOwnDeadline) {
  HttpClient client(2s);
  ASSERT_TRUE(fetch(client, fault("/hello")));  // connected and kept alive: no set-up below
  for (int i = 0; i < 2; ++i) {                 // 1.2 s each: together beyond the limit
    auto response = fetch(client, fault("/drip?bytes=8&ms=150"));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(asText(response->body), "dddddddd");
  }
}

TEST_F(ServerTest, HandlerDecidesHowMuchIsRead) {
  struct Handler : ResponseHandler {
    std::function<Result<Next>(const ResponseHead&)> head;
    std::function<Result<Next>(std::span<const std::uint8_t>)> body;
    Result<Next> onResponse(const ResponseHead& h) override { return head(h); }
    Result<Next> onBody(std::span<const std::uint8_t> piece) override { return body(piece); }
  };
  HttpClient client(60s);
  const std::string huge = fault("/huge?mib=24");

  // Stop at the status: no body is read.
  int pieces = 0;
  Handler stopAtHead;
  stopAtHead.head = [](const ResponseHead&) -> Result<Next> { return Next::stop; };
  stopAtHead.body = [&](std::span<const std::uint8_t>) -> Result<Next> {
    ++pieces;
    return Next::more;
  };
  auto status = client.get(huge, stopAtHead);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(pieces, 0);

  // The caller's own errors come back unchanged.
  Handler diskFull;
  diskFull.head = [](const ResponseHead&) -> Result<Next> { return Next::more; };
  diskFull.body = [](std::span<const std::uint8_t>) -> Result<Next> { return fail("write update.zip: disk full"); };
  auto failed = client.get(huge, diskFull);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "write update.zip: disk full");

  // The whole body, in bounded pieces, every byte in place.
  std::uint64_t received = 0;
  std::size_t largest = 0;
  bool intact = true;
  Handler all;
  all.head = [](const ResponseHead& h) -> Result<Next> { return h.status == 200 ? Next::more : Next::stop; };
  all.body = [&](std::span<const std::uint8_t> piece) -> Result<Next> {
    largest = std::max(largest, piece.size());
    for (std::uint8_t b : piece) intact = intact && b == patternByte(received++);
    return Next::more;
  };
  status = client.get(huge, all);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(received, 24u << 20);
  EXPECT_TRUE(intact);
  EXPECT_LE(largest, HttpClient::pieceSize);

  auto cut = fetch(client, huge, 1000000);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->body.size(), 1000000u);
  EXPECT_TRUE(cut->truncated);
  // Cut inside a gzip body: not mistaken for a gzip stream that ends early.
  auto cutGzip = fetch(client, nginx("/static/lines.txt"), 1000);
  ASSERT_TRUE(cutGzip) << cutGzip.error().message();
  EXPECT_EQ(asText(cutGzip->body), gzipSample().substr(0, 1000));
  EXPECT_TRUE(cutGzip->truncated);
  auto exact = fetch(client, nginx("/static/hello.txt"), 17);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(asText(exact->body), "hello from nginx\n");
  EXPECT_FALSE(exact->truncated);
}

TEST_F(ServerTest, ProxyFromEnvironment) {
  const std::string proxy = "http://127.0.0.1:" + env("VH_TEST_PROXY_PORT");
  const std::string log = env("VH_TEST_PROXY_LOG");
  const std::string tunnel = "CONNECT " + host() + ":" + env("VH_TEST_NGINX_PORT");
  const std::string forward = "GET " + plain("/hello");
  struct Case {
    const char* name;
    EnvValues env;
    std::string url;
    std::string logged;  // what tinyproxy logs when the request goes through it
    bool proxied;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy}}, nginx("/static/hello.txt"), tunnel, true},
      {"https_proxy", {{"https_proxy", proxy}}, nginx("/static/hello.txt"), tunnel, true},
      {"NO_PROXY",
       {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "example.org, " + host()}},
       nginx("/static/hello.txt"),
       tunnel,
       false},
      {"NO_PROXY domain",
       {{"HTTPS_PROXY", proxy}, {"no_proxy", ".vanterholme.test"}},
       nginx("/static/hello.txt"),
       tunnel,
       false},
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy}}, plain("/hello"), forward, true},
      {"HTTP_PROXY not for https", {{"HTTP_PROXY", proxy}}, nginx("/static/hello.txt"), tunnel, false},
      {"loopback", {{"HTTPS_PROXY", proxy}}, fault("/hello"), "CONNECT localhost", false},
  };
  for (const Case& c : cases) {
    HttpClient client(10s);  // a new one each time: a kept-alive tunnel would hide the next CONNECT
    ScopedEnv scoped(c.env);
    std::size_t before = count(readText(log), c.logged);
    auto response = fetch(client, c.url);
    ASSERT_TRUE(response) << c.name << ": " << response.error().message();
    EXPECT_EQ(response->head.status, 200) << c.name;
    // tinyproxy logs a request as it reads it, before it answers; waited for all the same. A
    // request that went around it never reached it, so there is nothing to wait for then.
    if (c.proxied) {
      EXPECT_TRUE(test::waitFor([&] { return count(readText(log), c.logged) > before; })) << c.name << ": not logged";
    }
    EXPECT_EQ(count(readText(log), c.logged), before + (c.proxied ? 1 : 0)) << c.name;
  }
  ScopedEnv dead(EnvValues{{"HTTPS_PROXY", "127.0.0.1:1"}});
  HttpClient client(10s);
  auto refused = fetch(client, nginx("/static/hello.txt"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("cannot connect to proxy 127.0.0.1:1 (from HTTPS_PROXY)"), std::string::npos)
      << refused.error().message();
}

// Basic credentials from "user:password@" in the proxy variable, percent-decoded, on a tunnel
// and on a forwarded request. A proxy's refusal is a status like any other, reported as it came
// (tinyproxy answers 407 when none are sent and 401 when they are wrong).
TEST_F(ServerTest, ProxyCredentials) {
  const std::string user = env("VH_TEST_AUTH_PROXY_USER");
  const std::string password = env("VH_TEST_AUTH_PROXY_PASSWORD");
  const std::string address = "127.0.0.1:" + env("VH_TEST_AUTH_PROXY_PORT");
  std::string encoded;  // every "-" as %2D: proves the decoding
  for (char c : password) encoded += c == '-' ? std::string("%2D") : std::string(1, c);
  const std::string right = "http://" + user + ":" + encoded + "@" + address;
  const std::string wrong = "http://" + user + ":wrong@" + address;
  const std::string none = "http://" + address;
  struct Case {
    const char* variable;
    std::string proxy;
    std::string url;
    int status;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", right, nginx("/static/hello.txt"), 200},
      {"HTTPS_PROXY", wrong, nginx("/static/hello.txt"), 401},
      {"HTTPS_PROXY", none, nginx("/static/hello.txt"), 407},
      {"HTTP_PROXY", right, plain("/hello"), 200},
      {"HTTP_PROXY", wrong, plain("/hello"), 401},
      {"HTTP_PROXY", none, plain("/hello"), 407},
  };
  const std::string log = env("VH_TEST_AUTH_PROXY_LOG");
  for (const Case& c : cases) {
    HttpClient client(10s);
    ScopedEnv scoped(EnvValues{{c.variable, c.proxy}});
    auto response = fetch(client, c.url);
    // Wine's WinHTTP sends proxy credentials only in answer to a challenge, never on the
    // CONNECT of a tunnel, and reads that CONNECT's refusal as the start of a TLS handshake.
    if (transportName() == "winhttp" && c.url.starts_with("https:")) {
      ASSERT_FALSE(response) << c.variable << "=" << c.proxy;
      EXPECT_NE(response.error().message().find("TLS failure"), std::string::npos) << response.error().message();
      continue;
    }
    ASSERT_TRUE(response) << c.variable << "=" << c.proxy << ": " << response.error().message();
    EXPECT_EQ(response->head.status, c.status) << c.variable << "=" << c.proxy;
  }
  EXPECT_EQ(readText(log).find(password), std::string::npos);
}

// The protocol is judged from what the client saw; nginx's log line, written after the
// response has gone out, confirms that the server spoke the same, once it is there.
TEST_F(ServerTest, Http2WhereTheLibraryOffersIt) {
  HttpClient client(10s);
  auto response = fetch(client, nginx("/static/hello.txt?protocol-check"));
  ASSERT_TRUE(response) << response.error().message();
  // WinHTTP under Wine stays on HTTP/1.1; libcurl must take the HTTP/2 that nginx offers.
  const int seen = response->head.httpVersion;
  ASSERT_TRUE(seen == 20 || seen == 11) << seen;
  if (transportName() == "curl") {
    EXPECT_EQ(seen, 20);
  }
  const std::string request = "/static/hello.txt?protocol-check ";
  std::string line;
  ASSERT_TRUE(test::waitFor([&] {
    const std::string logged = readText(env("VH_TEST_NGINX_LOG"));
    const std::size_t at = logged.find(request), end = logged.find('\n', at);
    if (at == std::string::npos || end == std::string::npos) return false;
    line = logged.substr(at, end - at);
    return true;
  })) << "nginx did not log the request within "
      << test::waitBound.count() << " ms";
  EXPECT_TRUE(line.starts_with(request + "200 " + (seen == 20 ? "HTTP/2.0 " : "HTTP/1.1 "))) << line;
}

TEST_F(ServerTest, SslCertFileNamesTheRoots) {
  if (transportName() != "curl") GTEST_SKIP() << "SSL_CERT_FILE is how Linux names its roots; Windows has its store";
  ScopedEnv roots(EnvValues{{"SSL_CERT_FILE", env("VH_TEST_CERT_DIR") + "/other-ca.pem"}});
  HttpClient client(10s);
  auto trusted = fetch(client, at("https", host(), "VH_TEST_UNTRUSTED_PORT", "/hello"));
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->head.status, 200);
  auto refused = fetch(client, fault("/hello"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("TLS failure"), std::string::npos) << refused.error().message();
}

}  // namespace
}  // namespace vh::net
