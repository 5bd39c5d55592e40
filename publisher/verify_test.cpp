/*
 * Runs the whole verification over small releases built in temporary folders and compares the
 * report's rows with those expected. Each test builds a Release: an archive first, then the
 * manifest and signature made from that archive, so a fault is put in before or after signing
 * depending on which check should find it. The helper `verify` then hands the release over as a
 * local web root or through a scripted server holding the same files. The first tests run both
 * ways and expect the same rows from each. The test of the bases calls verifyRelease itself, since
 * it needs folders to compare with and several installs.
 */
#include "verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/path.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "install/file_list.h"
#include "platform/platform.h"
#include "release.h"
#include "tests/support/scripted_server.h"
#include "tests/support/testutil.h"
#include "tests/support/zip_test_util.h"

namespace vh::release {
namespace {

using Verdict = VerifyRow::Verdict;
using test::TempDir;

// manifestUrl has to stay host, a slash and manifestPath: serve() registers files under host plus
// their relative path, so a manifestUrl that differs would find nothing there.
constexpr const char* host = "https://updates.example";
constexpr const char* manifestUrl = "https://updates.example/api/v1/updates/manifest.json";
constexpr const char* manifestPath = "api/v1/updates/manifest.json";
constexpr const char* archivePath = "downloads/vanterholme-1.2.0.zip";

std::string describe(const VerifyReport& report) { return formatReport(report); }

// A release made as publish makes it: the archive packed from a folder (or hostile bytes
// written as they are), a manifest naming it with its digest, and the signature over it.
class Release {
 public:
  // Every Release has a key pair of its own, so the key of any other pair fails its signature.
  // `root` is set in the body because it is declared before tmp_: in an initialiser it would use
  // tmp_ before that is constructed.
  Release() {
    auto pair = crypto::ed25519Generate();
    EXPECT_TRUE(pair);
    secret_ = pair->secret;
    publicKey = encodeHex(pair->publicKey);
    root = tmp_ / "webroot";
  }

  // Packs through the same packFolderToFile that makes a real archive, so the result also holds a
  // file list and entries for folders. Use writeArchive for anything a folder on disk could not
  // hold.
  void packFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, content] : files) {
      const std::string path = joinPath({tmp_ / "src", name});
      ASSERT_TRUE(platform::makeDirs(parentPath(path)));
      test::writeText(platform::nativePath(path), content);
    }
    ASSERT_TRUE(platform::makeDirs(parentPath(archiveFile())));
    auto packed = packFolderToFile(vh::platform::realFileSystem(), tmp_ / "src", archiveFile());
    ASSERT_TRUE(packed) << packed.error().message();
  }

  // Takes the bytes as the test built them, so names such as "../../evil.dll", wrong CRCs and a
  // missing or malformed file list reach the archive unchanged.
  void writeArchive(const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(platform::makeDirs(parentPath(archiveFile())));
    ASSERT_TRUE(platform::writeFile(archiveFile(), bytes, 0644));
  }

  // The manifest for the archive as it is now, signed; `edit` changes its text before signing.
  void sign(const std::function<void(std::string&)>& edit = {}) {
    auto text = makeManifest(vh::platform::realFileSystem(),
                             {"1.2.0", "2025-03-01", {"fixes"}, "/" + std::string(archivePath), archiveFile()});
    ASSERT_TRUE(text) << text.error().message();
    // Edited before it is written and signed: the signature covers the changed text and holds, so
    // the run gets past it and the fault shows in a later check.
    if (edit) edit(*text);
    writeManifest(*text);
    auto signature = signDocument(secret_, asBytes(*text));
    ASSERT_TRUE(signature);
    test::writeText(platform::nativePath(manifestFile() + ".sig"), *signature);
  }

  // Leaves the .sig file alone, so calling this after sign() gives a manifest that its signature
  // no longer covers.
  void writeManifest(const std::string& text) {
    ASSERT_TRUE(platform::makeDirs(parentPath(manifestFile())));
    test::writeText(platform::nativePath(manifestFile()), text);
  }

  std::string archiveFile() const { return joinPath({root, archivePath}); }
  std::string manifestFile() const { return joinPath({root, manifestPath}); }

  // Every file of the web root that exists, served at its URL; the rest answer 404.
  test::ScriptedServer serve() const {
    // The files are read now, not when they are requested, so every change to the release has to
    // be made before this call.
    test::ScriptedServer server;
    for (const std::string& rel :
         {std::string(manifestPath), std::string(manifestPath) + ".sig", std::string(archivePath)}) {
      if (auto bytes = platform::readFile(joinPath({root, rel}))) {
        server.serve(std::string(host) + "/" + rel, test::answer(std::string(asText(*bytes))));
      }
    }
    return server;
  }

  // Hex, the form in which VerifyRequest takes the key.
  std::string publicKey;
  std::string root;

 private:
  // Holds "src" and "webroot" side by side: the archive is written outside the folder being packed
  // and so cannot become part of itself.
  TempDir tmp_;
  crypto::SecretKey secret_{};
};

