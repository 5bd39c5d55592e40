// The shared JSON parsing suite run through the manifest reader: every document the suite
// calls invalid (n_) is refused; every valid one (y_) is read when its top level is an object
// or null and refused by the top-level rule otherwise; the implementation-defined ones (i_)
// may go either way. None of them may crash the reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tests/support/testutil.h"
#include "update/manifest.h"

namespace vh::update {
namespace {

const std::string topLevelError = "manifest: the document must be a JSON object or null";

TEST(ManifestConformance, JsonParsingSuite) {
  auto dir = vh::test::conformanceDir("json");
  if (!dir) GTEST_SKIP() << "no shared JSON conformance data on this machine";
  int accepted = 0, refused = 0, seen = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*dir + "/test_parsing", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() != ".json") continue;
    SCOPED_TRACE(name);
    auto body = platform::readFile(it->path().string());
    ASSERT_TRUE(body) << body.error().message();
    ++seen;

    const auto parsed = parseManifest(*body);
    parsed ? ++accepted : ++refused;
    const std::string error = parsed ? "" : parsed.error().message();
    if (name.starts_with("n_")) {
      EXPECT_FALSE(parsed) << "an invalid document was accepted";
    } else if (name.starts_with("y_")) {
      // A second reader tells which top-level type the document has.
      const auto dom = nlohmann::json::parse(body->begin(), body->end(), nullptr, false);
      ASSERT_FALSE(dom.is_discarded());
      if (dom.is_object() || dom.is_null()) {
        EXPECT_TRUE(parsed) << error;
      } else {
        EXPECT_TRUE(error.starts_with(topLevelError)) << error;
      }
    } else if (!parsed) {
      EXPECT_TRUE(error.starts_with("manifest: ")) << error;
    }
  }
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_GT(seen, 300);
  EXPECT_GT(accepted, 10);
  std::printf("[ note     ] %d documents: %d read, %d refused\n", seen, accepted, refused);
}

}  // namespace
}  // namespace vh::update
