/*
 * Tests the check that reports what an update would do without doing it. The fixture calls
 * checkForUpdate against the test server, then compares the install tree with a snapshot and the
 * requests logged since the last check with the manifest and its signature. The cases read the
 * returned UpdateCheck and the lines describeCheck makes of it: a newer release, leftovers of an
 * earlier start, nothing newer, offers a start would refuse, and a signature that does not verify.
 */
#include "update/check_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/format.h"
#include "install/install_layout.h"
#include "tests/support/run_update_fixture.h"
#include "tests/support/testutil.h"
#include "update/download_record.h"
#include "update/update_record.h"

namespace vh::update {
namespace {

// Every file below `root` with its bytes, folders as "name/".
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = std::filesystem::relative(it->path(), root, ec).generic_string();
    // The trailing slash keeps empty folders in the comparison and tells a folder from an empty
    // file, both of which map to "".
    out[it->is_directory(ec) ? name + "/" : name] = it->is_directory(ec) ? "" : test::readText(it->path().string());
  }
  return out;
}

class CheckUpdate : public RunUpdate {
 public:
  Result<UpdateCheck> check() {
    UpdateSystem system(files);
    // Clients come from the test server with whatever timeout the check asks for, so the requests
    // land in server.requests().
    system.makeClient = [this](std::chrono::nanoseconds t) { return server.client(t); };
    return checkForUpdate(manifestUrl, TrustRoot{{publicKey}, 1, false}, install, system);
  }
  // The check, which must leave the install byte for byte as it was and ask for the two
  // documents only.
  UpdateCheck unchanged() {
    const auto before = tree(install);
    auto found = check();
    EXPECT_TRUE(found) << found.error().message();
    EXPECT_EQ(tree(install), before);
    const std::vector<std::string> asked{manifestUrl, std::string(manifestUrl) + ".sig"};
    // The server's log grows over the whole test, so only the part after asked_ belongs to this
    // check. That lets a test call unchanged() several times.
    EXPECT_EQ(std::vector<std::string>(server.requests().begin() + asked_, server.requests().end()), asked);
    asked_ = server.requests().size();
    // A failed check has already failed the test above. The empty value lets the caller's
    // expectations run without reading a result that is not there.
    return found ? *found : UpdateCheck{};
  }

 private:
  std::size_t asked_ = 0;  // requests of the checks before
};

TEST_F(CheckUpdate, SaysWhatAStartWouldDoAndChangesNothing) {
  const UpdateCheck newer = unchanged();
  EXPECT_EQ(newer.installed, "0.9.0");
  EXPECT_EQ(newer.offered, "0.9.1");
  EXPECT_TRUE(newer.newer);
  EXPECT_FALSE(newer.unfinished);
  EXPECT_FALSE(newer.refusal);
  EXPECT_EQ(newer.archiveUrl, archiveUrl);
  EXPECT_EQ(newer.sizeBytes, static_cast<std::int64_t>(archive.size()));
  EXPECT_EQ(newer.keptBytes, 0u);
  const auto lines = describeCheck(newer);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[launcher] dry run: v0.9.1 is offered over the installed v0.9.0; a start would download " +
                          strprintf("%.1f MB (%zu bytes)", archive.size() / 1e6, archive.size()) + " from " +
                          archiveUrl + " and apply it.");
  EXPECT_EQ(lines[1], "[launcher] dry run: nothing was changed or downloaded.");
}

// What an earlier start kept, a waiting record and a stale download all stay where a start
// would act on them.
TEST_F(CheckUpdate, LeavesWhatEarlierStartsKept) {
  ASSERT_TRUE(platform::makeDirs(stage()));
  // The record names the offered archive's digest and full size while the file holds only its
  // first 100 bytes, which is how a broken-off download looks.
  test::writeText(stagedZip(), archive.substr(0, 100));
  DownloadRecord record;
  record.sha256 = encodeHex(crypto::sha256(test::bytes(archive)));
  record.size = archive.size();
  ASSERT_TRUE(writeDownloadRecord(stagedZip(), record, files));
  // The text is no valid record, yet its presence alone must make the check report an unfinished
  // update.
  put(std::string(install::stagingFolderName) + "/" + std::string(install::commitRecordName), "not a record");
  const UpdateCheck found = unchanged();
  EXPECT_EQ(found.keptBytes, 100u);
  EXPECT_TRUE(found.unfinished);
  const auto lines = describeCheck(found);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("an interrupted update waits"), std::string::npos) << lines[0];
  // 100 bytes are 0.0001 MB, which one decimal shows as 0.0, so the byte count beside it carries
  // the information.
  EXPECT_NE(lines[1].find("(0.0 MB (100 bytes) of it kept by an earlier start)"), std::string::npos) << lines[1];
}

TEST_F(CheckUpdate, NothingNewerAndRefusedOffers) {
  struct Case {
    std::string manifest;
    bool newer;
    std::string said;
  };
  // The refused cases each leave out one field and keep the other valid, so the message can come
  // only from the missing one.
  const std::string digest = encodeHex(crypto::sha256(test::bytes(archive)));
  const Case cases[] = {
      {manifestFor("0.9.0", "/downloads/game-0.9.1.zip", digest), false,
       "[launcher] dry run: already up to date (v0.9.0); a start would change nothing."},
      {manifestFor("0.9.1", "/downloads/game-0.9.1.zip", ""), true,
       "[launcher] dry run: v0.9.1 is offered over the installed v0.9.0, and a start would refuse it: windows sha256 "
       "missing in manifest"},
      {manifestFor("0.9.1", "", digest), true,
       "[launcher] dry run: v0.9.1 is offered over the installed v0.9.0, and a start would refuse it: windows download "
       "URL missing in manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    publish(c.manifest);
    const UpdateCheck found = unchanged();
    EXPECT_EQ(found.newer, c.newer);
    EXPECT_EQ(describeCheck(found).front(), c.said);
  }
}

// A failure is the update's own, at the same step.
TEST_F(CheckUpdate, FailsAsTheUpdateWould) {
  // 128 hex digits are the length of a 64-byte Ed25519 signature, so the failure expected is that
  // of the verification itself.
  server.serve(std::string(manifestUrl) + ".sig", test::answer(std::string(128, '0') + "\n"));
  const auto before = tree(install);
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_EQ(tree(install), before);
  EXPECT_EQ(found.error().message(), "ed25519 signature verification failed");
  // The real update runs second, after the tree comparison, so nothing it does can blur what the
  // check left.
  auto updated = run();
  ASSERT_FALSE(updated);
  EXPECT_EQ(found.error().message(), updated.error().message());
}

}  // namespace
}  // namespace vh::update
