/*
 * Pins the path rules with two tables, one run through archiveUrlFor and one through checkWebPath.
 * In both, a null pointer in the row chooses between expecting success and expecting a refusal.
 * Refusals are matched by a piece of the message, so a row also fixes which check answers first,
 * and rewording a message in web_paths.cpp can fail a row here. Accepted archive URLs are resolved
 * once more with the launcher's functions.
 */
#include "web_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "update/download.h"
#include "update/update.h"

namespace vh::release {
namespace {

// Each combination of manifest and archive path: the archive URL publish writes, checked by
// the launcher's own resolution against a host serving the web root, or the refusal.
TEST(ArchiveUrlFor, EachCombinationResolvesToThePlacedFileOrIsRefused) {
  struct Case {
    const char* manifestPath;
    const char* archivePath;
    const char* url;  // nullptr: refused, with `why` in the message
    // Accepted rows leave this out; a row with a null url must set it, because the refusal branch
    // searches the message for it.
    const char* why = nullptr;
  };
  // The rows cover a base cut before "/api/", a base from the manifest's folder, and neither:
  // "beta/api" lacks the slash after "api" that the first rule needs. With two api folders the
  // base is "a", so "a/b/x.zip" becomes "/b/x.zip". The "API/V1" row checks the signature's path
  // and the disregard of letter case together.
  const Case cases[] = {
      {"api/v1/updates/manifest.json", "downloads/vanterholme-1.0.zip", "/downloads/vanterholme-1.0.zip"},
      {"api/v1/updates/manifest.json", "api/v1/updates/game.zip", "/api/v1/updates/game.zip"},
      {"game/api/v1/updates/manifest.json", "game/downloads/v101.zip", "/downloads/v101.zip"},
      {"game/api/v1/updates/manifest.json", "downloads/v101.zip", nullptr, "below \"game\""},
      {"beta/manifest.json", "beta/downloads/x.zip", "/downloads/x.zip"},
      {"beta/manifest.json", "downloads/x.zip", nullptr, "-archive-path beta/downloads/NAME.zip"},
      {"manifest.json", "x.zip", "/x.zip"},
      {"a/b/api/manifest.json", "a/b/x.zip", "/x.zip"},  // the first /api/ decides
      {"a/api/b/api/manifest.json", "a/b/x.zip", "/b/x.zip"},
      {"beta/release.json", "beta/x.zip", nullptr, "has neither"},
      {"beta/api", "x.zip", nullptr, "has neither"},
      {"api/v1/updates/manifest.json", "api/v1/updates/manifest.json", nullptr, "meets the manifest"},
      {"api/v1/updates/manifest.json", "API/V1/updates/manifest.json.SIG", nullptr, "meets the manifest"},
      {"api/v1/updates/manifest.json", "api/v1", nullptr, "meets the manifest"},
      {"manifest.json", "manifest.json/x.zip", nullptr, "meets the manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manifestPath) + " + " + c.archivePath);
    auto url = archiveUrlFor(c.manifestPath, c.archivePath);
    if (!c.url) {
      // ASSERT rather than EXPECT, since error() on the next line is meant for a failed result; it
      // ends the whole test, not just this row.
      ASSERT_FALSE(url) << *url;
      EXPECT_NE(url.error().message().find(c.why), std::string::npos) << url.error().message();
      continue;
    }
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, c.url);
    // Served below a prefix as well: the launcher's base moves with it.
    for (const std::string host : {"https://cdn.example", "https://cdn.example/vanterholme"}) {
      // The second host has a folder of its own. For the "game" rows the base then ends in "/game"
      // below that folder, and adding "/downloads/v101.zip" must still give the host followed by
      // the full archive path.
      const std::string manifestUrl = host + "/" + c.manifestPath;
      EXPECT_EQ(update::resolveDownloadUrl(update::deriveBaseUrl(manifestUrl), *url), host + "/" + c.archivePath);
    }
  }
}

TEST(CheckWebPath, RefusesWhatCouldLeaveTheRootOrBeServedOtherwise) {
  struct Case {
    const char* path;
    const char* why;  // nullptr: accepted
  };
  // Several rows break more than one rule and show which is reported: the "\\server" path as
  // absolute, "C:/x.zip" as a drive path. ".." is refused wherever it stands, without working out
  // where the path would end. "%20" fails on its percent sign, so a path escaped beforehand does
  // not pass. The last two rows use only permitted characters and are caught by the Windows name
  // check alone.
  const Case cases[] = {
      {"downloads/vanterholme-1.0.3.zip", nullptr},
      {"api/v1/updates/manifest.json", nullptr},
      {"a_b~c/d-e.zip", nullptr},
      {"", "an empty path"},
      {"../x.zip", "\"..\" element"},
      {"downloads/../../x.zip", "\"..\" element"},
      {"./x.zip", "\".\" element"},
      {"/srv/www/x.zip", "an absolute path"},
      {"\\\\server\\share\\x.zip", "an absolute path"},
      {"C:/x.zip", "a drive path"},
      {"c:x.zip", "a drive path"},
      {"downloads\\x.zip", "a backslash"},
      {"downloads//x.zip", "an empty element"},
      {"downloads/", "an empty element"},
      {"downloads/.x.zip", "starting with a dot"},
      {"downloads/x y.zip", "which a URL carries escaped"},
      {"downloads/x%20y.zip", "which a URL carries escaped"},
      {"downloads/x.zip?v=1", "which a URL carries escaped"},
      {"downloads/x#1.zip", "which a URL carries escaped"},
      {"downloads/\xe5\xb2\x9a.zip", "which a URL carries escaped"},
      {"downloads/CON.zip", "reserved device name"},
      {"downloads./x.zip", "ending in a dot"},
  };
  for (const Case& c : cases) {
    const Status checked = checkWebPath("-archive-path", c.path);
    if (!c.why) {
      // The streamed text is evaluated only if the expectation fails, so error() is not called on
      // a success.
      EXPECT_TRUE(checked) << c.path << ": " << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked) << c.path;
    EXPECT_NE(checked.error().message().find(c.why), std::string::npos) << checked.error().message();
    // The message must open with the option name passed as `what`, so the user can tell which path
    // was refused.
    EXPECT_TRUE(checked.error().message().starts_with("-archive-path ")) << checked.error().message();
  }
}

}  // namespace
}  // namespace vh::release