// Whether the request names the web root, or leaves it empty so that the files come through the
// HTTP client.
enum class Mode { local, url };

// Names no base and no folder to compare with, so the update runs over one empty install.
// `staging` is a path that need not exist yet.
VerifyReport verify(const Release& release, Mode mode, const std::string& key, const std::string& staging,
                    bool readEntryData = true) {
  VerifyRequest request;
  request.readEntryData = readEntryData;
  request.publicKey = key;
  request.manifestUrl = manifestUrl;
  request.stagingDir = staging;
  test::ScriptedServer server = release.serve();
  update::UpdateSystem system(platform::realFileSystem());
  // The client factory refers to `server`, which therefore has to live until verifyRelease
  // returns.
  system.makeClient = [&](std::chrono::nanoseconds timeout) { return server.client(timeout); };
  if (mode == Mode::local) request.webRoot = release.root;
  return verifyRelease(request, system);
}

// The version.txt here is packed as an entry, but the archive's file list does not name it: the
// list counts 2 files and the folder "data", while the archive has 5 entries. Its number matches
// the version that sign() writes.
const std::vector<std::pair<std::string, std::string>> gameFiles{
    {"VANTERHOLME.exe", "game"}, {"data/level1.dat", std::string(300000, 'L')}, {"version.txt", "1.2.0\n"}};

// A case passes when some failing row has exactly this check and contains this detail. An empty
// detail accepts any reason. wrongKey comes last so that cases which do not need it can leave it
// out.
struct Case {
  const char* label;
  std::function<void(Release&)> make;
  const char* check;   // the failing row's check
  const char* detail;  // part of its detail
  bool wrongKey = false;
};

// A file list naming `files` (name, content) as they are; `edit` changes its text.
std::string listOf(const std::vector<std::pair<std::string, std::string>>& files,
                   const std::function<void(install::FileList&)>& edit = {}) {
  // Sizes and digests are computed from the content given here, which need not be what the archive
  // stores: the mismatch cases pass one content to the list and another to the archive. Folders
  // are left unnamed.
  install::FileList list;
  for (const auto& [name, content] : files) {
    list.files.push_back({name, content.size(), encodeHex(crypto::sha256(asBytes(content)))});
  }
  // Runs after the digests are computed, so an edit can make one field contradict the others.
  if (edit) edit(list);
  return install::formatFileList(list);
}

// An archive of `files` stored as they are, with `list` as its file list.
std::vector<std::uint8_t> listedArchive(const std::vector<std::pair<std::string, std::string>>& files,
                                        const std::string& list) {
  using namespace zip::test;
  // `list` is plain text, so it can also be something that does not parse. The list does not name
  // itself, though it is an entry too.
  std::vector<RawEntry> entries;
  for (const auto& [name, content] : files) entries.push_back(storedEntry(name, content));
  entries.push_back(storedEntry(std::string(install::fileListPath), list));
  return buildArchive(entries);
}

