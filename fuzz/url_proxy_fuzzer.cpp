// URL parsing, redirect targets and the proxy choice against arbitrary text. The input is up
// to five texts separated by NUL bytes: a URL, a Location reference, and the values of
// HTTPS_PROXY, HTTP_PROXY and NO_PROXY (an absent one is unset).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "net/proxy.h"
#include "net/url.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool sameUrl(const vh::net::Url& a, const vh::net::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.target == b.target;
}

// A parsed URL is what requests and messages are made of: its text must parse back to itself,
// and hold nothing that could split a request line or a header.
void checkParsed(const vh::net::Url& url) {
  check(url.scheme == "http" || url.scheme == "https");
  check(!url.host.empty() && url.port != 0 && url.target.starts_with('/'));
  std::string text = url.text();
  for (char c : text) check(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
  auto again = vh::net::parseUrl(text);
  check(again && sameUrl(*again, url) && again->text() == text);
}

void checkProxyChoice(const vh::net::Url& url, const std::optional<std::string> values[3]) {
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTPS_PROXY") return values[0];
    if (name == "HTTP_PROXY") return values[1];
    if (name == "NO_PROXY") return values[2];
    return std::nullopt;
  };
  auto chosen = vh::net::chooseProxy(url, env);
  const std::optional<std::string>& value = url.isHttps() ? values[0] : values[1];
  if (!chosen) {
    // Refused only for a value that was set, and never with its password in the message.
    check(value.has_value() && !value->empty());
    std::string shown = vh::net::redactProxyValue(*value);
    check(chosen.error().message().find("=\"" + shown + "\"") != std::string::npos);
    return;
  }
  if (!*chosen) return;
  const vh::net::Proxy& proxy = **chosen;
  check(!vh::net::isLoopback(url.host));
  check(!(values[2] && vh::net::noProxyMatches(*values[2], url)));
  check(!proxy.host.empty() && proxy.port != 0);
  check(proxy.variable == (url.isHttps() ? "HTTPS_PROXY" : "HTTP_PROXY"));
  check(proxy.user.find(':') == std::string::npos);
  check(proxy.password.empty() || !proxy.user.empty());
  // The password never survives redaction when there is one to hide.
  if (!proxy.password.empty()) check(vh::net::redactProxyValue(*value).find(":***@") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = vh::asText({data, size});
  std::optional<std::string> parts[5];
  for (auto& part : parts) {
    if (input.empty()) break;
    const std::size_t end = input.find('\0');
    part = std::string(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  auto url = vh::net::parseUrl(parts[0].value_or(""));
  if (!url) return 0;
  checkParsed(*url);
  checkProxyChoice(*url, parts + 2);
  if (parts[1]) {
    auto target = vh::net::parseUrl(vh::net::resolveReference(url->text(), *parts[1]));
    if (target) {
      checkParsed(*target);
      checkProxyChoice(*target, parts + 2);
    }
  }
  return 0;
}
