/*
 * Splits URL text into its five parts, checks an http or https URL for the client's use, and
 * resolves a reference against a base. Both parseUrl and resolveReference start from split, which
 * only cuts the text and never fails, so the refusals come from parseUrl. resolveReference works
 * on text from end to end: it picks parts from base or reference, cleans the path and joins the
 * result again. No state is kept between calls.
 */
#include "net/url.h"

#include <optional>

#include "core/text.h"

namespace vh::net {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The five parts of RFC 3986 appendix B; an absent part differs from an empty one.
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The length of a valid scheme at the start of `text` (followed by ':'), else 0.
std::size_t schemeLength(std::string_view text) {
  // A scheme starts with a letter, so a real one is at least one character long and 0 is free to
  // mean "none".
  if (text.empty() || !isAsciiLetter(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    // Any valid name before a colon counts: "example.com:8080/x" yields the scheme "example.com",
    // which parseUrl then refuses as unsupported.
    if (c == ':') return i;
    if (!isAsciiLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

Parts split(std::string_view text) {
  Parts parts;
  if (std::size_t n = schemeLength(text); n > 0) {
    parts.scheme = std::string(text.substr(0, n));
    text.remove_prefix(n + 1);
  }
  if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (std::size_t q = text.find('?'); q != std::string_view::npos) {
    parts.query = std::string(text.substr(q + 1));
    text = text.substr(0, q);
  }
  if (text.starts_with("//")) {
    std::size_t end = text.find('/', 2);
    if (end == std::string_view::npos) end = text.size();
    parts.authority = std::string(text.substr(2, end - 2));
    text.remove_prefix(end);
  }
  parts.path = std::string(text);
  return parts;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  // For "/a/b/../c", out grows to "/a/b", the ".." step cuts it to "/a" and leaves "/c", and the
  // result is "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Two of the three characters go, so the second slash stays to open the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      std::size_t cut = out.rfind('/');
      // With nothing left to cut, out stays empty, so a ".." above the root is dropped.
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search skips a leading slash; found at 0 it would consume nothing and the loop would
      // never end.
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

std::string recompose(const Parts& p) {
  std::string out;
  if (p.scheme) out += *p.scheme + ":";
  if (p.authority) out += "//" + *p.authority;
  out += p.path;
  if (p.query) out += "?" + *p.query;
  if (p.fragment) out += "#" + *p.fragment;
  return out;
}

// A colon is not accepted, so only a bracketed IPv6 host can contain one; authority() and
// hostPort() rely on that to restore the brackets.
bool hostCharOk(char c) {
  static constexpr std::string_view extra = "-._~%!$&'()*+,;=";
  return isAsciiLetter(c) || isDigit(c) || extra.find(c) != std::string_view::npos;
}

// Path and query as sent: blanks and bytes beyond ASCII percent-encoded.
std::string encodeTarget(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, fail the range test and index
    // hex wrongly. A '%' passes through, so existing escapes are not encoded twice.
    auto b = static_cast<unsigned char>(c);
    if (b == ' ' || b > 0x7E) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Url::authority() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::uint16_t standard = isHttps() ? 443 : 80;
  return port == standard ? h : h + ":" + std::to_string(port);
}

std::string Url::hostPort() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::string Url::text() const { return scheme + "://" + authority() + target; }

Result<Url> parseUrl(std::string_view text) {
  // encodeTarget leaves bytes below 0x20 alone, so this check is what keeps line breaks out of the
  // target.
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return fail("URL contains control characters");
  }
  if (text.empty()) return fail("URL is empty");
  Parts parts = split(text);
  if (!parts.scheme) return fail("URL has no scheme, expected \"https://\" or \"http://\"");
  Url url;
  url.scheme = toLowerAscii(*parts.scheme);
  if (url.scheme != "http" && url.scheme != "https") {
    return fail("unsupported URL scheme \"" + *parts.scheme + "\", expected https or http");
  }
  if (!parts.authority || parts.authority->empty()) return fail("URL has no host");
  std::string_view authority = *parts.authority;
  // Tested before the port is cut off, since "user:pw@host" would otherwise be reported as a bad
  // port, with the password in the message.
  if (authority.find('@') != std::string_view::npos) {
    return fail("user names and passwords in URLs are not supported");
  }
  std::string_view portText;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("URL has an unterminated IPv6 address");
    url.host = toLowerAscii(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return fail("URL has junk after its IPv6 address");
    if (!rest.empty()) portText = rest.substr(1);
    if (url.host.empty() || url.host.find_first_not_of("0123456789abcdef:.") != std::string::npos) {
      return fail("URL has an invalid IPv6 address");
    }
  } else {
    std::size_t colon = authority.rfind(':');
    // Without a colon the position is npos and substr takes the whole authority. "host:" leaves
    // portText empty and gets the default port.
    std::string_view hostText = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    if (hostText.empty()) return fail("URL has no host");
    for (char c : hostText) {
      if (!hostCharOk(c)) return fail("URL host \"" + std::string(hostText) + "\" has invalid characters");
    }
    url.host = toLowerAscii(hostText);
  }
  url.port = url.isHttps() ? 443 : 80;
  if (!portText.empty()) {
    unsigned long port = 0;
    for (char c : portText) {
      // Testing before multiplying keeps the value below 655360, so long digit strings cannot
      // overflow. The last digit is checked after the loop: 65536 gets through here and is refused
      // there.
      if (!isDigit(c) || port > 65535) return fail("URL has an invalid port \"" + std::string(portText) + "\"");
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) return fail("URL has an invalid port \"" + std::string(portText) + "\"");
    url.port = static_cast<std::uint16_t>(port);
  }
  url.target = encodeTarget(parts.path.empty() ? "/" : parts.path);
  if (parts.query) url.target += "?" + encodeTarget(*parts.query);
  return url;
}

std::string resolveReference(std::string_view base, std::string_view reference) {
  Parts b = split(base);
  Parts r = split(reference);
  Parts t;
  if (r.scheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        // An empty reference keeps the base's query, while a bare "?" replaces it with an empty
        // one.
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.starts_with('/')) {
          t.path = removeDotSegments(r.path);
        } else if (b.authority && b.path.empty()) {
          t.path = removeDotSegments("/" + r.path);
        } else {
          std::size_t slash = b.path.rfind('/');
          // The base's last segment is replaced: "/a/b" with "../c" merges to "/a/../c", which is
          // cleaned to "/c".
          std::string merged = slash == std::string::npos ? r.path : b.path.substr(0, slash + 1) + r.path;
          t.path = removeDotSegments(merged);
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  return recompose(t);
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with 2 < 3, while "%4" fails with 2 < 2.
    auto byte = i + 2 < text.size() ? decodeHex(text.substr(i + 1, 2)) : std::nullopt;
    if (!byte) return std::nullopt;
    out += static_cast<char>((*byte)[0]);
    i += 2;
  }
  return out;
}

}  // namespace vh::net