// The cases count on the level being nine bytes long and second in this order.
const std::vector<std::pair<std::string, std::string>> smallGame{{"VANTERHOLME.exe", "game"},
                                                                 {"data/level1.dat", "level one"}};

// The good entry comes first, so a name that clashes with VANTERHOLME.exe is reported as the
// second of the two. There is no file list.
std::vector<std::uint8_t> hostileArchive(const std::string& name) {
  using namespace zip::test;
  return buildArchive({storedEntry("VANTERHOLME.exe", "game"), storedEntry(name, "payload")});
}

const Case failingCases[] = {
    {"manifest changed by one byte after signing",
     [](Release& r) {
       r.packFiles(gameFiles);
       r.sign();
       std::string text = test::readText(platform::nativePath(r.manifestFile()));
       // The first "1.2.0" becomes "9.2.0": still a well-formed manifest of the same length, so
       // the signature alone can tell. It is written without signing again.
       text[text.find("1.2.0")] = '9';
       r.writeManifest(text);
     },
     "signature", "ed25519 signature verification failed"},
    {"wrong key",
     [](Release& r) {
       // The release itself is good; the test passes another pair's key because wrongKey is set.
       r.packFiles(gameFiles);
       r.sign();
     },
     "signature", "ed25519 signature verification failed", true},
    {"signature missing",
     [](Release& r) {
       r.packFiles(gameFiles);
       r.sign();
       ASSERT_TRUE(platform::remove(r.manifestFile() + ".sig"));
     },
     "signature", "signature missing: "},
    {"digest that does not match",
     [](Release& r) {
       r.packFiles(gameFiles);
       r.sign([](std::string& text) {
         // The text searched for is 11 characters long, so `at` is the first digit of the digest.
         // Swapping it for 0, or for 1 when it was 0 already, always changes it and keeps it a hex
         // digit.
         const auto at = text.find("\"sha256\": \"") + 11;
         text[at] = text[at] == '0' ? '1' : '0';
       });
     },
     "sha256", "sha256 mismatch: expected "},
    {"missing archive",
     [](Release& r) {
       r.packFiles(gameFiles);
       r.sign();
       // Removed only after signing, because the manifest is made from the archive.
       ASSERT_TRUE(platform::remove(r.archiveFile()));
     },
     "archive", ""},
    {"archive longer than size_bytes",
     [](Release& r) {
       r.packFiles(gameFiles);
       r.sign([](std::string& text) {
         // The text searched for is 14 characters long, so `at` is the first digit of the number.
         // Everything up to the line's end is replaced, so the field has to be the last of its
         // object: a comma after it would go too. The archive is certainly longer than 100 bytes,
         // since its five entries take 76 bytes each in ZIP headers before names and data.
         const auto at = text.find("\"size_bytes\": ") + 14;
         text.replace(at, text.find('\n', at) - at, "100");
       });
     },
     "archive", "download larger than the manifest's size_bytes (100 bytes)"},
    {"no size_bytes, which the launcher refuses",
     [](Release& r) {
       r.packFiles(gameFiles);
       r.sign([](std::string& text) {
         // A zero counts as no size at all, so the failure is in the manifest's own row and not in
         // the download's.
         const auto at = text.find("\"size_bytes\": ") + 14;
         text.replace(at, text.find('\n', at) - at, "0");
       });
     },
     "windows.size_bytes", "windows size_bytes missing in manifest"},
    {"entry that escapes the folder",
     [](Release& r) {
       r.writeArchive(hostileArchive("../../evil.dll"));
       r.sign();
     },
     "entry", "../../evil.dll: a \"..\" element"},
    {"device name inside the archive",
     [](Release& r) {
       // Windows reserves NUL in any folder and with an extension too, so "data/NUL.txt" is
       // refused as "NUL" would be.
       r.writeArchive(hostileArchive("data/NUL.txt"));
       r.sign();
     },
     "entry", "data/NUL.txt: a reserved device name"},
    {"letter-case twins, which Windows keeps as one file",
     [](Release& r) {
       r.writeArchive(hostileArchive("vanterholme.EXE"));
       r.sign();
     },
     "entry", "vanterholme.EXE: differs only in letter case from VANTERHOLME.exe"},
    {"a name of the launcher's own state",
     [](Release& r) {
       r.writeArchive(hostileArchive(".update_stage/update.zip"));
       r.sign();
     },
     "entry", ".update_stage/update.zip: the launcher's staging folder"},
    {"corrupt entry data",
     [](Release& r) {
       using namespace zip::test;
       RawEntry bad = storedEntry("data/level1.dat", "level one");
       // Only the recorded CRC is off by one bit; name, size and data are good, so the fault shows
       // only when the entry is read to its end.
       bad.crc ^= 1;
       r.writeArchive(buildArchive({storedEntry("VANTERHOLME.exe", "game"), bad}));
       r.sign();
     },
     "entry", "data/level1.dat: "},
    {"a file list that is not one",
     [](Release& r) {
       r.writeArchive(listedArchive(smallGame, "vanterholme file list 1\nfile\tnot-a-digest\n"));
       r.sign();
     },
     "file list", "file list, line 2: "},
    {"an entry the file list does not name",
     [](Release& r) {
       r.writeArchive(listedArchive(smallGame, listOf({smallGame[0]})));
       r.sign();
     },
     "entry", "data/level1.dat: not in the file list"},
    {"an entry of another size than its file list says",
     [](Release& r) {
       // "level one" is 9 bytes and the list now says 8, while its digest is still the right one.
       r.writeArchive(listedArchive(smallGame, listOf(smallGame, [](auto& list) { list.files[1].size = 8; })));
       r.sign();
     },
     "entry", "data/level1.dat: 9 bytes, 8 in the file list"},
    {"an entry whose bytes are not the ones its file list names",
     [](Release& r) {
       // "level 1!!" is nine bytes, as "level one" is, so the sizes agree and the digest alone
       // gives the difference away.
       r.writeArchive(listedArchive(smallGame, listOf({smallGame[0], {"data/level1.dat", "level 1!!"}})));
       r.sign();
     },
     "entry", "data/level1.dat: SHA-256 "},
    {"manifest without a digest",
     [](Release& r) {
       r.packFiles(gameFiles);
       r.sign([](std::string& text) {
         const auto at = text.find("\"sha256\": \"") + 11;
         // Removes all 64 hex digits and leaves an empty string, so the field is present but says
         // nothing.
         text.erase(at, 64);
       });
     },
     "windows.sha256", "windows sha256 missing in manifest"},
    {"version no launcher would take",
     [](Release& r) {
       r.packFiles(gameFiles);
       // No leading number at all, so it reads as 0, which is not newer than any install.
       r.sign([](std::string& text) { text.replace(text.find("1.2.0"), 5, "beta"); });
     },
     "version", "the launcher reads it as 0"},
    {"version the launcher reads otherwise",
     [](Release& r) {
       r.packFiles(gameFiles);
       // A launcher would read this as 1.2.0 and could take it, yet the release fails: a version
       // has to be read exactly as it is written.
       r.sign([](std::string& text) { text.replace(text.find("1.2.0"), 5, "1.2.0-beta"); });
     },
     "version",
     "version \"1.2.0-beta\" is not decimal numbers separated by dots, such as 1.0.3: the launcher reads it as 1.2.0"},
};

