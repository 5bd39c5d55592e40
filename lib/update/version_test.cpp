#include "update/version.h"

#include <gtest/gtest.h>

#include <string>

#include "core/format.h"
#include "platform/platform.h"
#include "tests/support/testutil.h"

namespace vh::update {
namespace {

struct Comparison {
  const char* candidate;
  const char* current;
  bool newer;
};

TEST(IsNewerVersion, Table) {
  const std::string twentyNines = "1.99999999999999999999";
  const Comparison cases[] = {
      {"1.10.0", "1.9.9", true},  // numeric, not alphabetical
      {"1.9.9", "1.10.0", false},
      {"1.2", "1.2.0", false},  // missing components count as 0, both ways
      {"1.2.0", "1.2", false},
      {"1.2.0.1", "1.2", true},
      {"1.2", "1.2.0.1", false},
      {"v1.3", "1.2", true},
      {"V1.3", "1.2", false},  // only a lower-case v is dropped: V1 counts as 0
      {"vv1", "0", false},     // and only one of them
      {"0.0.1", "vv1", true},
      {" v1 ", "0.9", true},  // white space goes before the v does
      {"v 1", "0.9", false},  // " 1" has a blank: 0
      {"\u3000v1.0\u2028", "0.9", true},
      {"1.3.1-beta", "1.3.0", false},
      {"1.02", "1.2", false},
      {"1.2", "1.02", false},
      {"1.-1", "1.0", false},
      {"1.0", "1.-1", true},
      {"1.+1", "1.0", true},
      {"1.+-1", "1.0", false},  // a second sign: 0
      {"1.+", "1.0", false},    // a lone sign: 0
      {"1.-0", "1.0", false},
      {"1.1_000", "1.0", false},
      {"0.0.1", "0.0.0", true},
      {"", "0.0.0", false},
      {"0.0.0", "0.0.0", false},
      {"1", "", true},
      {"1..2", "1.0.2", false},  // the empty middle component is 0
      {"1..2", "1.0.1", true},
      {".", "0", false},
      {"1.2.", "1.2", false},
      {"\xef\xbb\xbf"
       "1.2.3",
       "0.2.3", false},  // a byte-order mark is not white space
      {"0.2.3",
       "\xef\xbb\xbf"
       "1.2.3",
       false},
      {"\xef\xbb\xbf"
       "1.2.3",
       "0.2.2", true},
      {twentyNines.c_str(), "1.9223372036854775807", false},  // saturates at the upper bound
      {"1.9223372036854775807", twentyNines.c_str(), false},
      {twentyNines.c_str(), "1.9223372036854775806", true},
      {"-9999999999999999999999", "-9223372036854775808", false},  // and at the lower one
      {"-9223372036854775808", "-9999999999999999999999", false},
      {"-9223372036854775807", "-9999999999999999999999", true},
      {"9223372036854775807", "-9223372036854775808", true},
      {"1.00000000000000000000000000000000000001", "1.0", true},
      {"1.99999999999999999999x", "1.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNewerVersion(c.candidate, c.current), c.newer)
        << quoteEscaped(c.candidate) << " against " << quoteEscaped(c.current);
  }
}

// What a publisher may offer, and, for what is refused, how the launcher would read it. Every
// accepted version is checked against the comparison itself: newer than an empty install, and
// equal to its own reading.
TEST(CheckOfferedVersion, Table) {
  struct Case {
    std::string version;
    const char* readsAs;  // nullptr: accepted
    const char* why = "not decimal numbers separated by dots";
  };
  const Case cases[] = {
      {"1", nullptr},
      {"1.0.3", nullptr},
      {"v1.0.3", nullptr},
      {"2024.01.05", nullptr},  // leading zeros are read as written, only shorter
      {"0.0.1", nullptr},
      {"9223372036854775807.0", nullptr},
      {"1.00000000000000000000000000000000000001", nullptr},
      {"1.0.3-beta", "1.0.0"},
      {"1.3rc1", "1.0"},
      {"", "0"},
      {"1..2", "1.0.2"},
      {"1.2.", "1.2.0"},
      {".1", "0.1"},
      {"+1.0", "1.0"},
      {"1.+1", "1.1"},
      {"1.-1", "1.-1"},
      {" 1.0", "1.0"},  // the launcher trims it, but would record the blank in version.txt
      {"1.0\n", "1.0"},
      {"1. 0", "1.0"},
      {"V1.3", "0.3"},
      {"vv1", "0"},
      {"\xef\xbb\xbf"
       "1.2.3",
       "0.2.3"},
      {"1_000.0", "0.0"},
      {"1.99999999999999999999", "1.9223372036854775807", "above 9223372036854775807"},
      {"9223372036854775808", "9223372036854775807", "above 9223372036854775807"},
      {"0.0.0", "0.0.0", "never newer"},
      {"v0", "0", "never newer"},
      {"000", "0", "never newer"},
  };
  for (const Case& c : cases) {
    const Status checked = checkOfferedVersion(c.version);
    if (!c.readsAs) {
      EXPECT_TRUE(checked) << c.version << ": " << checked.error().message();
      EXPECT_TRUE(isNewerVersion(c.version, "0.0.0")) << c.version;
      EXPECT_FALSE(isNewerVersion(c.version, versionAsRead(c.version))) << c.version;
      EXPECT_FALSE(isNewerVersion(versionAsRead(c.version), c.version)) << c.version;
      continue;
    }
    ASSERT_FALSE(checked) << quoteEscaped(c.version);
    const std::string& message = checked.error().message();
    EXPECT_TRUE(message.starts_with("version " + quoteEscaped(c.version) + " ")) << message;
    EXPECT_TRUE(message.ends_with(std::string(": the launcher reads it as ") + c.readsAs)) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
  }
  // More components than version.txt holds.
  std::string many = "1";
  while (many.size() < maxVersionFileSize) many += ".1";
  const Status tooLong = checkOfferedVersion(many);
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().message().find("version.txt holds at most 4095"), std::string::npos);
}

class VersionFile : public ::testing::Test {
 protected:
  vh::test::TempDir dir;
  platform::FileSystem& files = platform::realFileSystem();
};

TEST_F(VersionFile, Reading) {
  const std::pair<std::string, std::string> cases[] = {
      {"0.9.0\r\n", "0.9.0"},
      {"0.9.0", "0.9.0"},
      {" \tv1.2.3\n\n", "v1.2.3"},
      {"", ""},
      {"\xef\xbb\xbf"
       "1.2.3\n",
       "\xef\xbb\xbf"
       "1.2.3"},
  };
  for (const auto& [content, want] : cases) {
    vh::test::writeText(dir / "version.txt", content);
    EXPECT_EQ(readInstalledVersion(dir.path(), files), want) << quoteEscaped(content);
  }
}

TEST_F(VersionFile, UnreadableIsZero) {
  EXPECT_EQ(readInstalledVersion(dir.path(), files), "0.0.0");
  EXPECT_EQ(readInstalledVersion(dir / "missing", files), "0.0.0");
  ASSERT_TRUE(platform::makeDirs(dir / "version.txt"));
  EXPECT_EQ(readInstalledVersion(dir.path(), files), "0.0.0");
}

TEST_F(VersionFile, WriteThenRead) {
  // A file already at the name (the update writes a temporary: another program's) stays.
  vh::test::writeText(dir / "version.txt", "0.9.0 and some longer earlier content\r\n");
  EXPECT_FALSE(writeVersionFile(dir / "version.txt", "v2.0.0", files));
  EXPECT_EQ(vh::test::readText(dir / "version.txt"), "0.9.0 and some longer earlier content\r\n");
  ASSERT_TRUE(platform::remove(dir / "version.txt"));
  ASSERT_TRUE(writeVersionFile(dir / "version.txt", "v2.0.0", files));
  EXPECT_EQ(vh::test::readText(dir / "version.txt"), "v2.0.0\n");
  const std::string installed = readInstalledVersion(dir.path(), files);
  EXPECT_EQ(installed, "v2.0.0");
  EXPECT_FALSE(isNewerVersion("2.0.0", installed));
  EXPECT_FALSE(isNewerVersion(installed, "2.0.0"));

  // Written as given: surrounding white space is the manifest's own.
  ASSERT_TRUE(platform::remove(dir / "version.txt"));
  ASSERT_TRUE(writeVersionFile(dir / "version.txt", " 2.1 ", files));
  EXPECT_EQ(vh::test::readText(dir / "version.txt"), " 2.1 \n");
}

TEST_F(VersionFile, FailedWriteIsTold) {
  ASSERT_TRUE(platform::makeDirs(dir / "version.txt"));
  EXPECT_FALSE(writeVersionFile(dir / "version.txt", "2.0.0", files));
  EXPECT_EQ(readInstalledVersion(dir.path(), files), "0.0.0");
}

// version.txt is one short line: a file past the cap is not ours and is not read whole.
TEST_F(VersionFile, LongerThanTheCapReadsAsNothingInstalled) {
  vh::test::writeText(dir / "version.txt", "1.2.3" + std::string(maxVersionFileSize - 5, ' '));
  EXPECT_EQ(readInstalledVersion(dir.path(), files), "1.2.3");
  vh::test::writeText(dir / "version.txt", "1.2.3" + std::string(maxVersionFileSize - 4, ' '));
  EXPECT_EQ(readInstalledVersion(dir.path(), files), "0.0.0");
}

}  // namespace
}  // namespace vh::update
