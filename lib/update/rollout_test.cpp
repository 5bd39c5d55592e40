/*
 * Tests the rollout at three levels: the bucket functions over a fixed set of identifiers, the
 * identifier file in temporary folders, and whole updates against the fixture's server. The update
 * tests publish a share with offerAt, run the update and check both the result and what was
 * requested or written. Failures to keep an identifier are produced by a file system that refuses
 * a chosen operation.
 */
#include "update/rollout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/platform.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/run_update_fixture.h"
#include "tests/support/testutil.h"

namespace vh::update {
namespace {

// 10,000 identifiers as installs draw them: distinct, random-looking hex.
std::vector<std::string> identifiers() {
  std::vector<std::string> out;
  for (int i = 0; i < 10000; ++i) {
    const std::string seed = "install " + std::to_string(i);
    // Hashing a counter gives the same list on every run. The digest has 64 hex digits and is cut
    // to the 32 of an identifier.
    out.push_back(encodeHex(crypto::sha256(asBytes(seed))).substr(0, installIdDigits));
  }
  return out;
}

// Within one point of the share. Drawn at random, 10,000 installs scatter by up to half a point
// (one standard deviation) around it whatever the function, so the bound is about two of them;
// the identifiers here are fixed, so the test decides the same way every time.
TEST(Rollout, ASharesInstallsFallWithinOnePercentOfIt) {
  const std::vector<std::string> ids = identifiers();
  for (int percent : {1, 5, 10, 25, 50, 75, 90, 99, 100}) {
    int taken = 0;
    for (const auto& id : ids) taken += withinRollout(id, "0.9.1", percent);
    // With 10,000 identifiers, one percent is 100 installs: a share of 25 should take 2500, and
    // 2400 to 2600 pass.
    EXPECT_NEAR(taken, percent * 100, 100) << percent << "%";
  }
}

TEST(Rollout, ARaisedShareKeepsEveryInstallTheSmallerOneTook) {
  const std::vector<std::string> ids = identifiers();
  for (const auto& id : ids) {
    bool before = false;
    for (int percent = 1; percent <= 100; ++percent) {
      const bool now = withinRollout(id, "0.9.1", percent);
      // As the share rises, an install may go from not taken to taken, but never back.
      ASSERT_TRUE(now || !before) << id << " left at " << percent << "%";
      before = now;
    }
    ASSERT_TRUE(before) << id << " not taken at 100%";
  }
}

// Fixed values: a change to the function would reshuffle which players meet a release first,
// mid-rollout. The end-to-end test computes the same function on its own.
TEST(Rollout, TheBucketDependsOnTheIdentifierAndTheVersionOnly) {
  EXPECT_EQ(rolloutBucket("00000000000000000000000000000000", "0.9.1"), 8336);
  // This line and the next share an identifier, so the version alone moves the bucket from 4030 to
  // 5392.
  EXPECT_EQ(rolloutBucket("0123456789abcdef0123456789abcdef", "0.9.1"), 4030);
  EXPECT_EQ(rolloutBucket("0123456789abcdef0123456789abcdef", "0.9.2"), 5392);
}

TEST(Rollout, OnlyASharePublishersCanMeanIsAccepted) {
  for (std::int64_t percent : {1, 50, 100}) EXPECT_TRUE(requireRolloutPercent(percent)) << percent;
  // 0 and 101 lie just outside the two ends of the range.
  for (std::int64_t percent : {0, -5, 101, 10000}) {
    auto status = requireRolloutPercent(percent);
    ASSERT_FALSE(status) << percent;
    EXPECT_EQ(status.error().message(),
              "manifest rollout_percent is " + std::to_string(percent) + ", not a share from 1 to 100");
  }
}

TEST(InstallIdentifier, IsMadeOnceAndKept) {
  test::TempDir dir;
  auto& files = platform::realFileSystem();
  auto first = installIdentifier(dir.path(), files);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(isLowerHex(*first, installIdDigits));
  EXPECT_EQ(test::readText(dir / ".vanterholme/install-id"), *first + "\n");
  // The second call has to find the file the first one wrote. The empty fallback makes a failed
  // call fail the comparison too.
  EXPECT_EQ(installIdentifier(dir.path(), files).value_or(""), *first);
  test::TempDir other;
  // Falling back to the first identifier makes an error here fail the test instead of passing as a
  // difference.
  EXPECT_NE(installIdentifier(other.path(), files).value_or(*first), *first);
}

TEST(InstallIdentifier, ReplacesWhatIsNotOneAndFailsWhenItCannotKeepOne) {
  test::TempDir dir;
  auto& real = platform::realFileSystem();
  ASSERT_TRUE(platform::makeDirs(dir / ".vanterholme"));
  // Each text has the wrong form in its own way: empty, too short, 32 digits but in upper case,
  // and not hex at all.
  for (const char* kept : {"", "0123", "0123456789ABCDEF0123456789ABCDEF\n", "not an identifier at all, not one\n"}) {
    test::writeText(dir / ".vanterholme/install-id", kept);
    auto id = installIdentifier(dir.path(), real);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_TRUE(isLowerHex(*id, installIdDigits)) << kept;
    EXPECT_EQ(test::readText(dir / ".vanterholme/install-id"), *id + "\n");
  }
  test::TempDir bare;
  test::FaultyFileSystem files(real);
  // Fails the last step of the staged write, so the new identifier must be neither returned nor
  // found at its final path.
  files.failWhen = [](std::string_view op, std::string_view) { return op == "renameReplace"; };
  auto id = installIdentifier(bare.path(), files);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("cannot keep this install's identifier in ")) << id.error().message();
  EXPECT_FALSE(test::exists(bare / ".vanterholme/install-id"));
}

// An identifier whose bucket for 0.9.1 is at least `from` and below `to`.
std::string idInBuckets(int from, int to) {
  // The list is the same each time, so a given range always yields the same identifier. The result
  // is empty when none fits, which the caller has to check.
  for (const auto& id : identifiers()) {
    const int bucket = rolloutBucket(id, "0.9.1");
    if (bucket >= from && bucket < to) return id;
  }
  return "";
}

class RunUpdateInRollout : public RunUpdate {
 public:
  void offerAt(int percent) {
    const std::string plain =
        manifestFor("0.9.1", "/downloads/game-0.9.1.zip", encodeHex(crypto::sha256(test::bytes(archive))));
    // Takes off the brace that closes the document, adds the share at the top level and closes it
    // again. A test can call this more than once to raise the share between runs.
    publish(plain.substr(0, plain.size() - 1) + ",\"rollout_percent\":" + std::to_string(percent) + "}");
  }
};

TEST_F(RunUpdateInRollout, AnInstallOutsideTheShareStaysUntilTheShareReachesIt) {
  // Shares of 40 and 50 take the buckets below 4000 and below 5000, so each bucket from 4000 to
  // 4999 is out at the first and in at the second.
  const std::string id = idInBuckets(4000, 5000);  // taken from 50%, not at 40%
  ASSERT_FALSE(id.empty());
  put(".vanterholme/install-id", id + "\n");
  offerAt(40);
  // Being held back is a success, not an error: the result gives the version on offer and the
  // share that left this install out.
  auto held = run();
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_FALSE(held->updated);
  EXPECT_EQ(held->heldBackAt, 40);
  EXPECT_EQ(held->version, "0.9.1");
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  EXPECT_FALSE(test::exists(stage()));
  const std::vector<std::string> documentsOnly{manifestUrl, std::string(manifestUrl) + ".sig"};
  // Only the manifest and its signature were fetched, so the decision came before any archive
  // request.
  EXPECT_EQ(server.requests(), documentsOnly);

  offerAt(50);
  auto taken = run();
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_TRUE(taken->updated);
  EXPECT_EQ(taken->heldBackAt, 0);
  EXPECT_EQ(test::readText(install + "/game.exe"), "new game");
  // The update must leave the identifier as it was, or the install's place in later rollouts would
  // change.
  EXPECT_EQ(test::readText(install + "/.vanterholme/install-id"), id + "\n");
}

TEST_F(RunUpdateInRollout, AShareNoPublisherMeansIsRefusedBeforeAnyDownload) {
  offerAt(0);
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "manifest rollout_percent is 0, not a share from 1 to 100");
  // The share is refused before an identifier is made, so nothing is left in the install.
  EXPECT_FALSE(test::exists(install + "/.vanterholme/install-id"));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(RunUpdateInRollout, AnInstallThatCannotKeepAnIdentifierDoesNotTakePart) {
  // At 99 percent almost any identifier would be taken, so an install that stays put was stopped
  // by the failure and not by its bucket.
  offerAt(99);
  files.failWhen = [](std::string_view op, std::string_view path) {
    // The staged write creates a temporary file named after the identifier's path with a suffix
    // added, so the path is matched by a part of it.
    return op == "create" && path.find("install-id") != std::string_view::npos;
  };
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message().starts_with("cannot keep this install's identifier in "));
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace vh::update
