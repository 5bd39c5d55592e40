/*
 * Runs whole updates against a scripted server, with a manifest that names three sources for the
 * archive: its URL and two mirrors. Set-up publishes that manifest and lets both mirrors serve the
 * right archive; a test then replaces the answers it cares about, runs the update and checks the
 * requests, the notes and the installed files. Answers, requests and files last from one run to
 * the next within a test, so a test with several runs has to reset or offset them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_update_fixture.h"
#include "tests/support/testutil.h"
#include "update/update.h"

namespace vh::update {
namespace {

constexpr const char* mirror1 = "https://mirror-one.example/game-0.9.1.zip";
constexpr const char* mirror2 = "https://mirror-two.example/game-0.9.1.zip";

// The release of the fixture, its archive also listed at two mirrors after the URL.
class RunUpdateFromMirrors : public RunUpdate {
 public:
  void SetUp() override {
    RunUpdate::SetUp();
    const std::string plain =
        manifestFor("0.9.1", "/downloads/game-0.9.1.zip", encodeHex(crypto::sha256(test::bytes(archive))));
    // Cuts off the two braces that close the asset and the document, adds the list inside the
    // asset and puts both braces back. This holds only while the asset is the last thing in what
    // manifestFor returns.
    publish(plain.substr(0, plain.size() - 2) + R"(,"mirrors":[")" + mirror1 + R"(",")" + mirror2 + R"("]}})");
    server.serve(mirror1, test::answer(archive));
    server.serve(mirror2, test::answer(archive));
  }

  // The same archive's size, other bytes: what a mirror serving a stale or tampered file sends.
  std::string wrongArchive() const {
    std::string wrong = archive;
    // Changing one byte keeps the length, so a size check cannot tell the files apart and only the
    // digest can. XOR with a value other than 0 is sure to change the byte.
    wrong[wrong.size() / 2] ^= 0x55;
    return wrong;
  }

  std::vector<std::string> archiveRequests() const {
    std::vector<std::string> out;
    for (const auto& url : server.requests()) {
      // Leaves out the requests for the manifest and its signature.
      if (url.ends_with(".zip")) out.push_back(url);
    }
    return out;
  }
};

TEST_F(RunUpdateFromMirrors, EachSourceIsTriedInOrderUntilOneServesTheSignedArchive) {
  struct Case {
    const char* name;
    test::ScriptedResponse first, second;
    std::vector<std::string> asked;
    const char* servedBy;
  };
  // No row sets the second mirror, which keeps the right archive from set-up, so the last row ends
  // at source 3.
  const Case cases[] = {
      {"the URL serves it", test::answer(archive), test::answer(archive), {archiveUrl}, "archive source 1 of 3"},
      {"the URL is down",
       test::failing(net::Failure::connect),
       test::answer(archive),
       {archiveUrl, mirror1},
       "archive source 2 of 3"},
      {"the URL serves another archive",
       test::answer(wrongArchive()),
       test::answer(archive),
       {archiveUrl, mirror1},
       "archive source 2 of 3"},
      {"down, then another archive",
       test::statusOnly(503),
       test::answer(wrongArchive()),
       {archiveUrl, mirror1, mirror2},
       "archive source 3 of 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before has updated the install, so the old version and game are put back to give
    // this run something to do.
    test::writeText(install + "/version.txt", "0.9.0\n");
    test::writeText(install + "/game.exe", "old game");
    server.serve(archiveUrl, c.first);
    server.serve(mirror1, c.second);
    notes.clear();
    // The server's log goes on growing from row to row, so only the requests from this index on
    // belong to this run.
    const std::size_t before = server.requests().size();
    auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->updated);
    EXPECT_EQ(test::readText(install + "/game.exe"), "new game");
    std::vector<std::string> asked;
    for (std::size_t i = before; i < server.requests().size(); ++i) {
      if (server.requests()[i].ends_with(".zip")) asked.push_back(server.requests()[i]);
    }
    EXPECT_EQ(asked, c.asked);
    ASSERT_FALSE(notes.empty());
    EXPECT_TRUE(notes.back().starts_with(std::string("[launcher] the archive came from ") + c.servedBy))
        << notes.back();
    EXPECT_EQ(notes.size(), c.asked.size());  // one line for each source that failed, one for the one that served
  }
}

TEST_F(RunUpdateFromMirrors, WhenNoSourceServesItTheInstallIsUntouchedAndEachReasonIsGiven) {
  server.serve(archiveUrl, test::statusOnly(404));
  server.serve(mirror1, test::answer(wrongArchive()));
  server.serve(mirror2, test::failing(net::Failure::connect));
  auto outcome = run();
  ASSERT_FALSE(outcome);
  const std::string message = outcome.error().message();
  // The first reason is checked word for word; for the other two, only their place and their
  // source are.
  EXPECT_TRUE(message.starts_with("no source served the archive; archive source 1 of 3 (" + std::string(archiveUrl) +
                                  "): download failed HTTP 404; archive source 2 of 3 (" + mirror1 + "): "))
      << message;
  EXPECT_NE(message.find("; archive source 3 of 3 (" + std::string(mirror2) + "): "), std::string::npos) << message;
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  // Three requests for three sources: none is asked twice.
  EXPECT_EQ(archiveRequests().size(), 3u);
}

TEST_F(RunUpdateFromMirrors, AllSourcesShareTheDownloadsOneTimeBudget) {
  server.serve(archiveUrl, test::failing(net::Failure::connect));
  server.serve(mirror1, test::failing(net::Failure::connect));
  std::vector<std::chrono::nanoseconds> limits;
  UpdateSystem system(files);
  system.archiveTimeout = std::chrono::seconds(300);
  system.makeClient = [&](std::chrono::nanoseconds t) {
    // Records the time limit given to each client, in the order the clients are made.
    limits.push_back(t);
    return server.client(t);
  };
  auto outcome = runUpdate(manifestUrl, publicKey, install, system);
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(limits.size(), 4u);  // the documents' client, then one per source
  EXPECT_EQ(limits[0], std::chrono::seconds(4));
  // Up to a second may pass before the first source is tried. The later limits may be equal, as
  // the clock need not move between two quick failures.
  EXPECT_LE(limits[1], std::chrono::seconds(300));
  EXPECT_GT(limits[1], std::chrono::seconds(299));
  EXPECT_LE(limits[2], limits[1]);
  EXPECT_LE(limits[3], limits[2]);
}

}  // namespace
}  // namespace vh::update
