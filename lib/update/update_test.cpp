/*
 * Runs whole updates against a scripted server and a throwaway install, then checks what they
 * leave on disk, which URLs they ask for and what they report. Apart from the two URL tables, the
 * tests share the RunUpdate fixture, which holds the install folder, the published documents, the
 * archive and a file system that can be told to fail. A test arranges these first, through offer,
 * publish or server.serve, then starts a run and reads the outcome, the request list and the
 * files. Two recorders turn the progress and observer callbacks into lists to compare. Some table
 * tests call SetUp again per case for a fresh start; others reuse one install and must mind what
 * the previous case left.
 */
#include "update/update.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "install/file_list.h"
#include "install/install_layout.h"
#include "install/install_plan.h"
#include "platform/platform.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/run_update_fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/testutil.h"
#include "update/download.h"
#include "update/extract_safe.h"
#include "zip/zip_writer.h"

namespace vh::update {
namespace {

// The table fixes two rules and their order. The first "/api/" past the start cuts the URL there,
// even inside a query, as the "?from=/api/x" row shows. Failing that, a trailing "/manifest.json"
// is dropped, so "/manifest.json" alone gives an empty base. A URL that fits neither rule comes
// back unchanged, like "feed.json" or a bare "manifest.json" with no slash before it.
TEST(UpdateUrls, DerivesTheBaseFromTheManifestUrl) {
  struct Case {
    const char* manifest;
    const char* base;
  };
  const Case cases[] = {
      {"https://h.example/api/v1/updates/manifest.json", "https://h.example"},
      {"https://h.example/files/manifest.json", "https://h.example/files"},
      {"https://h.example/feed.json", "https://h.example/feed.json"},
      {"https://h.example/manifest.json?from=/api/x", "https://h.example/manifest.json?from="},
      {"/api/manifest.json", "/api"},  // "/api/" at the very start does not count
      {"/manifest.json", ""},
      {"manifest.json", "manifest.json"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(deriveBaseUrl(c.manifest), c.base) << c.manifest;
}

// An asset is joined to the base when it begins with a slash; otherwise it is returned as it
// stands, whether a full URL or a bare "game.zip". One trailing slash of the base is dropped
// before joining, and no more than one: "files//" plus "/game.zip" keeps a double slash.
TEST(UpdateUrls, ResolvesTheArchiveAgainstTheBase) {
  struct Case {
    const char* base;
    const char* asset;
    const char* url;
  };
  const Case cases[] = {
      {"https://h.example", "/downloads/game-1.4.zip", "https://h.example/downloads/game-1.4.zip"},
      {"https://h.example/files/", "/game.zip", "https://h.example/files/game.zip"},
      {"https://h.example/files//", "/game.zip", "https://h.example/files//game.zip"},
      {"https://h.example", "game.zip", "game.zip"},
      {"https://h.example", "https://cdn.example/x.zip", "https://cdn.example/x.zip"},
      {"", "/x.zip", "/x.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveDownloadUrl(c.base, c.asset), c.url) << c.base << " + " << c.asset;
}

TEST_F(RunUpdate, AppliesANewerReleaseAndRecordsItsVersion) {
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->updated);
  EXPECT_EQ(outcome->version, "0.9.1");
  EXPECT_EQ(test::readText(install + "/game.exe"), "new game");
  EXPECT_EQ(test::readText(install + "/data/level1.dat"), "level one");
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.1\n");
  EXPECT_FALSE(test::exists(stage()));
  // Comparing the whole list pins the order as well as the number of requests: the manifest, its
  // signature, then the archive, with no retry or extra request in a run that goes well.
  const std::vector<std::string> asked{manifestUrl, std::string(manifestUrl) + ".sig", archiveUrl};
  EXPECT_EQ(server.requests(), asked);
}

// Every report the update makes, in order.
struct RecordedProgress : UpdateProgress {
  // Has no comparison operator, because the tests look at received and total separately: the exact
  // size of the pieces is not part of what they promise.
  struct Download {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
  };
  struct Extract {
    std::size_t current, total;
    std::string name;
    // Lets EXPECT_EQ compare a whole vector of extraction reports at once.
    bool operator==(const Extract&) const = default;
  };
  void onDownload(std::uint64_t received, std::optional<std::uint64_t> total) override {
    downloads.push_back({received, total});
  }
  void onExtract(std::size_t current, std::size_t total, std::string_view name) override {
    // The name arrives as a view, which need not outlive the call, so the record keeps its own
    // copy.
    extracts.push_back({current, total, std::string(name)});
  }
  std::vector<Download> downloads;
  std::vector<Extract> extracts;
};

TEST_F(RunUpdate, ProgressRisesToTheWholeArchiveThenCountsTheFiles) {
  zip::Writer writer;
  ASSERT_TRUE(writer.addFile("game.exe", test::bytes("new game")));
  ASSERT_TRUE(writer.addDirectory("data/"));  // folders are not counted
  // Large enough to make the download arrive in several pieces; with a tiny archive the count of
  // reports checked below would not be reached.
  ASSERT_TRUE(writer.addFile("data/big.pak", test::bytes(noise(200 * 1024))));
  // A name outside ASCII has to come through the archive and the progress report byte for byte.
  ASSERT_TRUE(writer.addFile("数据/地图.pak", test::bytes("map")));
  auto bytes = writer.finish();
  ASSERT_TRUE(bytes);
  archive.assign(bytes->begin(), bytes->end());
  server.serve(archiveUrl, test::answer(archive));
  // The archive served is a new one, so the manifest has to carry its digest; with the fixture's
  // earlier manifest the run would end in a sha256 mismatch.
  publish(manifestFor("0.9.1", "/downloads/game-0.9.1.zip", encodeHex(crypto::sha256(*bytes))));

  RecordedProgress progress;
  auto outcome = run("", &progress);
  ASSERT_TRUE(outcome) << outcome.error().message();

  ASSERT_GE(progress.downloads.size(), 4u);  // the start, then several pieces
  // The first report comes before any byte has arrived, so a progress display can show the total
  // from the start.
  EXPECT_EQ(progress.downloads.front().received, 0u);
  EXPECT_EQ(progress.downloads.back().received, archive.size());
  for (std::size_t i = 0; i < progress.downloads.size(); ++i) {
    EXPECT_EQ(progress.downloads[i].total, archive.size()) << i;
    if (i > 0) {
      // Strictly greater: a report that repeats the previous count would fail here, as would one
      // that goes back.
      EXPECT_GT(progress.downloads[i].received, progress.downloads[i - 1].received) << i;
    }
  }
  // Three files give the counts 1 to 3, with the folder entry left out of the total. The fourth
  // report repeats 3 of 3 with an empty name and closes the extraction.
  const std::vector<RecordedProgress::Extract> files{
      {1, 3, "game.exe"}, {2, 3, "data/big.pak"}, {3, 3, "数据/地图.pak"}, {3, 3, ""}};
  EXPECT_EQ(progress.extracts, files);
}

// The total is the signed size (even where the server says otherwise); an offer without one is
// refused before the download (ResumedDownload.AnOfferWithoutAPositiveSizeIsRefused).
TEST_F(RunUpdate, DownloadTotalComesFromTheManifest) {
  // The digest is the true one in all three cases, so the second can fail on its size alone.
  const std::string sha = encodeHex(crypto::sha256(test::bytes(archive)));
  struct Case {
    std::int64_t sizeBytes;
    bool serverDeclares;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {static_cast<std::int64_t>(archive.size()), true, archive.size()},
      {static_cast<std::int64_t>(archive.size()) + 10, true, archive.size() + 10},
      {static_cast<std::int64_t>(archive.size()), false, archive.size()},
  };
  for (const Case& c : cases) {
    // A case that succeeds leaves 0.9.1 here, and the next run would then find nothing newer and
    // download nothing. Putting 0.9.0 back makes each case start a download.
    test::writeText(install + "/version.txt", "0.9.0\n");
    auto response = test::answer(archive);
    response.declaresLength = c.serverDeclares;
    server.serve(archiveUrl, response);
    // Written out by hand so that size_bytes can differ from the archive's real size; the second
    // case signs ten bytes too many.
    publish(R"({"version":"0.9.1","windows":{"url":"/downloads/game-0.9.1.zip","sha256":")" + sha +
            R"(","size_bytes":)" + std::to_string(c.sizeBytes) + "}}");
    RecordedProgress progress;
    auto outcome = run("", &progress);
    // A signed size the archive does not have is refused once the download ends.
    ASSERT_EQ(outcome.has_value(), c.sizeBytes == static_cast<std::int64_t>(archive.size()))
        << (outcome ? std::string() : outcome.error().message());
    ASSERT_FALSE(progress.downloads.empty());
    // In the second case the server declares the real length while the reports show ten more,
    // which proves that the manifest's number wins. In the third the server declares none and the
    // total is still known.
    for (const auto& d : progress.downloads) EXPECT_EQ(d.total, c.total) << c.sizeBytes << " " << c.serverDeclares;
  }
}

// A download that fails tells no extraction; nothing is reported past the failure.
TEST_F(RunUpdate, ProgressEndsWithAFailedDownload) {
  // Half of the archive arrives before the connection breaks, so there is progress to report but
  // no complete file to extract.
  server.serve(archiveUrl, test::breaksAfter(archive, archive.size() / 2));
  RecordedProgress progress;
  EXPECT_FALSE(run("", &progress));
  ASSERT_FALSE(progress.downloads.empty());
  EXPECT_LT(progress.downloads.back().received, archive.size());
  EXPECT_TRUE(progress.extracts.empty());
}

TEST_F(RunUpdate, NothingNewerTouchesNothing) {
  // Covers an equal version, an equal one written with a leading "v", and a higher one with fewer
  // parts. None of the three ends in a newline, unlike the file an update writes, so the reading
  // must cope with both forms.
  for (const char* installed : {"0.9.1", "v0.9.1", "1.0"}) {
    test::writeText(install + "/version.txt", installed);
    auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_FALSE(outcome->updated);
    // The outcome names the version the manifest offers, not the installed one: with 1.0 installed
    // it still says 0.9.1.
    EXPECT_EQ(outcome->version, "0.9.1");
    EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
    EXPECT_FALSE(test::exists(stage()));
  }
  // Three runs of two requests each, for the manifest and its signature.
  EXPECT_EQ(server.requests().size(), 6u);  // the two documents each time, never the archive
}

// Failures before anything is downloaded: the install folder and any earlier staging folder
// stay exactly as they were.
TEST_F(RunUpdate, FailuresBeforeTheDownloadChangeNothing) {
  const std::string sig = std::string(manifestUrl) + ".sig";
  struct Case {
    const char* name;
    std::function<void(RunUpdate&)> arrange;
    // The expected start of the message. Empty means that any failure will do, as for the
    // malformed JSON, where the parser's wording is not pinned.
    std::string error;
  };
  const std::vector<Case> cases{
      {"manifest 404", [&](RunUpdate& t) { t.server.serve(manifestUrl, test::statusOnly(404)); },
       std::string("unexpected status 404 for ") + manifestUrl},
      {"manifest unreachable", [&](RunUpdate& t) { t.server.serve(manifestUrl, test::failing(net::Failure::connect)); },
       std::string("GET ") + manifestUrl + ": cannot connect"},
      {"signature 404", [&](RunUpdate& t) { t.server.serve(sig, test::statusOnly(404)); },
       "signature missing: unexpected status 404 for " + sig},
      {"signature broken off", [&](RunUpdate& t) { t.server.serve(sig, test::breaksAfter("abc", 1)); },
       "signature missing: GET " + sig + ": reading the response failed"},
      {"wrong signature", [&](RunUpdate& t) { t.server.serve(sig, test::answer(std::string(128, '0'))); },
       "ed25519 signature verification failed"},
      {"bad public key", [&](RunUpdate& t) { t.publicKey = "00"; }, "invalid public key"},
      {"not JSON", [&](RunUpdate& t) { t.publish("{\"version\": 1.0.1}"); }, ""},
      {"no archive URL", [&](RunUpdate& t) { t.publish(t.manifestFor("0.9.1", "", "ab")); },
       "windows download URL missing in manifest"},
      {"no digest", [&](RunUpdate& t) { t.publish(t.manifestFor("0.9.1", "/x.zip", "")); },
       "windows sha256 missing in manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the server's answers, the public key and the install, so that one case's
    // arrangement does not leak into the next. It has to come before arrange, which would
    // otherwise be undone by it.
    SetUp();
    ASSERT_TRUE(platform::makeDirs(stage()));
    // A leftover of an earlier run. It shows whether the staging folder is cleared too soon,
    // before the update is known to be worth downloading.
    test::writeText(stage() + "/left.zip", "from before");
    c.arrange(*this);
    auto outcome = run();
    ASSERT_FALSE(outcome);
    if (!c.error.empty()) {
      // Compares a prefix, since some messages go on with details such as a cause; substr copes
      // with a message shorter than the prefix.
      EXPECT_EQ(outcome.error().message().substr(0, c.error.size()), c.error);
    }
    EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
    EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
    EXPECT_EQ(test::readText(stage() + "/left.zip"), "from before");
  }
}

TEST_F(RunUpdate, DownloadFailuresLeaveTheInstallAndTellWhatIsStaged) {
  struct Case {
    const char* name;
    test::ScriptedResponse response;
    std::string error;
    std::optional<std::string> staged;  // update.zip's content afterwards, nullopt: absent
  };
  // These cases share one install without a SetUp between them, so their order counts. The
  // broken-off one comes last because it leaves a partial update.zip, which a later case would
  // find in its staging folder. The "wrong bytes" answer is also shorter than the signed size, yet
  // the error speaks of the digest: that is what gets reported when both are wrong.
  const std::vector<Case> cases{
      {"404", test::statusOnly(404), "download failed HTTP 404", std::nullopt},
      {"wrong bytes", test::answer("not the archive"), "sha256 mismatch: expected ", std::nullopt},
      {"longer than signed", test::answer(archive + "trailing junk"),
       "download larger than the manifest's size_bytes (", std::nullopt},
      {"broken off", test::breaksAfter(archive, 10), std::string("GET ") + archiveUrl + ": reading the response failed",
       archive.substr(0, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve(archiveUrl, c.response);
    auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message().substr(0, c.error.size()), c.error);
    // The staging folder outlives a failed download even when the archive in it was removed.
    EXPECT_TRUE(platform::stat(stage())->isDirectory);
    EXPECT_EQ(test::exists(stagedZip()), c.staged.has_value());
    if (c.staged) {
      // The ten bytes that arrived before the break stay as they are, unlike a body with the wrong
      // digest or one that is too long, which is removed.
      EXPECT_EQ(test::readText(stagedZip()), *c.staged);
    }
    EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
    EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  }
}

TEST_F(RunUpdate, StagingFolderThatCannotBeMadeIsTheError) {
  // The predicate is asked with the name of the operation and its path; matching both lets every
  // other file operation of the run succeed.
  files.failWhen = [](std::string_view op, std::string_view path) {
    return op == "makeDirs" && path.ends_with(".update_stage");
  };
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message().find("injected failure"), std::string::npos);
  // The manifest and its signature were fetched, the archive was not: the folder is made before
  // the download is asked for.
  EXPECT_EQ(server.requests().size(), 2u);
}

// A refused entry after good ones: nothing of the archive is applied, version.txt inside it
// included, and the archive goes: the same archive would only be refused again.
TEST_F(RunUpdate, ExtractionFailureLeavesTheInstallAsItWas) {
  // The bad entry stands last on purpose, so that two good ones precede it and a careless
  // extraction would already have written them.
  offer({{"version.txt", "0.9.1-from-archive\n"}, {"game.exe", "new game"}, {"../escape.txt", "x"}});
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "unsafe zip entry path: ../escape.txt");
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  EXPECT_FALSE(test::exists(stagedZip()));
  // With the archive removed nothing is left in the staging folder, so it goes too; after a failed
  // download it stays.
  EXPECT_FALSE(test::exists(stage()));
  EXPECT_FALSE(test::exists(dir / "escape.txt"));
}

TEST_F(RunUpdate, ReplacesTheRunningLauncherByMovingItAside) {
  const std::string launcher = install + "/VANTERHOLME_Launcher.exe";
  test::writeText(launcher, "old launcher");
  offer({{"VANTERHOLME_Launcher.exe", "new launcher"}});
  // Passing the launcher's path marks that file as the running program, which is replaced under
  // different rules from the other files.
  auto outcome = run(launcher);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(test::readText(launcher), "new launcher");
  // The old launcher is still there after a successful run. Windows does not let a running
  // program's file be deleted, so finish leaves it to the next start, while other files moved
  // aside are removed at once.
  EXPECT_EQ(test::readText(movedAsidePath(launcher)), "old launcher");
}

// version.txt is part of the transaction: when its new content cannot be written, nothing of
// the update is applied, and the next start tries again.
TEST_F(RunUpdate, VersionFileThatCannotBeWrittenAppliesNothing) {
  // Strikes the temporary file that holds the new version.txt, not version.txt itself: new content
  // is first written beside its final name and renamed into place later.
  files.failWhen = [](std::string_view op, std::string_view path) {
    return op == "create" && path.ends_with("version.txt" + std::string(install::updateTempSuffix));
  };
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message().find("injected failure"), std::string::npos);
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  EXPECT_FALSE(test::exists(install + "/data"));  // the folder the update made is gone again
}

// A version longer than version.txt can hold would read back as 0.0.0 and be applied on every
// start: refused before the archive is fetched.
TEST_F(RunUpdate, VersionTooLongToRecordIsRefusedBeforeTheDownload) {
  // Two characters plus 5000 digits make the 5002 bytes named in the message, well above the limit
  // of 4095.
  offer({{"game.exe", "new game"}}, "1." + std::string(5000, '1'));
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "manifest version is 5002 bytes long; version.txt holds at most 4095");
  // The manifest and the signature; a third request would mean that the archive was fetched for an
  // update that cannot be recorded.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
}

