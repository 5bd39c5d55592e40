#pragma once
// The fixture of the update's tests: one update transaction against a scripted server and the
// real file system below a temporary folder, through a file system that fails on cue.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "crypto/crypto.h"
#include "install/file_list.h"
#include "platform/platform.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scripted_server.h"
#include "tests/support/testutil.h"
#include "update/update.h"
#include "zip/zip_writer.h"

namespace vh::update {

// Data that deflate cannot shrink (test::noise) as a file's content, so that the archive
// arrives in several pieces.
inline std::string noise(std::size_t size) {
  const std::vector<std::uint8_t> bytes = test::noise(size);
  return std::string(bytes.begin(), bytes.end());
}

// The list of a version ("dir/" a folder, else a file and its content), as the publisher writes it.
inline std::string listOf(const std::map<std::string, std::string>& version) {
  install::FileList list;
  for (const auto& [path, content] : version) {
    if (path.ends_with('/')) {
      list.folders.push_back(path.substr(0, path.size() - 1));
    } else {
      list.files.push_back({path, content.size(), encodeHex(crypto::sha256(test::bytes(content)))});
    }
  }
  return install::formatFileList(list);
}

// One update transaction against a scripted server and the real file system below a
// temporary folder. The release offered is 0.9.1 over an installed 0.9.0.
class RunUpdate : public ::testing::Test {
 public:
  static constexpr const char* manifestUrl = "https://updates.example/api/v1/updates/manifest.json";
  static constexpr const char* archiveUrl = "https://updates.example/downloads/game-0.9.1.zip";

  void SetUp() override {
    auto pair = crypto::ed25519Generate();
    ASSERT_TRUE(pair);
    secret = pair->secret;
    publicKey = encodeHex(pair->publicKey);
    install = dir / "install";
    ASSERT_TRUE(platform::makeDirs(install));
    test::writeText(install + "/version.txt", "0.9.0\n");
    test::writeText(install + "/game.exe", "old game");
    offer({{"game.exe", "new game"}, {"data/level1.dat", "level one"}});
  }

  // Publishes `files` as the archive and a signed manifest naming it with its digest.
  void offer(const std::vector<std::pair<std::string, std::string>>& files, std::string version = "0.9.1") {
    offered_ = files;
    zip::Writer writer;
    for (const auto& [name, content] : files) ASSERT_TRUE(writer.addFile(name, test::bytes(content)));
    auto bytes = writer.finish();
    ASSERT_TRUE(bytes);
    archive.assign(bytes->begin(), bytes->end());
    server.serve(archiveUrl, test::answer(archive));
    publish(manifestFor(version, "/downloads/game-0.9.1.zip", encodeHex(crypto::sha256(*bytes))));
  }

  std::string manifestFor(const std::string& version, const std::string& url, const std::string& sha256) {
    return R"({"version":")" + version + R"(","windows":{"url":")" + url + R"(","sha256":")" + sha256 +
           R"(","size_bytes":)" + std::to_string(archive.size()) + "}}";
  }

  void publish(const std::string& text) {
    manifest = text;
    server.serve(manifestUrl, test::answer(manifest));
    auto signature = crypto::ed25519Sign(secret, test::bytes(manifest));
    ASSERT_TRUE(signature);
    server.serve(std::string(manifestUrl) + ".sig", test::answer(encodeHex(*signature) + "\n"));
  }

  UpdateOutcome run(std::string runningExe = "", UpdateProgress* progress = nullptr) {
    return run(std::move(runningExe), progress, files);
  }
  // The same run writing through `through` instead of `files`.
  UpdateOutcome run(std::string runningExe, UpdateProgress* progress, platform::FileSystem& through) {
    UpdateSystem system(through);
    system.makeClient = [this](std::chrono::nanoseconds t) { return server.client(t); };
    system.runningExe = std::move(runningExe);
    system.progress = progress;
    system.note = [this](const std::string& line) { notes.push_back(line); };
    return runUpdate(manifestUrl, publicKey, install, system);
  }

  // Writes a file below the install, making its folders.
  void put(const std::string& relative, std::string_view content) {
    const std::string path = install + "/" + relative;
    ASSERT_TRUE(platform::makeDirs(path.substr(0, path.rfind('/'))));
    test::writeText(path, content);
  }

  std::string stage() const { return install + "/.update_stage"; }
  // The archive's files as last offered.
  const std::vector<std::pair<std::string, std::string>>& offered() const { return offered_; }
  std::string stagedZip() const { return stage() + "/update.zip"; }

  test::TempDir dir;
  std::string install;
  crypto::SecretKey secret{};
  std::string publicKey;
  std::string archive;
  std::string manifest;  // as last published
  test::ScriptedServer server;
  test::FaultyFileSystem files{platform::realFileSystem()};
  std::vector<std::string> notes;  // lines for launcher.log

 private:
  std::vector<std::pair<std::string, std::string>> offered_;
};

}  // namespace vh::update
