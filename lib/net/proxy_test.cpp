#include "net/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace vh::net {
namespace {

Url url(const char* text) {
  auto parsed = parseUrl(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Url{};
}

TEST(NoProxy, Matching) {
  struct Case {
    const char* noProxy;
    const char* url;
    bool direct;
  };
  const Case cases[] = {
      {"", "https://updates.example.com/", false},
      {"*", "https://updates.example.com/", true},
      {" * ", "https://updates.example.com/", true},
      {"other.org, *", "https://updates.example.com/", true},
      // A name covers itself and its sub-domains, with or without a leading dot, any case.
      {"example.com", "https://example.com/", true},
      {"example.com", "https://updates.example.com/", true},
      {"example.com", "https://a.b.example.com/", true},
      {".example.com", "https://example.com/", true},
      {".example.com", "https://updates.example.com/", true},
      {"EXAMPLE.com", "https://Updates.Example.COM/", true},
      {"example.com.", "https://updates.example.com/", true},
      {"example.com", "https://updates.example.com./", true},
      {"example.com", "https://badexample.com/", false},
      {"example.com", "https://example.com.evil.org/", false},
      {"updates.example.com", "https://example.com/", false},
      {"a.com,b.com , c.com", "https://x.c.com/", true},
      {"a.com,,b.com", "https://b.com/", true},
      // Ports limit an entry to that port (443 when the URL names none).
      {"example.com:443", "https://updates.example.com/", true},
      {"example.com:8443", "https://updates.example.com/", false},
      {"example.com:8443", "https://updates.example.com:8443/", true},
      {"example.com:80", "http://example.com/", true},
      // Addresses match addresses; names are never resolved.
      {"10.1.2.3", "https://10.1.2.3/", true},
      {"10.1.2.3", "https://10.1.2.4/", false},
      {"10.1.2.3:8443", "https://10.1.2.3:8443/", true},
      {"10.1.2.3:8443", "https://10.1.2.3/", false},
      {"10.0.0.0/8", "https://10.200.3.4/", true},
      {"10.0.0.0/8", "https://11.0.0.1/", false},
      {"192.168.1.0/25", "https://192.168.1.127/", true},
      {"192.168.1.0/25", "https://192.168.1.128/", false},
      {"0.0.0.0/0", "https://8.8.8.8/", true},
      {"10.0.0.0/8", "https://ten.example.com/", false},
      {"fd00::/8", "https://[fd12::1]/", true},
      {"fd00::/8", "https://[fe80::1]/", false},
      {"2001:db8::1", "https://[2001:db8:0:0::1]/", true},
      {"[2001:db8::1]", "https://[2001:db8::1]/", true},
      {"[2001:db8::1]:8443", "https://[2001:db8::1]:8443/", true},
      {"[2001:db8::1]:8443", "https://[2001:db8::1]/", false},
      {"::ffff:10.0.0.1", "https://10.0.0.1/", true},
      // Junk entries match nothing and do not stop the rest of the list.
      {"10.0.0.0/99,[::1", "https://10.0.0.1/", false},
      {"10.0.0.0/99, example.com", "https://example.com/", true},
      {".", "https://example.com/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(noProxyMatches(c.noProxy, url(c.url)), c.direct) << "NO_PROXY=\"" << c.noProxy << "\" " << c.url;
  }
}

TEST(Loopback, NamesAndAddresses) {
  for (const char* host :
       {"localhost", "LOCALHOST", "localhost.", "127.0.0.1", "127.1.2.3", "::1", "0:0::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(isLoopback(host)) << host;
  }
  for (const char* host : {"localhost.example.com", "128.0.0.1", "::2", "10.0.0.1", "mylocalhost"}) {
    EXPECT_FALSE(isLoopback(host)) << host;
  }
}

TEST(ParseIp, StrictForms) {
  for (const char* text : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "::", "::1", "1::", "1:2:3:4:5:6:7:8",
                           "1:2:3:4:5:6:1.2.3.4", "::1.2.3.4"}) {
    EXPECT_TRUE(parseIp(text)) << text;
  }
  for (const char* text : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.", "1:2:3:4:5:6:7:8:9", "1::2::3",
                           ":::", "12345::", "g::1", "1:2:3:4:5:6:7::8:9", "fe80::1%eth0", ""}) {
    EXPECT_FALSE(parseIp(text)) << text;
  }
}

struct ChoiceCase {
  std::map<std::string, std::string> env;
  const char* url;
  const char* proxy;  // "host:port", "" for direct, or "!" + part of the error text
};

TEST(ChooseProxy, FromEnvironment) {
  const ChoiceCase cases[] = {
      {{}, "https://u.example.com/", ""},
      {{{"HTTPS_PROXY", "proxy.corp:3128"}}, "https://u.example.com/", "proxy.corp:3128"},
      {{{"https_proxy", "http://proxy.corp:3128/"}}, "https://u.example.com/", "proxy.corp:3128"},
      {{{"HTTPS_PROXY", "HTTP://Proxy.Corp:3128"}}, "https://u.example.com/", "proxy.corp:3128"},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "https://u.example.com/", "upper:1"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}}, "https://u.example.com/", "lower:2"},
      {{{"HTTPS_PROXY", "proxy.corp"}}, "https://u.example.com/", "proxy.corp:80"},
      {{{"HTTPS_PROXY", "[fd00::1]:3128"}}, "https://u.example.com/", "[fd00::1]:3128"},
      // Each scheme has its own variable.
      {{{"HTTP_PROXY", "plain:8080"}}, "https://u.example.com/", ""},
      {{{"HTTP_PROXY", "plain:8080"}}, "http://u.example.com/", "plain:8080"},
      {{{"http_proxy", "plain:8080"}}, "http://u.example.com/", "plain:8080"},
      {{{"HTTPS_PROXY", "secure:3128"}}, "http://u.example.com/", ""},
      // NO_PROXY, upper case first, and the loopback rule that nothing overrides.
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "https://u.example.com/", ""},
      {{{"HTTPS_PROXY", "p:1"}, {"no_proxy", "example.com"}}, "https://u.example.com/", ""},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "other.org"}, {"no_proxy", "example.com"}},
       "https://u.example.com/",
       "p:1"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, "https://u.example.com/", ""},
      {{{"HTTPS_PROXY", "p:1"}}, "https://localhost:8443/", ""},
      {{{"HTTPS_PROXY", "p:1"}}, "https://127.0.0.1/", ""},
      {{{"HTTPS_PROXY", "p:1"}}, "https://[::1]/", ""},
      // Values we cannot use are refused, naming the variable, rather than silently ignored.
      {{{"HTTPS_PROXY", "socks5://p:1080"}},
       "https://u.example.com/",
       "!HTTPS_PROXY=\"socks5://p:1080\" uses an unsupported scheme"},
      {{{"https_proxy", "https://p:443"}}, "https://u.example.com/", "!https_proxy"},
      {{{"HTTPS_PROXY", "http://user:pw@p:1"}}, "https://u.example.com/", "p:1"},
      {{{"HTTPS_PROXY", "p:0"}}, "https://u.example.com/", "!invalid port"},
      {{{"HTTPS_PROXY", "p:x"}}, "https://u.example.com/", "!invalid port"},
      {{{"HTTPS_PROXY", ":3128"}}, "https://u.example.com/", "!no host"},
      {{{"HTTPS_PROXY", "p:1/path"}}, "https://u.example.com/", "!host:port"},
      {{{"HTTPS_PROXY", "a:b:c"}}, "https://u.example.com/", "!host:port"},
  };
  for (const ChoiceCase& c : cases) {
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto chosen = chooseProxy(url(c.url), env);
    std::string expected = c.proxy;
    if (expected.starts_with("!")) {
      ASSERT_FALSE(chosen) << c.url;
      EXPECT_NE(chosen.error().message().find(expected.substr(1)), std::string::npos) << chosen.error().message();
      continue;
    }
    ASSERT_TRUE(chosen) << c.url << ": " << chosen.error().message();
    EXPECT_EQ(*chosen ? (*chosen)->hostPort() : "", expected) << c.url;
  }
}

