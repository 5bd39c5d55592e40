#include "publish.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <string>

#include "core/path.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "folder_tree.h"
#include "platform/platform.h"
#include "release.h"
#include "tests/support/testutil.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace vh::release {
namespace {

// Everything below the web root: relative name -> bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  auto tree = listTree(vh::platform::realFileSystem(), root);
  if (!tree) return out;
  for (const TreeEntry& entry : *tree) {
    out[entry.name + (entry.isDirectory ? "/" : "")] = test::readText(joinPath({root, entry.name}));
  }
  return out;
}

bool hasTemporaryFiles(const std::map<std::string, std::string>& files) {
  for (const auto& [name, data] : files) {
    if (name.ends_with(".publishing")) return true;
  }
  return false;
}

struct Publisher {
  test::TempDir tmp;
  std::string key = tmp / "release.key";
  std::string root = tmp / "www";
  std::string publicKey;

  Publisher() {
    auto pair = generateKeyPair(vh::platform::realFileSystem(), key, tmp / "release.pub");
    EXPECT_TRUE(pair);
    if (pair) publicKey = encodeHex(*pair);
    folder("game", "VANTERHOLME.exe", "game 1");
  }

  std::string folder(const std::string& name, const std::string& file, const std::string& data) {
    const std::string dir = tmp / name;
    EXPECT_TRUE(platform::makeDirs(dir));
    EXPECT_TRUE(platform::writeFile(joinPath({dir, file}), asBytes(data), 0644));
    return dir;
  }

  Result<PublishOutcome> publish(const std::string& version, const std::string& src = "game",
                                 std::string archivePath = "") {
    if (archivePath.empty()) archivePath = "downloads/vanterholme-" + version + ".zip";
    return publishRelease(vh::platform::realFileSystem(),
                          {key, tmp / src, version, "", root, archivePath, "api/v1/updates/manifest.json", {}, {}});
  }

  std::string manifestFile() const { return joinPath({root, "api/v1/updates/manifest.json"}); }
};

TEST(Publish, WritesArchiveManifestAndSignatureTheLauncherAccepts) {
  Publisher p;
  auto outcome = p.publish("0.9.1");
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->archiveWritten);

  auto manifestBytes = platform::readFile(p.manifestFile());
  ASSERT_TRUE(manifestBytes);
  EXPECT_TRUE(update::verifyEd25519Signature(p.publicKey, *manifestBytes, test::readText(p.manifestFile() + ".sig")));
  auto manifest = update::parseManifest(*manifestBytes);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->Version, "0.9.1");
  EXPECT_EQ(manifest->Windows.URL, "/downloads/vanterholme-0.9.1.zip");
  auto digest = fileDigest(vh::platform::realFileSystem(), outcome->archiveFile);
  ASSERT_TRUE(digest);
  EXPECT_EQ(manifest->Windows.SHA256, encodeHex(*digest));

  // The transfer files are named by their digests: their shape is checked, the names in
  // transfer_test.cpp's way.
  std::vector<std::string> names;
  std::size_t described = 0;
  for (const auto& [name, data] : snapshot(p.root)) {
    if (name.starts_with("transfer/")) {
      described += name.ends_with(".txt") || name.ends_with(".idx") || name.ends_with(".pack");
      continue;
    }
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"api/", "api/v1/", "api/v1/updates/", "api/v1/updates/manifest.json",
                                             "api/v1/updates/manifest.json.sig", "downloads/",
                                             "downloads/vanterholme-0.9.1.zip"}));
  // The description, an index for the game's file and one for the list, and one pack.
  EXPECT_EQ(described, 4u);
  EXPECT_EQ(manifest->WindowsTransfer.URL, "/transfer/" + manifest->WindowsTransfer.SHA256 + ".txt");
  EXPECT_TRUE(manifest->WindowsChanges.URL.empty());  // nothing published before it
}

// What is already published decides; the launcher's comparison judges "newer".
TEST(Publish, RefusesVersionsNoLauncherWouldTake) {
  struct Case {
    const char* version;
    bool accepted;
  };
  const Case cases[] = {
      {"0.9.1", false}, {"v0.9.1", false}, {"0.9.1.0", false}, {"v0.9.1.0", false},
      {"0.9.0", false}, {"0.9", false},    {"0.9.2", true},    {"0.10", true},
  };
  for (const Case& c : cases) {
    Publisher p;
    ASSERT_TRUE(p.publish("0.9.1"));
    p.folder("changed", "VANTERHOLME.exe", "game 2");
    const auto before = snapshot(p.root);
    auto outcome = p.publish(c.version, "changed");
    EXPECT_EQ(outcome.has_value(), c.accepted) << c.version;
    if (c.accepted) continue;
    // The same version again is refused only once its files show it is another release.
    const std::string rerun = std::string_view(c.version) == "0.9.1"
                                  ? " (a rerun completes a release only with the same files, -date and -changelog)"
                                  : "";
    EXPECT_EQ(outcome.error().message(),
              std::string("version ") + c.version + " is not newer than 0.9.1, already published in " +
                  platform::nativePath(p.manifestFile()) + ": no launcher would take it" + rerun);
    EXPECT_EQ(snapshot(p.root), before) << c.version;  // not even the archive was written
  }
}

TEST(Publish, RefusesOverAManifestTheLauncherCannotRead) {
  Publisher p;
  ASSERT_TRUE(platform::makeDirs(parentPath(p.manifestFile())));
  // Valid JSON, but the version is a number instead of a string, so parseManifest rejects it. The
  // refusal comes before anything is packed.
  test::writeText(p.manifestFile(), "{\"version\": 3}");
  const auto before = snapshot(p.root);
  auto outcome = p.publish("1.0");
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message().find("the manifest already published there cannot be read"), std::string::npos)
      << outcome.error().message();
  EXPECT_EQ(snapshot(p.root), before);
}

