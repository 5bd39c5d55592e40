// A signature refused over a pair of documents from two releases: the pair is fetched once
// more past every cache, and the update goes on when that pair is whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_update_fixture.h"
#include "update/fetch.h"
#include "update/update.h"

namespace vh::update {
namespace {

class RefetchedPair : public RunUpdate {
 public:
  static constexpr std::uint64_t freshMark = 1'800'000'000'000;  // the run's clock, in milliseconds

  UpdateOutcome runAt() {
    UpdateSystem system(files);
    system.makeClient = [this](std::chrono::nanoseconds t) { return server.client(t); };
    system.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(freshMark)); };
    return runUpdate(manifestUrl, publicKey, install, system);
  }
  std::string signatureOf(const std::string& text) {
    auto signature = crypto::ed25519Sign(secret, test::bytes(text));
    return signature ? encodeHex(*signature) + "\n" : "";
  }
  std::string fresh(const std::string& url) const { return freshUrl(url, freshMark); }
  std::string sigUrl() const { return std::string(manifestUrl) + ".sig"; }
};

TEST_F(RefetchedPair, WhatTheSecondPairDecides) {
  const std::string newManifest = manifest, newSig = signatureOf(manifest);
  const std::string oldManifest = manifestFor("0.9.0", "/downloads/game-0.9.0.zip", std::string(64, 'a'));
  const std::string oldSig = signatureOf(oldManifest), wrongSig = std::string(128, '0') + "\n";
  const std::string mixed = "the update host served files of two different releases; try again later";
  const std::string refused = "ed25519 signature verification failed";
  struct Case {
    const char* what;
    std::string manifest, sig;            // the pair first served
    std::string freshManifest, freshSig;  // what the fresh URLs serve; empty: 404
    std::string error;                    // empty: the update applied
  };
  const Case cases[] = {
      {"new manifest, old signature, then the whole pair", newManifest, oldSig, newManifest, newSig, ""},
      {"old manifest, new signature, then the whole pair", oldManifest, newSig, newManifest, newSig, ""},
      {"a wrong signature served again", newManifest, wrongSig, newManifest, wrongSig, refused},
      {"the fresh pair not there", newManifest, oldSig, "", "", refused},
      {"two different pairs, both mixed", newManifest, oldSig, oldManifest, newSig, mixed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install = dir / ("install-" + std::to_string(++n));  // each case over an install of its own
    ASSERT_TRUE(platform::makeDirs(install));
    test::writeText(install + "/version.txt", "0.9.0\n");
    server.serve(manifestUrl, test::answer(c.manifest));
    server.serve(sigUrl(), test::answer(c.sig));
    server.serve(fresh(manifestUrl), c.freshManifest.empty() ? test::statusOnly(404) : test::answer(c.freshManifest));
    server.serve(fresh(sigUrl()), c.freshSig.empty() ? test::statusOnly(404) : test::answer(c.freshSig));
    const std::size_t before = server.requests().size();
    auto outcome = runAt();
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_TRUE(outcome->updated);
      EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.1\n");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message(), c.error);
      EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
    }
    // The first pair plainly, the second past every cache, each fetched once.
    // The first pair plainly, the second past every cache, each fetched once; a missing fresh
    // manifest ends the second try before its signature is asked for.
    // (The key document and the signature file beside the manifest are asked for too, once,
    // when the first pair falls short; they are not published here.)
    std::vector<std::string> asked;
    for (std::size_t i = before; i < server.requests().size(); ++i) {
      const std::string& url = server.requests()[i];
      if (!url.ends_with(".keys") && !url.ends_with(".sigs") && url != archiveUrl) asked.push_back(url);
    }
    std::vector<std::string> expected{manifestUrl, sigUrl(), fresh(manifestUrl), fresh(sigUrl())};
    if (c.freshManifest.empty()) expected.pop_back();
    EXPECT_EQ(asked, expected);
  }
}

// Only the second pair asks the caches to check with the origin.
TEST_F(RefetchedPair, OnlyTheFreshPairSkipsTheCaches) {
  server.serve(sigUrl(), test::answer(std::string(128, '0') + "\n"));
  server.serve(fresh(manifestUrl), test::answer(manifest));
  server.serve(fresh(sigUrl()), test::answer(signatureOf(manifest)));
  ASSERT_TRUE(runAt());
  ASSERT_GE(server.sent().size(), 5u);
  for (const test::SentRequest& sent : server.sent()) {
    EXPECT_EQ(sent.noCache, sent.url.find("vh-fresh=") != std::string::npos) << sent.url;
  }
}

// A pair that verifies is fetched once, as before.
TEST_F(RefetchedPair, AWholePairIsFetchedOnce) {
  auto outcome = runAt();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(server.requests(), (std::vector<std::string>{manifestUrl, sigUrl(), archiveUrl}));
}

}  // namespace
}  // namespace vh::update