TEST(ChooseProxy, UserInformationBecomesCredentials) {
  struct Case {
    const char* value;
    const char* hostPort;  // "" when refused
    const char* user;
    const char* password;  // or, when refused, part of the error text
  };
  const Case cases[] = {
      {"http://user:password@proxy.corp:3128", "proxy.corp:3128", "user", "password"},
      {"user:password@proxy.corp:3128/", "proxy.corp:3128", "user", "password"},
      {"http://DOMAIN%5Cuser:p%40ss%3Aw%25rd@proxy.corp:3128", "proxy.corp:3128", "DOMAIN\\user", "p@ss:w%rd"},
      {"http://user:p@ss@proxy.corp:3128", "proxy.corp:3128", "user", "p@ss"},  // the last "@" ends it
      {"http://user@proxy.corp:3128", "proxy.corp:3128", "user", ""},
      {"http://user:@[fd00::1]:3128", "[fd00::1]:3128", "user", ""},
      {"http://proxy.corp:3128", "proxy.corp:3128", "", ""},
      // Refused, and the password never shows in the message.
      {"http://:secret@proxy.corp:3128", "", "", "has an empty user name"},
      {"http://us%3Aer:secret@proxy.corp:3128", "", "", "has a colon in its user name"},
      {"http://user:se%zzcret@proxy.corp:3128", "", "", "invalid percent escape"},
      {"http://user:secret%4@proxy.corp:3128", "", "", "invalid percent escape"},
      {"http://user:secret@proxy.corp:x", "", "", "http://user:***@proxy.corp:x\" has an invalid port"},
      {"http://user:secret@proxy.corp:3128/path", "", "", "http://user:***@proxy.corp:3128/path"},
  };
  for (const Case& c : cases) {
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      return name == "HTTPS_PROXY" ? std::optional<std::string>(c.value) : std::nullopt;
    };
    auto chosen = chooseProxy(url("https://u.example.com/"), env);
    if (*c.hostPort == '\0') {
      ASSERT_FALSE(chosen) << c.value;
      EXPECT_NE(chosen.error().message().find(c.password), std::string::npos) << chosen.error().message();
      EXPECT_EQ(chosen.error().message().find("secret"), std::string::npos) << chosen.error().message();
      continue;
    }
    ASSERT_TRUE(chosen && *chosen) << c.value;
    EXPECT_EQ((*chosen)->hostPort(), c.hostPort) << c.value;
    EXPECT_EQ((*chosen)->user, c.user) << c.value;
    EXPECT_EQ((*chosen)->password, c.password) << c.value;
  }
}

TEST(RedactProxyValue, HidesOnlyThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@p:1", "http://user:***@p:1"},
      {"user:secret@p:1/", "user:***@p:1/"},
      {"http://user:se@cret@p:1", "http://user:***@p:1"},
      {"http://user@p:1", "http://user@p:1"},
      {"http://p:1", "http://p:1"},
      {"socks5://u:secret@p:1", "socks5://u:***@p:1"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(redactProxyValue(value), shown) << value;
}

}  // namespace
}  // namespace vh::net