TEST(Publish, ArchiveNameHoldingOtherContentIsNeverReplaced) {
  Publisher p;
  ASSERT_TRUE(p.publish("0.9.1", "game", "downloads/game.zip"));
  const auto before = snapshot(p.root);

  // The same file name with other data gives an archive with other bytes. The version below is
  // newer, so the version check passes and the refusal comes from the archive step.
  p.folder("changed", "VANTERHOLME.exe", "game 2");
  auto outcome = p.publish("0.9.2", "changed", "downloads/game.zip");
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message().find("an archive with other content is already published under this name"),
            std::string::npos)
      << outcome.error().message();
  // The archive is placed before the documents are staged, so the old manifest and signature are
  // untouched.
  EXPECT_EQ(snapshot(p.root), before);
}

TEST(Publish, SameArchiveAgainIsKeptNotRewritten) {
  Publisher p;
  auto first = p.publish("0.9.1", "game", "downloads/game.zip");
  ASSERT_TRUE(first);
  const auto identity = platform::fileId(first->archiveFile);
  ASSERT_TRUE(identity);

  auto again = p.publish("0.9.2", "game", "downloads/game.zip");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->archiveWritten);
  EXPECT_EQ(platform::fileId(again->archiveFile), identity);  // the very same file, not a copy renamed over it
  auto manifest = update::parseManifest(*platform::readFile(p.manifestFile()));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->Version, "0.9.2");
  EXPECT_FALSE(hasTemporaryFiles(snapshot(p.root)));
}

// A step that fails after the archive is in place leaves no temporary file and the documents
// as they were.
TEST(Publish, FailureLeavesNoTemporaryFiles) {
  Publisher p;
  ASSERT_TRUE(p.publish("0.9.1"));
  // A folder where the signature must go: its rename fails after the manifest's.
  ASSERT_TRUE(platform::remove(p.manifestFile() + ".sig"));
  ASSERT_TRUE(platform::makeDirs(joinPath({p.manifestFile() + ".sig", "in-the-way"})));

  // 0.9.2 passes the version check and its archive goes in under its own name, so the first step
  // to fail is the signature's rename.
  auto outcome = p.publish("0.9.2");
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message().find("the new manifest is in place but its signature is not"), std::string::npos)
      << outcome.error().message();
  EXPECT_FALSE(hasTemporaryFiles(snapshot(p.root)));

  // A folder where the archive must go: refused before any document is written.
  Publisher q;
  ASSERT_TRUE(platform::makeDirs(joinPath({q.root, "downloads/vanterholme-0.9.1.zip/in-the-way"})));
  auto refused = q.publish("0.9.1");
  ASSERT_FALSE(refused);
  auto files = snapshot(q.root);
  EXPECT_FALSE(hasTemporaryFiles(files));
  // The manifest's folder is created after the archive is placed, so a missing "api/" shows that
  // publishing stopped before the documents.
  EXPECT_FALSE(files.contains("api/"));
}

// A publish that fails at any file leaves the web root as a launcher can use it, and running
// the same publish again, once the obstacle is gone, completes the release: the manifest and
// a signature that verifies over it, for the new version.
TEST(Publish, RerunAfterAFailureAtEveryFileCompletesTheRelease) {
  const char* const obstacles[] = {
      "downloads/vanterholme-0.9.2.zip.publishing",  // the archive's temporary file
      "downloads/vanterholme-0.9.2.zip",             // the archive's own name
      "api/v1/updates/manifest.json.publishing",     // the manifest's temporary file
      "api/v1/updates/manifest.json.sig.publishing",
      "api/v1/updates/manifest.json.sig",  // the signature's rename, after the manifest's
  };
  for (const char* obstacle : obstacles) {
    SCOPED_TRACE(obstacle);
    Publisher p;
    ASSERT_TRUE(p.publish("0.9.1"));
    const std::string blocked = joinPath({p.root, obstacle});
    (void)platform::remove(blocked);
    ASSERT_TRUE(platform::makeDirs(joinPath({blocked, "in-the-way"})));
    ASSERT_FALSE(p.publish("0.9.2"));
    EXPECT_FALSE(hasTemporaryFiles(snapshot(p.root)));

    ASSERT_TRUE(platform::removeTree(blocked));
    auto rerun = p.publish("0.9.2");
    ASSERT_TRUE(rerun) << rerun.error().message();
    const auto manifest = platform::readFile(p.manifestFile());
    const auto signature = platform::readFile(p.manifestFile() + ".sig");
    ASSERT_TRUE(manifest && signature);
    EXPECT_TRUE(update::verifyEd25519Signature(p.publicKey, *manifest, asText(*signature)));
    EXPECT_EQ(update::parseManifest(*manifest)->Version, "0.9.2");
    EXPECT_FALSE(hasTemporaryFiles(snapshot(p.root)));
  }
}

// The key is read first of all, and the source is packed before the archive's folder is made, so
// neither failure creates even the web root.
TEST(Publish, MissingKeyOrSourceWritesNothing) {
  Publisher p;
  ASSERT_TRUE(platform::remove(p.key));
  EXPECT_FALSE(p.publish("0.9.1"));
  Publisher q;
  EXPECT_FALSE(q.publish("0.9.1", "no-such-folder"));
  EXPECT_TRUE(snapshot(p.root).empty());
  EXPECT_TRUE(snapshot(q.root).empty());
}

}  // namespace
}  // namespace vh::release
