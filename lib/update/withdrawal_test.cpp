#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_update_fixture.h"
#include "tests/support/testutil.h"
#include "update/update.h"

namespace vh::update {
namespace {

TEST(Withdrawal, OnlyAnInstallOnAWithdrawnVersionGoesBack) {
  struct Case {
    const char* installed;
    const char* version;
    std::vector<std::string> withdrawn;
    bool back;
  };
  const Case cases[] = {
      {"0.9.2", "0.9.1", {"0.9.2"}, true},
      {"0.9.3", "0.9.1", {"0.9.2", "0.9.3"}, true},
      // Equal by the version rule, as every comparison is.
      {"v0.9.2", "0.9.1", {"0.9.2.0"}, true},
      {"0.9.2", "0.9.1", {"v0.9.2"}, true},
      {"0.9.2", "0.9.1", {}, false},
      {"0.9.3", "0.9.1", {"0.9.2"}, false},  // ahead of the withdrawn release: kept
      {"0.9.0", "0.9.1", {"0.9.2"}, false},  // below: the version rule updates it
      {"0.9.1", "0.9.1", {"0.9.1"}, false},  // nothing to go back to
      {"0.9.2", "0.9.3", {"0.9.2"}, false},  // forward, by the version rule
  };
  for (const auto& c : cases) {
    UpdateManifest m;
    m.Version = c.version;
    m.Withdrawn = c.withdrawn;
    EXPECT_EQ(withdrawalMovesBack(m, c.installed), c.back) << c.installed << " -> " << c.version;
  }
}

// A withdrawal of 0.9.2 going back to 0.9.1, offered over the install at `installed`.
class RunUpdateWithdrawal : public RunUpdate {
 public:
  void offerWithdrawal(const std::string& installed, const std::string& more = "") {
    test::writeText(install + "/version.txt", installed + "\n");
    test::writeText(install + "/game.exe", "game " + installed);
    offer({{"game.exe", "game 0.9.1"}});
    const std::string plain =
        manifestFor("0.9.1", "/downloads/game-0.9.1.zip", encodeHex(crypto::sha256(test::bytes(archive))));
    publish(plain.substr(0, plain.size() - 1) + R"(,"withdrawn":["0.9.2"])" + more + "}");
  }
};

TEST_F(RunUpdateWithdrawal, AnInstallOnTheWithdrawnVersionGoesBackToExactlyTheNamedOne) {
  // Whatever the share: going back does not wait for it.
  for (const std::string more : {"", R"(,"rollout_percent":1)"}) {
    offerWithdrawal("0.9.2", more);
    auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->updated);
    EXPECT_EQ(outcome->movedBackFrom, "0.9.2");
    EXPECT_EQ(outcome->version, "0.9.1");
    EXPECT_EQ(test::readText(install + "/game.exe"), "game 0.9.1");
    EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.1\n");
    EXPECT_FALSE(test::exists(stage()));
    // Back on 0.9.1, the same manifest offers nothing.
    auto again = run();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_FALSE(again->updated);
  }
}

TEST_F(RunUpdateWithdrawal, OtherInstallsKeepTheVersionRule) {
  offerWithdrawal("0.9.3");
  auto ahead = run();
  ASSERT_TRUE(ahead) << ahead.error().message();
  EXPECT_FALSE(ahead->updated);
  EXPECT_EQ(test::readText(install + "/game.exe"), "game 0.9.3");
  EXPECT_EQ(server.requests().size(), 2u);

  offerWithdrawal("0.9.0");
  auto below = run();
  ASSERT_TRUE(below) << below.error().message();
  EXPECT_TRUE(below->updated);
  EXPECT_EQ(below->movedBackFrom, "");
  EXPECT_EQ(test::readText(install + "/game.exe"), "game 0.9.1");
}

}  // namespace
}  // namespace vh::update
