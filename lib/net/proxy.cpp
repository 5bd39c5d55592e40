/*
 * Decides whether a request to a URL goes through an HTTP proxy, using environment variables read
 * through an EnvLookup callback. chooseProxy lets loopback hosts bypass the proxy, picks a
 * variable by the URL's scheme, checks the NO_PROXY list, and parses the proxy value last.
 * Addresses are compared as 16 bytes, with IPv4 placed in the ::ffff:0:0/96 range, so one prefix
 * comparison serves both families. The functions keep no shared state; error messages carry the
 * variable name and pass its value through redactProxyValue.
 */
#include "net/proxy.h"

#include <vector>

#include "core/text.h"
#include "net/url.h"
#include "platform/platform.h"

namespace vh::net {
namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal 0..max without sign or leading zeros.
std::optional<unsigned> parseDecimal(std::string_view text, unsigned max) {
  // The five-character limit keeps the sum below 100000, so the unsigned arithmetic cannot
  // overflow before the check against max.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t dot = text.find('.');
    // The first three parts must be followed by a dot and the fourth must not, so both "1.2.3" and
    // "1.2.3.4.5" are rejected.
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    auto part = parseDecimal(text.substr(0, dot), 255);
    if (!part) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*part);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return out;
}

// Hex groups of one side of "::" (and an IPv4 tail when allowed) appended to `out`.
bool parseGroups(std::string_view text, bool ipv4TailAllowed, std::vector<std::uint8_t>& out) {
  // An empty side is valid because "::" may start or end an address, as in "::1" or "fe80::".
  if (text.empty()) return true;
  while (true) {
    std::size_t colon = text.find(':');
    std::string_view group = text.substr(0, colon);
    // Dotted form is tried only once no colon remains, since an IPv4 tail can stand only at the
    // very end. It adds four bytes, the size of two hex groups.
    if (colon == std::string_view::npos && ipv4TailAllowed && group.find('.') != std::string_view::npos) {
      auto v4 = parseIpv4(group);
      if (!v4) return false;
      out.insert(out.end(), v4->begin(), v4->end());
      return true;
    }
    // An empty group means a stray colon, for example the trailing one in "1:2:".
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (char c : group) {
      const int digit = hexDigitValue(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

std::optional<Bytes16> parseIpv6(std::string_view text) {
  std::vector<std::uint8_t> head, tail;
  std::size_t gap = text.find("::");
  // Without "::" the groups must fill exactly 16 bytes. With it, a second "::" is refused
  // (searching from gap + 1 also catches ":::"), and the limit of 14 bytes leaves at least one
  // zero group for the gap to stand for. The head may not hold an IPv4 tail, because more text
  // follows it.
  bool ok = gap == std::string_view::npos
                ? parseGroups(text, true, head) && head.size() == 16
                : text.find("::", gap + 1) == std::string_view::npos && parseGroups(text.substr(0, gap), false, head) &&
                      parseGroups(text.substr(gap + 2), true, tail) && head.size() + tail.size() <= 14;
  if (!ok) return std::nullopt;
  Bytes16 out{};
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return out;
}

bool prefixEqual(const Bytes16& a, const Bytes16& b, unsigned bits) {
  for (unsigned i = 0; i < 16 && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    // A partial byte keeps its high bits: with 4 bits left, 0xFF00 >> 4 is 0xFF0, masked to 0xF0.
    // A prefix of 0 bits skips the loop and matches every address.
    unsigned mask = bits >= 8 ? 0xFF : (0xFF00u >> bits) & 0xFF;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

std::string stripDot(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// One NO_PROXY entry against the URL.
bool entryMatches(std::string_view entry, const Url& url) {
  // Split off ":port": "[v6]:port", "name:port", "a.b.c.d:port"; a bare IPv6 has no port.
  std::string_view port;
  if (entry.starts_with('[')) {
    std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = entry.substr(close + 1);
    std::string_view bits;
    if (after.starts_with('/')) {
      std::size_t colon = after.find(':');
      bits = after.substr(0, colon);
      after = colon == std::string_view::npos ? std::string_view() : after.substr(colon);
    }
    if (!after.empty() && !after.starts_with(':')) return false;
    if (!after.empty()) port = after.substr(1);
    entry = entry.substr(1, close - 1);
    if (!bits.empty()) return false;  // "[v6]/bits" is not a form we accept
  } else if (entry.find(':') == entry.rfind(':') && entry.find(':') != std::string_view::npos) {
    // Exactly one colon means name and port. Two or more mean a bare IPv6 address, which stays
    // whole.
    port = entry.substr(entry.find(':') + 1);
    entry = entry.substr(0, entry.find(':'));
  }
  // An entry without a port, or with nothing after its colon, applies to every port.
  if (!port.empty()) {
    auto p = parseDecimal(port, 65535);
    if (!p || *p != url.port) return false;
  }
  auto host = parseIp(url.host);
  if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    auto net = parseIp(entry.substr(0, slash));
    bool v4 = parseIpv4(entry.substr(0, slash)).has_value();
    auto bits = parseDecimal(entry.substr(slash + 1), v4 ? 32 : 128);
    return net && bits && host && prefixEqual(*host, *net, *bits + (v4 ? 96 : 0));
  }
  // Comparing bytes makes different spellings equal, such as "::1" and "0:0:0:0:0:0:0:1".
  if (auto address = parseIp(entry)) return host && *host == *address;
  // Without this stop, the suffix test below would let the entry "0.1" match the host 10.0.0.1.
  if (host) return false;
  // "*.example.com", ".example.com" and "example.com" all reduce to the same name, so each matches
  // the domain itself as well as its subdomains.
  if (entry.starts_with("*.")) entry.remove_prefix(2);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  std::string name = stripDot(toLowerAscii(entry));
  std::string urlHost = stripDot(url.host);
  if (name.empty()) return false;
  // The character before the suffix must be a dot: "example.com" matches "api.example.com" but not
  // "notexample.com".
  return urlHost == name ||
         (urlHost.size() > name.size() && urlHost.ends_with(name) && urlHost[urlHost.size() - name.size() - 1] == '.');
}

std::optional<std::string> firstSet(const EnvLookup& env, std::string_view upper, std::string_view lowerName,
                                    std::string* which) {
  for (std::string_view name : {upper, lowerName}) {
    // An empty variable counts as unset, so the search goes on to the lowercase name. The
    // uppercase one wins when both have a value.
    if (auto value = env(name); value && !value->empty()) {
      if (which) *which = std::string(name);
      return value;
    }
  }
  return std::nullopt;
}

// Where "user[:password]@" ends in a value without its scheme, npos when there is none. The
// last "@" counts, so that a password holding an unencoded "@" still works.
std::size_t userInfoEnd(std::string_view rest) {
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  return authority.rfind('@');
}

Result<Proxy> parseProxy(std::string_view value, const std::string& variable) {
  auto bad = [&](std::string_view why) {
    // The value may hold a password, so it is redacted before it enters the message.
    return fail("proxy " + variable + "=\"" + redactProxyValue(value) + "\" " + std::string(why));
  };
  std::string_view rest = trim(value);
  if (std::string lower = toLowerAscii(rest.substr(0, 7)); lower == "http://") {
    rest.remove_prefix(7);
  } else if (rest.find("://") != std::string_view::npos) {
    return bad("uses an unsupported scheme: only http:// proxies are supported");
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  Proxy proxy;
  proxy.variable = variable;
  if (std::size_t at = userInfoEnd(rest); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    // The first colon splits the pair, so a password may contain further colons. Splitting comes
    // before decoding, which keeps an encoded "%3A" from acting as the separator.
    std::size_t colon = info.find(':');
    auto user = percentDecode(info.substr(0, colon));
    auto password = percentDecode(colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1));
    if (!user || !password) return bad("has an invalid percent escape in its user name or password");
    if (user->empty()) return bad("has an empty user name");
    // Basic credentials are "user:password": a colon in the user name would move the split.
    if (user->find(':') != std::string::npos) return bad("has a colon in its user name");
    proxy.user = std::move(*user);
    proxy.password = std::move(*password);
    rest.remove_prefix(at + 1);
  }
  // One trailing slash was dropped above, so a slash still present here means a path.
  if (rest.find('/') != std::string_view::npos) return bad("is not of the form host:port");
  std::string_view port;
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos || !parseIpv6(rest.substr(1, close - 1)))
      return bad("has an invalid IPv6 address");
    // The host is stored without brackets; hostPort puts them back when it sees a colon.
    proxy.host = toLowerAscii(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return bad("is not of the form host:port");
    if (!after.empty()) port = after.substr(1);
  } else {
    std::size_t colon = rest.find(':');
    // Without brackets, a second colon makes the split between host and port ambiguous, so IPv6
    // proxies must be written as "[::1]:3128".
    if (colon != rest.rfind(':')) return bad("is not of the form host:port");
    proxy.host = toLowerAscii(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
  }
  if (proxy.host.empty()) return bad("has no host");
  // Port 80 applies when the port is absent or empty, as in "host:".
  proxy.port = 80;
  if (!port.empty()) {
    auto p = parseDecimal(port, 65535);
    if (!p || *p == 0) return bad("has an invalid port");
    proxy.port = static_cast<std::uint16_t>(*p);
  }
  return proxy;
}

}  // namespace

std::string Proxy::hostPort() const {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string redactProxyValue(std::string_view value) {
  std::size_t scheme = value.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t at = userInfoEnd(value.substr(start));
  if (at == std::string_view::npos) return std::string(value);
  // The position in `at` is relative to `start`, so this substring is just the user info.
  std::size_t colon = value.substr(start, at).find(':');
  if (colon == std::string_view::npos) return std::string(value);
  return std::string(value.substr(0, start + colon + 1)) + "***" + std::string(value.substr(start + at));
}

EnvLookup processEnvironment() {
  return [](std::string_view name) { return platform::getEnv(name); };
}

std::optional<Bytes16> parseIp(std::string_view text) {
  if (auto v4 = parseIpv4(text)) {
    Bytes16 out{};
    // Builds the mapped form ::ffff:a.b.c.d, which lets IPv4 and IPv6 spellings of one address
    // compare equal.
    out[10] = out[11] = 0xFF;
    std::copy(v4->begin(), v4->end(), out.begin() + 12);
    return out;
  }
  return parseIpv6(text);
}

bool isLoopback(std::string_view host) {
  std::string name = stripDot(toLowerAscii(host));
  if (name == "localhost") return true;
  auto ip = parseIp(name);
  if (!ip) return false;
  static constexpr Bytes16 v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr Bytes16 v4Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 0};
  return *ip == v6Loopback || prefixEqual(*ip, v4Loopback, 104);
}

bool noProxyMatches(std::string_view noProxy, const Url& url) {
  while (!noProxy.empty()) {
    std::size_t comma = noProxy.find(',');
    std::string_view entry = trim(noProxy.substr(0, comma));
    // Advances before the entry is tested, so an empty item, as in "a,,b", is skipped and the loop
    // still ends.
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entryMatches(entry, url)) return true;
  }
  return false;
}

Result<std::optional<Proxy>> chooseProxy(const Url& url, const EnvLookup& env) {
  // Comes before any variable is read, so a malformed proxy setting cannot break requests to the
  // local machine.
  if (isLoopback(url.host)) return std::nullopt;
  std::string variable;
  // Each scheme has its own pair of variables, with no fallback from one pair to the other.
  auto value = url.isHttps() ? firstSet(env, "HTTPS_PROXY", "https_proxy", &variable)
                             : firstSet(env, "HTTP_PROXY", "http_proxy", &variable);
  if (!value) return std::nullopt;
  // Tested before the proxy value is parsed, so an invalid value causes an error only for URLs
  // that would use the proxy.
  if (auto noProxy = firstSet(env, "NO_PROXY", "no_proxy", nullptr); noProxy && noProxyMatches(*noProxy, url)) {
    return std::nullopt;
  }
  VH_TRY_ASSIGN(proxy, parseProxy(*value, variable));
  return std::optional<Proxy>(std::move(proxy));
}

}  // namespace vh::net
