#include "web_root_transport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/path.h"

namespace vh::release {
namespace {

// Which file a request reads when the root is served at a site: below the site's prefix on its
// own host, at the URL's path on another host, and nothing that leaves the folder.
TEST(WebRootFile, MapsRequestsAsTheHostWillServeThem) {
  const std::string root = "C:\\www";
  struct Case {
    const char* site;
    const char* url;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"https://h", "https://h/api/v1/updates/manifest.json", "C:\\www\\api\\v1\\updates\\manifest.json"},
      {"https://h/game", "https://h/game/downloads/v1.zip?x=1", "C:\\www\\downloads\\v1.zip"},
      {"https://h/game/", "https://h/game/beta/manifest.json", "C:\\www\\beta\\manifest.json"},
      // Below the host but not below the prefix the root is served at: the host has no such file.
      {"https://h/game", "https://h/downloads/v1.zip", std::nullopt},
      {"https://h/game", "https://h/gameplay/v1.zip", std::nullopt},
      {"https://h", "https://cdn.example/files/v1.zip", "C:\\www\\files\\v1.zip"},
      {"https://h", "https://h/a%20b/c.zip", "C:\\www\\a b\\c.zip"},
      {"https://h", "https://h/a%5Cb.zip", std::nullopt},
      {"https://h", "https://h/a%2", std::nullopt},
      {"https://h", "https://h/../outside.zip", std::nullopt},
      {"https://h", "https://h/", std::nullopt},
      {"https://h", "http://h/x.zip", "C:\\www\\x.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.site) + " " + c.url);
    EXPECT_EQ(webRootFile(c.site, root, c.url), c.file);
  }
}

}  // namespace
}  // namespace vh::release