// Each fault fails the release with the reason in its own row, checked from a local web root
// and through the launcher's client against a server holding the same files.
TEST(VerifyRelease, FailsWithTheReason) {
  for (Mode mode : {Mode::local, Mode::url}) {
    for (const Case& c : failingCases) {
      SCOPED_TRACE(std::string(c.label) + (mode == Mode::local ? " (local)" : " (URL)"));
      Release release;
      c.make(release);
      TempDir staging;
      // The wrong key is a well-formed key of a fresh pair, so the signature check fails and not
      // the reading of the key.
      const std::string key = c.wrongKey ? encodeHex(crypto::ed25519Generate()->publicKey) : release.publicKey;
      // "work" does not exist beforehand: the run makes it and has to remove it, also when the
      // release fails, while the TempDir around it stays.
      const VerifyReport report = verify(release, mode, key, staging / "work");
      EXPECT_FALSE(report.applies()) << describe(report);
      bool found = false;
      for (const auto& row : report.rows) {
        // Other rows may fail as well, such as the summary of the entries, so one matching row is
        // enough.
        found = found || (row.verdict == Verdict::fail && row.check == c.check &&
                          row.detail.find(c.detail) != std::string::npos);
      }
      EXPECT_TRUE(found) << "no failing " << c.check << " row with \"" << c.detail << "\"\n" << describe(report);
      EXPECT_FALSE(test::exists(staging / "work")) << "the staging folder must go";
    }
  }
}

