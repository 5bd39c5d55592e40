// The download as the update runs it across starts: what a start keeps, what the next one
// asks for and does with each answer, and what it never keeps.

#include "update/download.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "install/install_layout.h"
#include "platform/platform.h"
#include "tests/support/run_update_fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/testutil.h"
#include "update/download_record.h"
#include "update/update_record.h"
#include "update/update.h"

namespace vh::update {
namespace {

constexpr const char* etag = "\"5f3a-1c2b\"";
constexpr const char* otherEtag = "\"77aa-0001\"";

// The first thing the download reports.
struct FirstReport : UpdateProgress {
  void onDownload(std::uint64_t received, std::optional<std::uint64_t> total) override {
    if (!first) first = {received, total};
  }
  void onExtract(std::size_t, std::size_t, std::string_view) override {}
  std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> first;
};

class ResumedDownload : public RunUpdate {
 public:
  void SetUp() override {
    RunUpdate::SetUp();
    offer({{"game.exe", "new game"}, {"data/big.pak", noise(300 * 1024)}});
    half = archive.size() / 2 + 123;  // not on a piece's edge
  }

  // A fresh install and release, for each case of a table.
  void again() {
    ASSERT_TRUE(platform::removeTree(install));
    files.failWhen = nullptr;
    files.freeBytes.reset();
    server = test::ScriptedServer();
    SetUp();
  }

  DownloadRecord recordOf(std::string validator = etag) const {
    DownloadRecord record{encodeHex(crypto::sha256(test::bytes(archive))), archive.size(), {}, {}};
    if (!validator.empty()) {
      record.validatorKind = DownloadRecord::Validator::etag;
      record.validator = validator;
    }
    return record;
  }

  // What a killed start left: `bytes` as update.zip and `record` beside it.
  void keep(const std::string& bytes, const std::optional<std::string>& record) {
    ASSERT_TRUE(platform::makeDirs(stage()));
    test::writeText(stagedZip(), bytes);
    if (record) test::writeText(downloadRecordPath(stagedZip()), *record);
  }
  void keepHalf() { keep(archive.substr(0, half), *formatDownloadRecord(recordOf())); }

  std::vector<test::SentRequest> archiveRequests() const {
    std::vector<test::SentRequest> out;
    for (const auto& sent : server.sent()) {
      if (sent.url == archiveUrl) out.push_back(sent);
    }
    return out;
  }

  void expectApplied(const UpdateOutcome& outcome) {
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->updated);
    EXPECT_EQ(test::readText(install + "/data/big.pak"), offered()[1].second);
    EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.1\n");
    EXPECT_FALSE(test::exists(stage()));
  }
  void expectNothingKept() {
    EXPECT_FALSE(test::exists(stagedZip()));
    EXPECT_FALSE(test::exists(downloadRecordPath(stagedZip())));
  }
  void expectUntouched() {
    EXPECT_EQ(test::readText(install + "/game.exe"), "old game");
    EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
  }

