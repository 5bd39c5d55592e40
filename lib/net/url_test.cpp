/*
 * Pins down reference resolution and URL parsing with tables of literal inputs and results. The
 * resolution tests compare whole strings; the parsing tests compare each field and the text
 * rebuilt from them, or look for a part of the error message. The rows are independent of each
 * other, so new cases can go anywhere in a table.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace vh::net {
namespace {

// RFC 3986 section 5.4: every normal and abnormal example, with the RFC's own base.
TEST(ResolveReference, Rfc3986Examples) {
  struct Case {
    const char* reference;
    const char* expected;
  };
  // A reference that climbs too far stops at the root: "../../../g" merges to "/b/c/../../../g"
  // and ends as "/g". Dots in a query or fragment are left alone. "http:g" stays as it is because
  // any scheme makes a reference absolute, even the base's own.
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const Case& c : cases) {
    // The reference is printed because several rows expect the same URL, so the expected text
    // alone would not identify the row.
    EXPECT_EQ(resolveReference("http://a/b/c/d;p?q", c.reference), c.expected) << "reference " << c.reference;
  }
}

TEST(ResolveReference, BaseWithoutPath) {
  EXPECT_EQ(resolveReference("https://h:8443", "x/y"), "https://h:8443/x/y");
  EXPECT_EQ(resolveReference("https://h", "?q=1"), "https://h?q=1");
}

TEST(ParseUrl, Accepted) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* target;
    // What text() must return: lower-case scheme and host, no default port, no fragment, and the
    // target as encoded.
    const char* canonical;
  };
  // The rows cover an explicit default port, an empty port, both ends of the port range, bracketed
  // addresses and encoding. In the row with "\xC3\xA9" the next character must not be a hex digit,
  // or it would become part of the escape.
  const Case cases[] = {
      {"https://Updates.Example.COM/api/v1/updates/manifest.json", "https", "updates.example.com", 443,
       "/api/v1/updates/manifest.json", "https://updates.example.com/api/v1/updates/manifest.json"},
      {"HTTP://h", "http", "h", 80, "/", "http://h/"},
      {"https://h:443/x", "https", "h", 443, "/x", "https://h/x"},
      {"https://h:8443/x?a=1&b=2#frag", "https", "h", 8443, "/x?a=1&b=2", "https://h:8443/x?a=1&b=2"},
      {"https://h:/x", "https", "h", 443, "/x", "https://h/x"},
      {"http://[::1]:8080/p", "http", "::1", 8080, "/p", "http://[::1]:8080/p"},
      {"https://[FE80::1]/", "https", "fe80::1", 443, "/", "https://[fe80::1]/"},
      {"https://127.0.0.1:1/", "https", "127.0.0.1", 1, "/", "https://127.0.0.1:1/"},
      {"https://h?q", "https", "h", 443, "/?q", "https://h/?q"},
      {"https://h/a b/\xC3\xA9?x y", "https", "h", 443, "/a%20b/%C3%A9?x%20y", "https://h/a%20b/%C3%A9?x%20y"},
      {"https://h:65535", "https", "h", 65535, "/", "https://h:65535/"},
  };
  for (const Case& c : cases) {
    auto url = parseUrl(c.text);
    // An assertion, since the lines below read through `url`, which holds no value after a
    // failure. It ends the test at the first refused row; the EXPECT checks let later rows run.
    ASSERT_TRUE(url) << c.text << ": " << url.error().message();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
    EXPECT_EQ(url->text(), c.canonical) << c.text;
  }
}

TEST(ParseUrl, Refused) {
  struct Case {
    const char* text;
    const char* message;  // a part of the error text
  };
  // Several rows depend on the order of the checks. The CR LF row must fail as control characters
  // before its host is looked at, and "C:\\games\\game.zip" reads as scheme "C", quoted in its
  // original case. 65536 fails after the digit loop, the twenty-digit port inside it.
  const Case cases[] = {
      {"game.zip", "no scheme"},
      {"/game.zip", "no scheme"},
      {"", "empty"},
      {"updates.example.com/x", "no scheme"},
      {"ftp://h/x", "unsupported URL scheme \"ftp\""},
      {"file:///etc/passwd", "unsupported URL scheme"},
      {"C:\\games\\game.zip", "unsupported URL scheme \"C\""},
      {"https:/h/x", "no host"},
      {"https:///x", "no host"},
      {"https://:443/x", "no host"},
      {"https://h:0/", "invalid port"},
      {"https://h:65536/", "invalid port"},
      {"https://h:12a/", "invalid port"},
      {"https://h:99999999999999999999/", "invalid port"},
      {"https://user:pw@h/", "user names"},
      {"https://h\r\n/x", "control characters"},
      {"https://h o/x", "invalid characters"},
      {"https://[::1/x", "unterminated"},
      {"https://[::1]x/", "junk"},
      {"https://[zz::1]/", "invalid IPv6"},
  };
  for (const Case& c : cases) {
    auto url = parseUrl(c.text);
    ASSERT_FALSE(url) << c.text;
    // Matching a part of the message leaves the rest of the wording free to change, while still
    // proving that the intended check refused the text.
    EXPECT_NE(url.error().message().find(c.message), std::string::npos) << c.text << ": " << url.error().message();
  }
}

}  // namespace
}  // namespace vh::net
