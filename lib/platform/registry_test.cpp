/*
 * Exercises the registry that realUserRegistry() returns, with one set of tests for Windows and
 * another for other systems, chosen at compile time. On Windows the tests write below a fresh key
 * of the real hive, read the values back and remove the key at the end. Elsewhere they check that
 * reads find nothing, writes fail and a removal succeeds.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vh::platform {
namespace {

#ifdef _WIN32
// A key of this run's own, so that tests running at once in one prefix never meet.
std::string scratchKey() {
  const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
  return "Software\\VANTERHOLME-tests\\run-" + std::to_string(tick);
}

TEST(UserRegistry, WritesReadsAndRemovesAKeyOfTheCurrentUser) {
  UserRegistry& registry = realUserRegistry();
  const std::string key = scratchKey();
  const std::string below = key + "\\below";
  // The second ideograph lies outside the basic plane, so the text survives only if surrogate
  // pairs convert correctly both ways.
  const RegistryValue values[] = {{"Text", std::string("岚石 𠀋 text")}, {"Number", std::uint32_t{0xFFFFFFFF}}};
  ASSERT_TRUE(registry.setValues(key, values));
  ASSERT_TRUE(registry.setValues(below, values));

  EXPECT_EQ(registry.readText(key, "Text").value(), std::optional<std::string>("岚石 𠀋 text"));
  EXPECT_EQ(registry.readText(key, "Missing").value(), std::nullopt);
  EXPECT_EQ(registry.readText(key + "\\none", "Text").value(), std::nullopt);
  // A value of another type is an error, unlike a missing one, so a caller can tell the two apart.
  auto number = registry.readText(key, "Number");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(), "read registry " + key + "\\Number: not text");

  const RegistryValue changed[] = {{"Text", std::string("")}};
  ASSERT_TRUE(registry.setValues(key, changed));
  // Empty text is a present value: stored as a lone NUL, it reads back as "" and not as nullopt.
  EXPECT_EQ(registry.readText(key, "Text").value(), std::optional<std::string>(""));

  // The key goes with what is below it; a second removal finds nothing and is no error.
  ASSERT_TRUE(registry.removeKey(key));
  EXPECT_EQ(registry.readText(below, "Text").value(), std::nullopt);
  EXPECT_EQ(registry.readText(key, "Text").value(), std::nullopt);
  EXPECT_TRUE(registry.removeKey(key));
}

TEST(UserRegistry, ANulInANameOrTextIsRefusedBeforeTheSystemSeesIt) {
  UserRegistry& registry = realUserRegistry();
  const std::string key = scratchKey();
  // The explicit length 9 (3 + 1 + 5) keeps the NUL and what follows; without it the string would
  // end at "cut".
  const RegistryValue values[] = {{"Text", std::string("cut\0short", 9)}};
  auto written = registry.setValues(key, values);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("NUL"), std::string::npos);
  // nullopt shows that nothing of the value was written.
  EXPECT_EQ(registry.readText(key, "Text").value(), std::nullopt);
  EXPECT_TRUE(registry.removeKey(key));
}
#else
TEST(UserRegistry, ThisSystemHasNoneEveryKeyIsMissingAndWritesFail) {
  UserRegistry& registry = realUserRegistry();
  EXPECT_EQ(registry.readText("Software\\x", "y").value(), std::nullopt);
  const RegistryValue values[] = {{"y", std::uint32_t{1}}};
  auto written = registry.setValues("Software\\x", values);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write registry Software\\x: this system has no registry");
  EXPECT_TRUE(registry.removeKey("Software\\x"));
}
#endif

}  // namespace
}  // namespace vh::platform