  std::size_t half = 0;
};

TEST_F(ResumedDownload, ABrokenDownloadIsContinuedByTheNextStart) {
  const char* date = "Tue, 15 Dec 2026 10:00:00 GMT";
  struct Case {
    const char* name;
    net::Failure failure;
    std::string etag, lastModified;
    std::string ifRange;  // what the second start sends back
  };
  const std::vector<Case> cases{
      {"broken off, strong ETag", net::Failure::read, etag, date, etag},
      {"deadline passed", net::Failure::deadline, etag, "", etag},
      {"weak ETag: the date instead", net::Failure::read, "W/\"5f3a\"", date, date},
      {"no validator at all", net::Failure::read, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    test::ScriptedResponse first = test::breaksAfter(archive, half);
    first.failure = c.failure;
    first.etag = c.etag;
    first.lastModified = c.lastModified;
    server.serve(archiveUrl, first);
    auto outcome = run();
    ASSERT_FALSE(outcome);
    const std::string kept = "; " + formatMegabytes(half, false) + " of " + formatMegabytes(archive.size(), true) +
                             " MB kept; the next start continues";
    EXPECT_TRUE(outcome.error().message().ends_with(kept)) << outcome.error().message();
    EXPECT_EQ(test::readText(stagedZip()), archive.substr(0, half));
    expectUntouched();

    test::ScriptedResponse rest = test::rangesOf(archive, c.etag);
    rest.lastModified = c.lastModified;
    server.serve(archiveUrl, rest);
    FirstReport progress;
    expectApplied(run("", &progress));
    const auto asked = archiveRequests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[0].range);
    EXPECT_EQ(asked[0].acceptEncoding, "gzip");
    ASSERT_TRUE(asked[1].range);
    EXPECT_EQ(asked[1].range->from, half);
    EXPECT_EQ(asked[1].range->ifRange, c.ifRange);
    EXPECT_EQ(asked[1].acceptEncoding, "identity");  // a range of a compressed body is none of the file
    ASSERT_TRUE(progress.first);
    EXPECT_EQ(progress.first->first, half);
    EXPECT_EQ(progress.first->second, archive.size());
  }
}

// Each answer to the request for the rest. Those that cannot be appended to the kept part
// either bring the whole archive (200) or drop the part, so the next start asks for all of it.
TEST_F(ResumedDownload, AnswersToTheRequestForTheRest) {
  auto partial = [&](std::string contentRange, std::string tag, std::string encoding = "") {
    test::ScriptedResponse response = test::answer(archive.substr(half));
    response.status = 206;
    response.contentRange = std::move(contentRange);
    response.etag = std::move(tag);
    response.contentEncoding = std::move(encoding);
    return response;
  };
  const std::string size = std::to_string(archive.size());
  const std::string rightRange =
      "bytes " + std::to_string(half) + "-" + std::to_string(archive.size() - 1) + "/" + size;
  test::ScriptedResponse whole = test::answer(archive);
  whole.etag = otherEtag;
  struct Case {
    const char* name;
    test::ScriptedResponse response;
    std::string error;  // empty: applied
    bool keptAfter;     // the part stays for the next start
  };
  const std::vector<Case> cases{
      {"the rest", test::rangesOf(archive, etag), "", false},
      {"the rest, no validator named", partial(rightRange, ""), "", false},
      {"whole archive again (ranges not served)", whole, "", false},
      {"archive changed on the server (If-Range)", test::rangesOf(archive, otherEtag), "", false},
      {"416", test::statusOnly(416), "HTTP 416", false},
      {"range from another byte", partial("bytes 0-" + std::to_string(archive.size() - 1) + "/" + size, etag),
       "sent Content-Range \"bytes 0-", false},
      {"range of a longer file",
       partial("bytes " + std::to_string(half) + "-" + size + "/" + std::to_string(archive.size() + 1), etag),
       "sent Content-Range", false},
      {"no Content-Range", partial("", etag), "sent Content-Range \"\"", false},
      {"another version despite If-Range", partial(rightRange, otherEtag), "sent another version of the archive",
       false},
      {"compressed range", partial(rightRange, etag, "gzip"), "sent it encoded (Content-Encoding: gzip)", false},
      {"404", test::statusOnly(404), "download failed HTTP 404", true},
      {"no answer", test::failing(net::Failure::connect), "cannot connect", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    keepHalf();
    server.serve(archiveUrl, c.response);
    auto outcome = run();
    if (c.error.empty()) {
      expectApplied(outcome);
      continue;
    }
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message().find(c.error), std::string::npos) << outcome.error().message();
    expectUntouched();
    if (c.keptAfter) {
      EXPECT_TRUE(outcome.error().message().ends_with(" MB kept; the next start continues"));
      EXPECT_EQ(test::readText(stagedZip()), archive.substr(0, half));
      EXPECT_TRUE(readDownloadRecord(stagedZip(), files));
    } else {
      EXPECT_TRUE(outcome.error().message().ends_with(
          "; the kept part was removed and the next start downloads the archive whole"));
      expectNothingKept();
    }
    // The next start: the rest when the part stayed, else everything, and the update applies.
    server.serve(archiveUrl, test::rangesOf(archive, etag));
    expectApplied(run());
    const auto asked = archiveRequests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].range.has_value(), c.keptAfter);
  }
}

