/*
 * Checks the rule for channel names, the URLs made from them and the file that remembers the
 * choice. The name and URL tests are tables of inputs; the others work on a real temporary folder
 * and compare the exact bytes of the channel file or its absence. The last one puts a file system
 * that fails on demand in front of the real one.
 */
#include "update/channel.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/testutil.h"

namespace vh::update {
namespace {

TEST(Channel, OnlyAPlainWordNamesOne) {
  // The last name is 26 letters and 6 digits, exactly the 32 allowed; the refused list below ends
  // with the same name one digit longer.
  for (const char* name : {"beta", "stable", "0", "public-test-2", "abcdefghijklmnopqrstuvwxyz012345"}) {
    EXPECT_TRUE(checkChannelName(name)) << name;
  }
  // Each of these would change the URL's meaning, a file's, or both.
  for (const char* name : {"", "Beta", "-beta", "be ta", "beta/", "../stable", "a/b", "beta%2f", "beta?x", "beta#",
                           "be.ta", "beta\n", "b\xc3\xa9ta", "abcdefghijklmnopqrstuvwxyz0123456"}) {
    auto status = checkChannelName(name);
    ASSERT_FALSE(status) << name;
    EXPECT_NE(status.error().message().find("a channel is named by 1 to 32 of a-z, 0-9 and -"), std::string::npos);
  }
}

TEST(Channel, ItsManifestSitsBesideTheDefaultOne) {
  struct Case {
    const char* url;
    const char* channel;
    const char* want;  // the URL, or "error: " and the start of the message
  };
  const Case cases[] = {
      {"https://h.example/api/v1/updates/manifest.json", "beta", "https://h.example/api/v1/updates/beta/manifest.json"},
      {"https://h.example/api/v1/updates/manifest.json", "stable", "https://h.example/api/v1/updates/manifest.json"},
      {"https://h.example/files/manifest.json", "ptr-1", "https://h.example/files/ptr-1/manifest.json"},
      // The default channel asks whatever it is given, as before.
      {"https://h.example/feed.json", "stable", "https://h.example/feed.json"},
      {"https://h.example/feed.json", "beta", "error: the manifest URL https://h.example/feed.json does not end in"},
      {"https://h.example/manifest.json?x=1", "beta", "error: the manifest URL"},
      {"https://h.example/manifest.json", "Beta", "error: channel \"Beta\""},
  };
  for (const auto& c : cases) {
    auto url = channelManifestUrl(c.url, c.channel);
    // Folds a URL or an error into one string, so that both outcomes fit the same table.
    const std::string got = url ? *url : "error: " + url.error().message();
    if (std::string_view(c.want).starts_with("error: ")) {
      // Only the beginning is compared, because the message goes on after the part given in the
      // table.
      EXPECT_TRUE(got.starts_with(c.want)) << c.url << " " << c.channel << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.url << " " << c.channel;
    }
  }
}

TEST(Channel, IsKeptAndLeft) {
  test::TempDir dir;
  auto& files = platform::realFileSystem();
  std::string why;
  EXPECT_EQ(keptChannel(dir.path(), files, &why), "stable");
  EXPECT_EQ(why, "");
  ASSERT_TRUE(keepChannel(dir.path(), "beta", files));
  EXPECT_EQ(test::readText(dir / ".vanterholme/channel"), "beta\n");
  EXPECT_EQ(keptChannel(dir.path(), files, &why), "beta");
  ASSERT_TRUE(keepChannel(dir.path(), "stable", files));
  // Joining the default channel removes the file; it does not write "stable" into it.
  EXPECT_FALSE(test::exists(dir / ".vanterholme/channel"));
  EXPECT_EQ(keptChannel(dir.path(), files, &why), "stable");
  ASSERT_TRUE(keepChannel(dir.path(), "stable", files));  // nothing to leave
  // The name is refused before any path is touched, so the check below finds no file.
  EXPECT_FALSE(keepChannel(dir.path(), "../x", files));
  EXPECT_FALSE(test::exists(dir / ".vanterholme/channel"));
}

TEST(Channel, AFileThatNamesNoChannelAsksTheDefaultOneAndSaysSo) {
  test::TempDir dir;
  auto& files = platform::realFileSystem();
  ASSERT_TRUE(platform::makeDirs(dir / ".vanterholme"));
  // Each text misses the exact form of one valid name and one line feed. "beta" lacks the line
  // feed, and "beta\nalpha\n" still has one inside after trimming, which no name may hold.
  // "stable\nx" shows why `why` is checked too: the returned name alone could not tell a fallback
  // from a name that was read.
  for (const char* text : {"", "beta", "beta\r\n", "../beta\n", "Beta\n", "beta\nalpha\n", "stable\nx"}) {
    test::writeText(dir / ".vanterholme/channel", text);
    std::string why;
    EXPECT_EQ(keptChannel(dir.path(), files, &why), "stable") << text;
    EXPECT_TRUE(why.ends_with(": holds no channel name; the default channel is asked")) << why;
  }
}

TEST(Channel, OneThatCannotBeKeptIsAnErrorAndLeavesTheOldOne) {
  test::TempDir dir;
  test::FaultyFileSystem files(platform::realFileSystem());
  ASSERT_TRUE(keepChannel(dir.path(), "beta", files));
  // Set only after "beta" is kept, so there is an old choice to lose. Failing the rename stops the
  // last step of joining, and failing the removal stops leaving.
  files.failWhen = [](std::string_view op, std::string_view) { return op == "renameReplace" || op == "remove"; };
  auto joined = keepChannel(dir.path(), "alpha", files);
  ASSERT_FALSE(joined);
  EXPECT_TRUE(joined.error().message().starts_with("cannot keep channel alpha in ")) << joined.error().message();
  auto left = keepChannel(dir.path(), "stable", files);
  ASSERT_FALSE(left);
  EXPECT_TRUE(left.error().message().starts_with("cannot leave the channel kept in ")) << left.error().message();
  // The new name reaches this path only by the rename, so the old content is still whole.
  EXPECT_EQ(test::readText(dir / ".vanterholme/channel"), "beta\n");
}

}  // namespace
}  // namespace vh::update
