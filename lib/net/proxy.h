#pragma once
// Which proxy, if any, a request goes through, from the environment:
//   https URLs: HTTPS_PROXY, else https_proxy;  http URLs: HTTP_PROXY, else http_proxy
//   (a variable counts when it is set and not empty, so the upper-case one wins when both are)
//   NO_PROXY, else no_proxy: a comma-separated list of
//     "*"                       every host goes direct
//     name or .name             that host and all its sub-domains
//     IPv4 / IPv6 address       that address ("[::1]" or "::1")
//     address/bits              a CIDR range, e.g. 10.0.0.0/8 or fd00::/8
//   each optionally followed by ":port", which then limits the entry to URLs on that port.
//   Entries match only what the URL says: names are never resolved to addresses.
// "localhost" and loopback addresses (127.0.0.0/8, ::1) never go through a proxy.
//
// A proxy value is "host:port" or "http://host:port" (a trailing "/" allowed; port 80 when
// none is given), optionally with "user:password@" before the host (percent-encoded, as in
// URLs), which is sent as Basic proxy credentials. The request to an https URL goes through it
// as a CONNECT tunnel. A proxy value is only ever printed with its password as "***".

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/url.h"

namespace vh::net {

struct Proxy {
  std::string host;  // an IPv6 literal without brackets
  std::uint16_t port = 0;
  std::string variable;  // the variable it came from, for messages
  // Basic credentials, percent-decoded; none when `user` is empty. Never put `password` into a
  // message or log.
  std::string user;
  std::string password;

  std::string hostPort() const;  // "host:port" / "[v6]:port"
};

// Reads one environment variable; nullopt when unset. Swappable so the rules can be tested
// without touching the process environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup processEnvironment();

// The proxy for `url`, nullopt for a direct connection, or an error for a proxy variable
// that cannot be used (the message names the variable).
Result<std::optional<Proxy>> chooseProxy(const Url& url, const EnvLookup& env);

// True when the NO_PROXY list `noProxy` sends `url` direct (the loopback rule not included).
bool noProxyMatches(std::string_view noProxy, const Url& url);

bool isLoopback(std::string_view host);

// A proxy variable's value as it may be printed: the password of "user:password@" is "***".
std::string redactProxyValue(std::string_view value);

// Address literals, strictly: IPv4 as four decimal parts; IPv6 with "::" and a trailing IPv4
// part allowed, no zone. IPv4 comes back as its IPv4-mapped IPv6 form (::ffff:a.b.c.d).
std::optional<std::array<std::uint8_t, 16>> parseIp(std::string_view text);

}  // namespace vh::net