// What a start finds that it must not go on from: it downloads from the first byte, in the
// same start, and applies the update.
TEST_F(ResumedDownload, KeptBytesThatAreNotUsed) {
  const std::string good = *formatDownloadRecord(recordOf());
  auto recordWith = [&](std::function<void(DownloadRecord&)> change) {
    DownloadRecord record = recordOf();
    change(record);
    return *formatDownloadRecord(record);
  };
  auto edited = [&](std::string from, std::string to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::function<void(ResumedDownload&)> arrange;
  };
  const std::vector<Case> cases{
      {"longer than size_bytes", [&](ResumedDownload& t) { t.keep(t.archive + "x", good); }},
      {"complete but other bytes", [&](ResumedDownload& t) { t.keep(noise(t.archive.size()), good); }},
      {"empty", [&](ResumedDownload& t) { t.keep("", good); }},
      {"of another digest",
       [&](ResumedDownload& t) {
         t.keep(t.archive.substr(0, t.half), recordWith([](DownloadRecord& r) { r.sha256.assign(64, 'a'); }));
       }},
      {"of another size",
       [&](ResumedDownload& t) {
         t.keep(t.archive.substr(0, t.half), recordWith([](DownloadRecord& r) { r.size += 1; }));
       }},
      {"no record", [&](ResumedDownload& t) { t.keep(t.archive.substr(0, t.half), std::nullopt); }},
      {"record cut short", [&](ResumedDownload& t) { t.keep(t.archive.substr(0, t.half), good.substr(0, 40)); }},
      {"record without its last line end",
       [&](ResumedDownload& t) { t.keep(t.archive.substr(0, t.half), good.substr(0, good.size() - 1)); }},
      {"record of another format",
       [&](ResumedDownload& t) { t.keep(t.archive.substr(0, t.half), edited("record 1", "record 2")); }},
      {"digest in capitals",
       [&](ResumedDownload& t) {
         std::string upper = recordOf().sha256;
         for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         t.keep(t.archive.substr(0, t.half), edited(recordOf().sha256, upper));
       }},
      {"size with a leading zero",
       [&](ResumedDownload& t) { t.keep(t.archive.substr(0, t.half), edited("size\t", "size\t0")); }},
      {"unknown validator",
       [&](ResumedDownload& t) { t.keep(t.archive.substr(0, t.half), edited("etag\t", "crc\t")); }},
      {"a line more", [&](ResumedDownload& t) { t.keep(t.archive.substr(0, t.half), edited("end\n", "x\nend\n")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    c.arrange(*this);
    server.serve(archiveUrl, test::rangesOf(archive, etag));
    expectApplied(run());
    const auto asked = archiveRequests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].range);
  }
}

// A staging folder of another archive goes whole; one of this archive keeps what else is in it.
TEST_F(ResumedDownload, AnotherArchiveClearsTheStagingFolder) {
  keep(archive.substr(0, half), *formatDownloadRecord(recordOf()));
  test::writeText(stage() + "/left.txt", "from an older launcher");
  server.serve(archiveUrl, test::breaksAfter(archive, 10));
  ASSERT_FALSE(run());
  EXPECT_TRUE(test::exists(stage() + "/left.txt"));

  offer({{"game.exe", "newer game"}, {"data/big.pak", noise(300 * 1024 + 1)}}, "0.9.2");
  server.serve(archiveUrl, test::breaksAfter(archive, 10));
  ASSERT_FALSE(run());
  EXPECT_FALSE(test::exists(stage() + "/left.txt"));
  EXPECT_EQ(test::readText(stagedZip()), archive.substr(0, 10));
}

// A commit record that a start could not finish cleaning up (an old file that would not go)
// stays for the next start's recovery, whatever archive is offered meanwhile: the staging
// folder is not cleared under it, and no newer update starts over it (its record would take
// the place of the one still needed).
TEST_F(ResumedDownload, APendingCommitRecordKeepsItsStagingFolder) {
  server.serve(archiveUrl, test::rangesOf(archive, etag));
  files.failWhen = [](std::string_view op, std::string_view path) {
    return op == "remove" && path.ends_with(install::updateAsideSuffix);
  };
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_TRUE(test::exists(recordPath(install)));

  offer({{"game.exe", "newer game"}}, "0.9.2");
  server.serve(archiveUrl, test::statusOnly(404));
  outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "the last update is not finished yet (a file it moved aside is still in use); this start does not "
            "update, a later one does");
  EXPECT_EQ(archiveRequests().size(), 1u);  // the first run's only
  EXPECT_TRUE(test::exists(recordPath(install)));

  files.failWhen = nullptr;
  server.serve(archiveUrl, test::rangesOf(archive, etag));
  outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(test::readText(install + "/game.exe"), "newer game");
  EXPECT_FALSE(test::exists(stage()));
  EXPECT_FALSE(test::exists(install + "/game.exe" + std::string(install::updateAsideSuffix)));
}

