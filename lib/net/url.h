#pragma once
// URLs as the HTTP client needs them: absolute http/https URLs split into the parts a request
// is made of, and RFC 3986 reference resolution for redirect targets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vh::net {

struct Url {
  std::string scheme;      // "http" or "https", lower case
  std::string host;        // lower case; an IPv6 literal without its brackets
  std::uint16_t port = 0;  // the explicit port, else the scheme's default
  std::string target;      // path (at least "/") and "?query" when there is one; never a fragment

  bool isHttps() const { return scheme == "https"; }
  // "host" or "[v6]", with ":port" only when it is not the scheme's default.
  std::string authority() const;
  // "host:port" or "[v6]:port", always with the port.
  std::string hostPort() const;
  // scheme://authority/target: the form requests are made with and errors name.
  std::string text() const;
};

// Parses an absolute http or https URL. Refuses with a clear message: a text without a scheme
// ("game.zip"), another scheme, no host, a bad port, user information, control characters or
// blanks. Spaces and bytes above 0x7E in the path and query are percent-encoded, as browsers
// do for hand-written Location headers; the fragment is dropped, since it is never sent.
Result<Url> parseUrl(std::string_view text);

// RFC 3986 section 5.2: the target of `reference` seen from the absolute URL `base`, as text
// (purely textual; the result is parsed by the caller).
std::string resolveReference(std::string_view base, std::string_view reference);

// "%XX" escapes decoded; nullopt for a "%" not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace vh::net