// A good release passes in both forms, every check shown, and the entries counted.
TEST(VerifyRelease, PassesAGoodRelease) {
  for (Mode mode : {Mode::local, Mode::url}) {
    SCOPED_TRACE(mode == Mode::local ? "local" : "URL");
    Release release;
    release.packFiles(gameFiles);
    release.sign();
    TempDir staging;
    const VerifyReport report = verify(release, mode, release.publicKey, staging / "work");
    const std::string table = describe(report);
    EXPECT_TRUE(report.applies()) << table;
    EXPECT_EQ(report.entriesPassed, 5u) << table;  // three files, the folder "data/" and the file list
    std::vector<std::string> checks;
    for (const auto& row : report.rows) {
      EXPECT_EQ(row.verdict, Verdict::ok) << row.check << ": " << row.detail;
      checks.push_back(row.check);
    }
    // The full list in order, so a lost, added or moved row fails the test. There is no "update"
    // row: with neither a base nor -src, a successful run over the empty install is not reported.
    EXPECT_EQ(checks, (std::vector<std::string>{"manifest", "signature", "version", "release_date", "changelog",
                                                "windows.status", "windows.url", "windows.sha256", "windows.size_bytes",
                                                "archive URL", "archive", "sha256", "size", "file list", "entries"}))
        << table;
    EXPECT_NE(table.find("archive URL         https://updates.example/downloads/vanterholme-1.2.0.zip"),
              std::string::npos)
        << table;
    // The folder is "data"; version.txt and the list itself are the two entries that pass without
    // being counted here.
    EXPECT_NE(table.find("file list           .vanterholme/file-list.txt: 2 files, 1 folders"), std::string::npos)
        << table;
    EXPECT_NE(table.find("a launcher of this build would apply this release (5 entries pass, 0 warnings)"),
              std::string::npos)
        << table;
  }
}

// What only misbehaves on Windows (long paths, a link written as a file) is a warning, and so
// is an archive without a file list: the release still applies.
TEST(VerifyRelease, WarningsAloneStillApply) {
  using namespace zip::test;
  // In ZIP, 3 in the upper byte of "made by" means Unix, and the upper 16 bits of the external
  // attributes then hold the Unix mode: 0120777 is a symbolic link open to all. The entry's data,
  // "data", is the link's target.
  RawEntry link = storedEntry("current", "data");
  link.madeBy = 3 << 8;
  link.external = 0120777u << 16;
  // 120 + 1 + 90 = 211 characters, the number the warning quotes, with neither element long by
  // itself.
  const std::string longName = std::string(120, 'd') + "/" + std::string(90, 'f');
  for (Mode mode : {Mode::local, Mode::url}) {
    SCOPED_TRACE(mode == Mode::local ? "local" : "URL");
    Release release;
    release.writeArchive(buildArchive(
        {storedEntry("Readme.txt", "a"), storedEntry(longName, "deep"), link, storedEntry("game.exe", "g")}));
    release.sign();
    TempDir staging;
    const VerifyReport report = verify(release, mode, release.publicKey, staging / "work");
    const std::string table = describe(report);
    EXPECT_TRUE(report.applies()) << table;
    // Readme.txt and game.exe: an entry with a warning is not counted as passed, though it does
    // not fail the release.
    EXPECT_EQ(report.entriesPassed, 2u) << table;
    std::vector<std::string> warnings;
    for (const auto& row : report.rows) {
      // Keeps the detail up to its first bracketed explanation, or all of it when there is none.
      if (row.verdict == Verdict::warn) warnings.push_back(row.detail.substr(0, row.detail.find(" (")));
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"none: the launcher applies the archive as before, but deletes no "
                                                  "file and drops the install's list",
                                                  longName + ": 211 characters long", "current: a symbolic link"}))
        << table;
  }
}