// An archive downloaded whole by a start whose extraction failed is applied by the next start
// without a request for it.
TEST_F(ResumedDownload, AVerifiedArchiveIsNeverFetchedTwice) {
  server.serve(archiveUrl, test::rangesOf(archive, etag));
  files.failWhen = [](std::string_view op, std::string_view path) {
    return op == "create" && path.ends_with("big.pak" + std::string(install::updateTempSuffix));
  };
  ASSERT_FALSE(run());
  expectUntouched();
  EXPECT_EQ(test::readText(stagedZip()), archive);

  files.failWhen = nullptr;
  FirstReport progress;
  expectApplied(run("", &progress));
  EXPECT_EQ(archiveRequests().size(), 1u);
  ASSERT_TRUE(progress.first);
  EXPECT_EQ(progress.first->first, archive.size());
}

TEST_F(ResumedDownload, TooLittleFreeSpaceFailsBeforeAnyByte) {
  server.serve(archiveUrl, test::rangesOf(archive, etag));
  const std::string needed = formatMegabytes(archive.size(), true);
  files.freeBytes = archive.size() - 1;
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message().starts_with("not enough disk space for the download: " + needed +
                                                    " MB needed, 0 MB free in "))
      << outcome.error().message();
  EXPECT_TRUE(archiveRequests().empty());
  expectUntouched();

  // With half kept, only the rest must fit.
  keepHalf();
  files.freeBytes = archive.size() - half - 1;
  ASSERT_FALSE(run());
  EXPECT_TRUE(archiveRequests().empty());
  files.freeBytes = archive.size() - half;
  outcome = run();
  // The download fits; the new files (larger than the rest of the archive) do not, and the
  // archive goes rather than keep the disk full.
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message().starts_with("not enough disk space for the update's files: "))
      << outcome.error().message();
  EXPECT_TRUE(outcome.error().message().ends_with(" MB) is removed, and must fit beside them"))
      << outcome.error().message();
  EXPECT_FALSE(test::exists(stagedZip()));
  expectUntouched();
  EXPECT_FALSE(test::exists(install + "/data"));

  files.freeBytes.reset();
  expectApplied(run());
  EXPECT_EQ(archiveRequests().size(), 2u);
}

// A write that fails (a full disk) at any piece, of a first download or of a resumed one, ends
// the download and removes what it kept; the next start downloads all of it.
TEST_F(ResumedDownload, AWriteThatFailsRemovesWhatWasKept) {
  for (bool resumed : {false, true}) {
    for (int failing = 1;; ++failing) {
      SCOPED_TRACE((resumed ? "resumed, write " : "first download, write ") + std::to_string(failing));
      again();
      if (resumed) keepHalf();
      server.serve(archiveUrl, test::rangesOf(archive, etag));
      int writes = 0;
      files.failWhen = [&](std::string_view op, std::string_view path) {
        return op == "write" && path.ends_with("update.zip") && ++writes == failing;
      };
      auto outcome = run();
      if (writes < failing) {
        expectApplied(outcome);  // every write was made
        ASSERT_GT(failing, 3);
        break;
      }
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error().message().find("injected failure"), std::string::npos) << outcome.error().message();
      EXPECT_EQ(outcome.error().message().find("kept"), std::string::npos);
      expectNothingKept();
      expectUntouched();
      files.failWhen = nullptr;
      expectApplied(run());
      const auto asked = archiveRequests();
      ASSERT_EQ(asked.size(), 2u);
      EXPECT_FALSE(asked[1].range);
    }
  }
}