TEST_F(RunUpdate, ReadOnlyVersionFileIsReplaced) {
  // The attribute must not stop the update. The old file is renamed aside rather than overwritten,
  // and when it cannot be deleted there, removeAside clears the attribute and tries again.
  test::makeReadOnly(install + "/version.txt");
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.1\n");
}

// Each step a run takes, as its observer hears of them; a run that stops is heard of up to
// that step and no further.
struct RecordedSteps : UpdateObserver {
  void onManifestFetched(std::string_view url, const Result<std::vector<std::uint8_t>>& bytes) override {
    // A success is recorded with its byte count and a failure with the word "failed", so one
    // string tells both what was fetched and how it went.
    steps.push_back("manifest " + std::string(url) + (bytes ? " " + std::to_string(bytes->size()) : " failed"));
  }
  void onSignatureFetched(std::string_view url, const Result<std::vector<std::uint8_t>>& bytes) override {
    steps.push_back("signature " + std::string(url) + (bytes ? "" : " failed"));
  }
  void onSignatureChecked(const Status& verdict) override {
    steps.push_back(verdict ? "verified" : "refused: " + verdict.error().message());
  }
  void onManifestRead(const Result<UpdateManifest>& manifest) override {
    steps.push_back(manifest ? "read " + manifest->Version : "unreadable");
  }
  void onArchiveUrl(std::string_view url) override { steps.push_back("archive " + std::string(url)); }
  // Called for a bad archive as well: the digest verdict comes as a separate status, and a
  // mismatch is added to the step instead of replacing it.
  void onArchiveReceived(const ArchiveReceived& archive, const Status& digest) override {
    steps.push_back("received " + std::to_string(archive.size) + " " + std::string(archive.sha256) +
                    (archive.reused ? " reused" : "") + (digest ? "" : " mismatch"));
    // Kept apart from the steps because it depends on the folder the test runs in, which the
    // expected strings cannot contain.
    path = archive.path;
  }
  void onPlan(const install::InstallPlan& plan) override {
    steps.push_back(strprintf("plan: %zu written, %zu removed%s", plan.write.size(), plan.remove.size(),
                              plan.applies() ? "" : ", refused"));
  }
  std::vector<std::string> steps;
  std::string path;
};