// A cumulative archive checked against its bases by the launcher's own update over an install
// of each: the base it was made against is brought to the new version and the file deleted there
// listed; a base it was not made against (1.0.0, whose game changed in 1.0.1) fails with the
// launcher's refusal. What the update leaves must be -src exactly: a list that is not -src's
// fails on every base, and so does an archive without a list, over which the launcher deletes
// nothing and keeps what the archive does not replace.
TEST(VerifyRelease, PlansACumulativeArchiveOverItsBases) {
  // Hides the outer Case inside this test. baseRows are the expected rows in shortened form:
  // verdict, last part of the base's folder, detail.
  struct Case {
    const char* label;
    bool withList;
    bool applies;
    std::vector<std::string> baseRows;
    // Written into the new version's folder after packing: -src then is not what was packed.
    std::vector<std::pair<std::string, std::string>> changedSince = {};
    // The folder of 1.0.1 spelled "Data": the launcher keeps that spelling, as Windows does.
    bool baseSpellsData = false;
  };
  // VANTERHOLME.exe is the same in 1.0.1 and the new version, so packing against 1.0.1 leaves it
  // out, and 1.0.0 holds an older one that does not match the list.
  const std::string refused =
      "FAIL 1.0.0: the archive cannot bring this install to v1.2.0: 1 file of that version neither in the archive "
      "nor here as the installed version has them (VANTERHOLME.exe); a full archive is needed";
  // `applies` is false throughout because 1.0.0 fails in each case; the rows for 1.0.1 tell the
  // cases apart. The rows say v0.0.0 because neither base is written with a version.txt.
  const Case cases[] = {
      {"with a file list",
       true,
       false,
       {"ok 1.0.1: brought to the new version", "ok 1.0.1: 1 deleted on players' machines: old.dat", refused}},
      {"with a file list that is not -src's",
       true,
       false,
       {"FAIL 1.0.1: the install the update leaves (from v0.0.0) lacks data/new.dat; holds other content at "
        "data/level1.dat (against -src NEW)",
        refused},
       {{"data/level1.dat", "edited after packing"}, {"data/new.dat", "added after packing"}}},
      {"without one",
       false,
       false,
       {"FAIL 1.0.1: the install the update leaves (from v0.0.0) holds in excess old.dat (against -src NEW)",
        "FAIL 1.0.0: the install the update leaves (from v0.0.0) holds other content at VANTERHOLME.exe (against "
        "-src NEW)"}},
      {"over a base that spells a folder in other letters",
       true,
       false,
       {"ok 1.0.1: brought to the new version",
        "WARN 1.0.1: keeps the installed spelling where -src differs only in letter case, as Windows does: Data "
        "(-src: data), Data/level1.dat (-src: data/level1.dat)",
        "ok 1.0.1: 1 deleted on players' machines: old.dat", refused},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dirs;
    auto write = [&](const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
      for (const auto& [name, content] : files) {
        const std::string path = joinPath({dirs / folder, name});
        ASSERT_TRUE(platform::makeDirs(parentPath(path)));
        test::writeText(platform::nativePath(path), content);
      }
    };
    write("new", gameFiles);
    // One file of each kind: the game unchanged, the level replaced and old.dat gone from the new
    // version.
    write("1.0.1", {{"VANTERHOLME.exe", "game"},
                    {c.baseSpellsData ? "Data/level1.dat" : "data/level1.dat", "old level"},
                    {"old.dat", "gone since"}});
    write("1.0.0", {{"VANTERHOLME.exe", "older game"}, {"data/level1.dat", "old level"}});
    Release release;
    ASSERT_TRUE(platform::makeDirs(parentPath(release.archiveFile())));
    if (c.withList) {
      const std::vector<std::string> packedAgainst{dirs / "1.0.1"};
      ASSERT_TRUE(packFolderToFile(vh::platform::realFileSystem(), dirs / "new", release.archiveFile(), packedAgainst));
    } else {
      using namespace zip::test;
      // Holds just the level, so over 1.0.1 old.dat stays behind, and over 1.0.0 the older game
      // does.
      release.writeArchive(buildArchive({storedEntry("data/level1.dat", gameFiles[1].second)}));
    }
    release.sign();
    // Comes after packing and signing, so the archive, manifest and signature still agree and only
    // -src has moved on. With nothing in changedSince it does nothing.
    write("new", c.changedSince);

    TempDir staging;
    VerifyRequest request;
    request.publicKey = release.publicKey;
    request.manifestUrl = manifestUrl;
    request.webRoot = release.root;
    request.stagingDir = staging / "work";
    request.newDir = dirs / "new";
    // The rows come in this order, as the runs do.
    request.baseDirs = {dirs / "1.0.1", dirs / "1.0.0"};
    const VerifyReport report = verifyRelease(request, update::realUpdateSystem(platform::realFileSystem()));
    const std::string table = describe(report);
    EXPECT_EQ(report.applies(), c.applies) << table;
    std::vector<std::string> baseRows;
    for (const auto& row : report.rows) {
      // Each base's rows are labelled "base" and its path, so this drops the rows about the
      // manifest and archive.
      if (!row.check.starts_with("base")) continue;
      const char* verdict = row.verdict == Verdict::ok ? "ok " : row.verdict == Verdict::warn ? "WARN " : "FAIL ";
      std::string detail = row.detail;
      // The temporary folder's path differs from run to run, so it is replaced by a fixed word
      // before comparing.
      if (auto at = detail.find(platform::nativePath(dirs / "new")); at != std::string::npos) {
        detail.replace(at, platform::nativePath(dirs / "new").size(), "NEW");
      }
      // The last five characters of the label are the base's folder name, "1.0.1" or "1.0.0"; a
      // base with a longer name would be cut short.
      baseRows.push_back(verdict + row.check.substr(row.check.size() - 5) + ": " + detail);
    }
    EXPECT_EQ(baseRows, c.baseRows) << table;
  }
}

// Names only: the data is not inflated, so a corrupt entry behind a matching digest passes
// (the digest pins the bytes to what was packed), while its name rules still hold.
TEST(VerifyRelease, NamesOnlyLeavesTheDataUnread) {
  using namespace zip::test;
  RawEntry bad = storedEntry("data/level1.dat", "level one");
  bad.crc ^= 1;
  Release release;
  release.writeArchive(buildArchive({storedEntry("VANTERHOLME.exe", "game"), bad, storedEntry("aux.txt", "x")}));
  release.sign();
  TempDir staging;
  const VerifyReport report = verify(release, Mode::local, release.publicKey, staging / "work", false);
  std::vector<std::string> failing;
  for (const auto& row : report.rows) {
    if (row.verdict == Verdict::fail) failing.push_back(row.check + ": " + row.detail);
  }
  // The corrupt level adds no row and the count of failing entries stays at 1, which shows that
  // its data was not read. A failed run over the empty install would add no row either, since
  // another row already fails and the archive is not cumulative.
  EXPECT_EQ(failing, (std::vector<std::string>{"entry: aux.txt: a reserved device name",
                                               "entries: 3 in the archive, 1 failing, 0 warnings"}))
      << describe(report);
}

}  // namespace
}  // namespace vh::release