// A record that cannot be written costs only the resumption.
TEST_F(ResumedDownload, ARecordThatCannotBeWrittenOnlyStopsTheResumption) {
  files.failWhen = [](std::string_view op, std::string_view path) {
    return op == "write" && path.ends_with("download-record");
  };
  server.serve(archiveUrl, test::breaksAfter(archive, half));
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message().find("kept"), std::string::npos) << outcome.error().message();
  EXPECT_FALSE(test::exists(downloadRecordPath(stagedZip())));
  files.failWhen = nullptr;
  server.serve(archiveUrl, test::rangesOf(archive, etag));
  expectApplied(run());
  EXPECT_FALSE(archiveRequests().back().range);
}

TEST_F(ResumedDownload, AnOfferWithoutAPositiveSizeIsRefused) {
  const std::string sha = encodeHex(crypto::sha256(test::bytes(archive)));
  struct Case {
    std::string size;
    std::string error;
  } cases[] = {
      {"0", "windows size_bytes missing in manifest"},
      {"-1", "windows size_bytes in manifest is -1, not a size"},
  };
  for (const Case& c : cases) {
    publish(R"({"version":"0.9.1","windows":{"url":"/downloads/game-0.9.1.zip","sha256":")" + sha +
            R"(","size_bytes":)" + c.size + "}}");
    auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), c.error);
    EXPECT_TRUE(archiveRequests().empty());
  }
}

TEST(DownloadRecordText, ReadsBackWhatItWritesAndNothingElse) {
  DownloadRecord record{std::string(64, 'c'), 1024, DownloadRecord::Validator::lastModified,
                        "Tue, 15 Dec 2026 10:00:00 GMT"};
  const auto text = formatDownloadRecord(record);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "vanterholme download record 1\nsha256\t" + std::string(64, 'c') +
                       "\nsize\t1024\nlast-modified\tTue, 15 Dec 2026 10:00:00 GMT\nend\n");
  auto back = parseDownloadRecord(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sha256, record.sha256);
  EXPECT_EQ(back->size, 1024u);
  EXPECT_EQ(back->validatorKind, record.validatorKind);
  EXPECT_EQ(back->validator, record.validator);

  // What is not written: a validator that would not stay on its line, a digest that is not one.
  record.validator = "a\r\nSet-Cookie: x";
  EXPECT_FALSE(formatDownloadRecord(record));
  record.validator = "\"ok\"";
  record.sha256 = std::string(63, 'c');
  EXPECT_FALSE(formatDownloadRecord(record));

  const std::string head = "vanterholme download record 1\nsha256\t" + std::string(64, 'c') + "\n";
  for (const std::string& bad : {
           std::string(),
           head + "size\t1024\nend",                    // last line unended
           head + "size\t0\nend\n",                     // no archive has no bytes
           head + "size\t18446744073709551616\nend\n",  // past 64 bits
           head + "size\t+5\nend\n",
           head + "size\t1024\netag\t\nend\n",      // empty validator
           head + "size\t1024\netag\ta\tb\nend\n",  // a field too many
           head + "size\t1024\nend\n\n",
           "vanterholme download record 1\nsize\t1024\nsha256\t" + std::string(64, 'c') + "\nend\n",  // order
       }) {
    EXPECT_FALSE(parseDownloadRecord(bad)) << bad;
  }
  EXPECT_TRUE(parseDownloadRecord(head + "size\t1024\nend\n"));
}

}  // namespace
}  // namespace vh::update