TEST_F(RunUpdate, TheObserverHearsEachStepUntilTheRunStops) {
  const std::string sig = std::string(manifestUrl) + ".sig";
  // Taken before the loop calls SetUp again, as are the expected archive size and digest. The
  // comparisons hold because SetUp produces the same manifest length and archive each time; a
  // fixture with varying content would need these worked out per case.
  const std::string size = std::to_string(manifest.size());
  // Has to build the same text as RecordedSteps::onArchiveReceived, less its suffixes.
  auto received = [](const std::string& bytes) {
    return "received " + std::to_string(bytes.size()) + " " + encodeHex(crypto::sha256(test::bytes(bytes)));
  };
  const std::vector<std::string> documents{"manifest " + std::string(manifestUrl) + " " + size, "signature " + sig};
  // Puts the two fetch steps, which are common to the cases that got both documents, in front of
  // what follows them.
  auto then = [&](std::vector<std::string> more) {
    std::vector<std::string> all = documents;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* name;
    std::function<void(RunUpdate&)> arrange;
    std::vector<std::string> steps;
  };
  // Each list ends at the step where the run stops: a refused signature means the manifest is not
  // read, and an equal version means no archive URL is worked out. The applied case has no plan
  // step, because the fixture's archive carries no file list.
  const std::vector<Case> cases{
      {"applied", [](RunUpdate&) {},
       then({"verified", "read 0.9.1", std::string("archive ") + archiveUrl, received(archive)})},
      {"manifest 404",
       [&](RunUpdate& t) { t.server.serve(manifestUrl, test::statusOnly(404)); },
       {"manifest " + std::string(manifestUrl) + " failed"}},
      {"signature 404",
       [&](RunUpdate& t) { t.server.serve(sig, test::statusOnly(404)); },
       {documents[0], "signature " + sig + " failed"}},
      {"wrong signature", [&](RunUpdate& t) { t.server.serve(sig, test::answer(std::string(128, '0'))); },
       then({"refused: ed25519 signature verification failed"})},
      {"nothing newer", [&](RunUpdate& t) { test::writeText(t.install + "/version.txt", "0.9.1\n"); },
       then({"verified", "read 0.9.1"})},
      {"wrong bytes", [&](RunUpdate& t) { t.server.serve(archiveUrl, test::answer("not the archive")); },
       then({"verified", "read 0.9.1", std::string("archive ") + archiveUrl,
             received("not the archive") + " mismatch"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange(*this);
    RecordedSteps seen;
    // Set up by hand instead of through run, so that an observer can be attached. The recorder is
    // declared first and so outlives the system that reports to it.
    UpdateSystem system(files);
    system.makeClient = [this](std::chrono::nanoseconds t) { return server.client(t); };
    system.observer = seen;
    (void)runUpdate(manifestUrl, publicKey, install, system);
    EXPECT_EQ(seen.steps, c.steps);
    // Empty in the cases that stop before an archive arrives. The others are compared after
    // cleanPath, so that a different spelling of the same path does not count as a difference.
    if (!seen.path.empty()) {
      EXPECT_EQ(cleanPath(seen.path), cleanPath(stagedZip()));
    }
  }
}

// An archive with a file list is planned before anything is written, and the plan is heard of
// whether it applies or not.
TEST_F(RunUpdate, TheObserverHearsThePlan) {
  // Builds the text of a file list from names and contents, with the size and digest worked out
  // from the same bytes that go into the archive, so the two agree.
  auto listed = [](const std::vector<std::pair<std::string, std::string>>& files) {
    install::FileList list;
    for (const auto& [name, content] : files) {
      list.files.push_back({name, content.size(), encodeHex(crypto::sha256(test::bytes(content)))});
    }
    return install::formatFileList(list);
  };
  // Applies: both files written. Refused: the list names a file neither in the archive nor here.
  const std::string full = listed({{"data/level1.dat", "level one"}, {"game.exe", "new game"}});
  const std::string more = listed({{"data/level1.dat", "level one"}, {"game.exe", "new game"}, {"maps.dat", "m"}});
  for (const auto& [list, step] :
       {std::pair{full, "plan: 2 written, 0 removed"}, std::pair{more, "plan: 2 written, 0 removed, refused"}}) {
    SCOPED_TRACE(step);
    SetUp();
    // Three entries but two files written in the plan: the list itself is not counted among them.
    offer({{"game.exe", "new game"}, {"data/level1.dat", "level one"}, {".vanterholme/file-list.txt", list}});
    RecordedSteps seen;
    UpdateSystem system(files);
    system.makeClient = [this](std::chrono::nanoseconds t) { return server.client(t); };
    system.observer = seen;
    (void)runUpdate(manifestUrl, publicKey, install, system);
    ASSERT_FALSE(seen.steps.empty());
    // The plan is the last step heard of in both cases, whether the files are then written or the
    // run is refused.
    EXPECT_EQ(seen.steps.back(), step);
  }
}

// Small files take a whole allocation unit each: 300 one-byte files and version.txt need
// 1.23 MB, not 306 bytes, and a disk with less is told before any write.
TEST_F(RunUpdate, EachNewFileCountsAWholeAllocationUnit) {
  std::vector<std::pair<std::string, std::string>> small;
  for (int i = 0; i < 300; ++i) small.emplace_back("data/f" + std::to_string(i) + ".txt", "x");
  offer(small);
  // 300 units are 1,228,800 bytes and the need is 301 units, or 1,232,896, so the disk is short by
  // exactly one unit, the one for version.txt. The message still says 2 MB needed and 1 MB free,
  // because the need is rounded up and the free space down.
  files.freeBytes = 300 * 4096;  // room for the archive, not for a unit per file and version.txt
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(
      outcome.error().message().starts_with("not enough disk space for the update's files: 2 MB needed, 1 MB free"))
      << outcome.error().message();
  EXPECT_FALSE(test::exists(install + "/data"));
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  // Exactly the space needed is enough. The refused run changed nothing in the install, so the
  // same offer is still newer and can be tried again.
  files.freeBytes = 301 * 4096;
  ASSERT_TRUE(run());
}

// size_bytes is the archive's exact size: a download that ends short of it is refused, and not
// kept, even when its digest is the manifest's.
TEST_F(RunUpdate, AnArchiveShorterThanItsSignedSizeIsRefused) {
  const std::string signedSize = std::to_string(archive.size());
  std::string longer = manifest;
  // 13 is the length of "size_bytes": with its quotes and colon, so the replacement covers the key
  // and its digits. If the fixture wrote the manifest with a space after the colon, find would
  // return npos and replace would throw.
  longer.replace(longer.find("\"size_bytes\":" + signedSize), 13 + signedSize.size(),
                 "\"size_bytes\":" + std::to_string(archive.size() + 10));
  publish(longer);
  auto outcome = run();
  ASSERT_FALSE(outcome);
  // The digest matches here, so it is the size check that refuses the archive, and the message
  // gives both numbers.
  EXPECT_EQ(outcome.error().message(), "download ended after " + signedSize + " bytes; the manifest's size_bytes is " +
                                           std::to_string(archive.size() + 10));
  EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
  EXPECT_FALSE(test::exists(stagedZip()));
}

}  // namespace
}  // namespace vh::update
