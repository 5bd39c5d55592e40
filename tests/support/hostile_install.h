#pragma once
// An install in memory (Windows' rules, the running launcher in use) that other programs and
// the disk act on between any two of the update's operations, and the judge of what a start
// leaves: wholly one version by the lists, nothing of the player's lost or moved, a whole
// launcher at its path, nothing of ours but what the README lets stay.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/path.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "install/install_layout.h"
#include "platform/memory_file_system.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/run_update_fixture.h"
#include "update/update_record.h"

namespace vh::update {

using Tree = std::map<std::string, std::string>;  // "dir/" a folder, else a file and its content

// A version as its list has it, without version.txt and the list itself.
struct Version {
  std::string number;
  Tree files;
};

// What another program or the disk does just before an operation, to what that operation
// touches (`base`: the final path of its file or folder, relative) or to the whole volume.
enum class Event {
  quarantine,       // the file's temporary is taken away
  fileAt,           // the game writes a file at the path
  folderAt,         // the player makes a folder there and saves into it
  fileAtTemporary,  // a file appears at the temporary's name
  fileAtAside,      // a file appears at the aside's name
  fileInside,       // a save appears inside the folder (one the update moves)
  fileInsideAside,  // a save appears inside the folder's aside
  holdPath,         // what stands at the operation's own path is held longer than the budget
  holdFile,         // the file at the final path is held longer than the budget
  recordReadFails,  // the next read of the record fails once
  diskFills,        // the volume is full
};
inline constexpr Event allEvents[] = {Event::quarantine,      Event::fileAt,      Event::folderAt,
                                      Event::fileAtTemporary, Event::fileAtAside, Event::fileInside,
                                      Event::fileInsideAside, Event::holdPath,    Event::holdFile,
                                      Event::recordReadFails, Event::diskFills};
inline const char* nameOf(Event e) {
  static const char* names[] = {"quarantine",    "file at",           "folder at",         "file at temporary",
                                "file at aside", "file inside",       "file inside aside", "hold path",
                                "hold file",     "record read fails", "disk fills"};
  return names[static_cast<int>(e)];
}

class HostileInstall : public RunUpdate {
 public:
  static constexpr const char* root = "C:\\vh\\install";
  static constexpr const char* launcherName = "VANTERHOLME_Launcher.exe";

  void SetUp() override {
    RunUpdate::SetUp();
    install = root;
  }

  std::string full(const std::string& relative) const {
    std::string path = std::string(root) + "\\" + relative;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  // The path below the install of one the update asked about ("" when outside it).
  static std::string relativeOf(std::string_view path) {
    const std::string prefix = std::string(root) + "\\";
    if (!path.starts_with(prefix)) return {};
    std::string relative(path.substr(prefix.size()));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return relative;
  }
  // The final path a temporary's or an aside's name belongs to.
  static std::string baseOf(std::string relative) {
    for (std::string_view suffix : {install::updateTempSuffix, install::updateAsideSuffix}) {
      if (relative.ends_with(suffix)) return relative.substr(0, relative.size() - suffix.size());
    }
    if (relative == std::string(launcherName) + ".old") return launcherName;
    return relative;
  }

  // False when the disk refuses (a file stands where a folder of the path must go).
  bool write(const std::string& relative, const std::string& content) {
    const std::string path = full(relative);
    if (!disk->makeDirs(parentPath(path))) return false;
    auto file = disk->create(path, platform::File::Access::writeOnly, 0644);
    return file && file->write(test::bytes(content)) && file->close();
  }

  // A fresh install of `version` with the player's files, and the world over it.
  void makeInstall(const Version& version, const Tree& player) {
    world.reset();
    disk = std::make_unique<platform::MemoryFileSystem>(root);
    ASSERT_TRUE(disk->makeDirs(root));
    for (const auto& [path, content] : expectedTree(version)) {
      if (path.ends_with('/')) {
        ASSERT_TRUE(disk->makeDirs(full(path.substr(0, path.size() - 1))));
      } else {
        ASSERT_TRUE(write(path, content)) << path;
      }
    }
    playerFiles.clear();
    for (const auto& [path, content] : player) ASSERT_TRUE(makePlayers(path, content)) << path;
    world = std::make_unique<test::FaultyFileSystem>(*disk);
    notes.clear();
  }

  // A file of the player's (a folder when `path` ends in "/", with a save in it); false when
  // the disk refuses it.
  bool makePlayers(const std::string& path, const std::string& content) {
    const std::string file = path.ends_with('/') ? path + "mine.txt" : path;
    if (!write(file, content)) return false;
    playerFiles[file] = content;
    return true;
  }
  std::string nextPlayerContent() { return "the player's file " + std::to_string(++made_); }

  // The archive that brings `from` to `to`: every file of `to` that `from` lacks or has other
  // (all of them when `from` is null), the archive's own version.txt, and `to`'s list.
  void offerVersion(const Version* from, const Version& to) {
    std::vector<std::pair<std::string, std::string>> archived;
    for (const auto& [path, content] : to.files) {
      if (path.ends_with('/')) continue;
      if (from && from->files.contains(path) && from->files.at(path) == content) continue;
      archived.emplace_back(path, content);
    }
    archived.emplace_back("version.txt", to.number + " as the archive says\n");
    archived.emplace_back(std::string(install::fileListPath), listOf(to.files));
    offer(archived, to.number);
  }

  // One start of the launcher from what stands at its path; the process ends with the call.
  UpdateOutcome start(bool serverUp) {
    const std::string launcher = full(launcherName);
    if (disk->stat(launcher)) (void)disk->markInUse(launcher);
    if (!serverUp) server.serve(manifestUrl, test::failing(net::Failure::connect));
    auto outcome = run(launcher, nullptr, *world);
    server.serve(manifestUrl, test::answer(manifest));
    for (const std::string& path : {launcher, launcher + ".old", launcher + std::string(install::updateTempSuffix)}) {
      if (disk->stat(path)) (void)disk->markInUse(path, false);
    }
    return outcome;
  }

  // What another program or the disk does, just before the operation on `path`; whether it did
  // anything (a quarantine finds no temporary, a file cannot appear where one stands).
  bool act(Event event, std::string_view path) {
    const std::string relative = relativeOf(path);
    const bool ours = relative.starts_with(install::stagingFolderName) || relative == install::updateLockName;
    const std::string base = baseOf(relative);
    auto absent = [&](const std::string& r) { return !r.empty() && !disk->stat(full(r)); };
    auto isFolder = [&](const std::string& r) {
      auto info = disk->stat(full(r));
      return info && info->isDirectory;
    };
    auto save = [&](const std::string& r) { return makePlayers(r, nextPlayerContent()); };
    switch (event) {
      case Event::recordReadFails:
        world->readFailsOnce.push_back(recordPath(root));
        return true;
      case Event::diskFills:
        world->diskFull = true;
        return true;
      case Event::holdPath:
        // A hold is on a file or folder: a name with nothing there cannot be held.
        if (relative.empty() || relative == install::updateLockName || !disk->stat(path)) return false;
        world->held.emplace_back(path);
        return true;
      default:
        break;
    }
    if (relative.empty() || ours) return false;
    const std::string temporary = base + std::string(install::updateTempSuffix);
    const std::string aside = base + std::string(install::updateAsideSuffix);
    switch (event) {
      case Event::quarantine:
        return !absent(temporary) && !isFolder(temporary) && disk->remove(full(temporary)).has_value();
      case Event::fileAt:
        return absent(base) && save(base);
      case Event::folderAt:
        return absent(base) && save(base + "/");
      case Event::fileAtTemporary:
        return absent(temporary) && save(temporary);
      case Event::fileAtAside:
        return base != launcherName && absent(aside) && save(aside);
      case Event::fileInside:
        return isFolder(base) && save(base + "/saved.txt");
      case Event::fileInsideAside:
        return isFolder(aside) && save(aside + "/saved.txt");
      case Event::holdFile:
        if (absent(base) || base == relative) return false;
        world->held.emplace_back(full(base));
        return true;
      default:
        return false;
    }
  }

  // The tree a whole install of `version` holds, version.txt and the list included.
  static Tree expectedTree(const Version& version) {
    Tree tree;
    for (const auto& [path, content] : version.files) {
      tree[path] = content;
      for (std::size_t slash = path.find('/'); slash != std::string::npos && slash + 1 < path.size();
           slash = path.find('/', slash + 1)) {
        tree[path.substr(0, slash + 1)] = "";
      }
    }
    tree["version.txt"] = version.number + "\n";
    tree[std::string(install::fileListFolder) + "/"] = "";
    tree[std::string(install::fileListPath)] = listOf(version.files);
    return tree;
  }

  static std::string digest(const std::string& content) { return encodeHex(crypto::sha256(test::bytes(content))); }

  // What stands in memory now: path -> SHA-256 ("" for a folder, its path ending in "/").
  Tree now() const {
    Tree tree;
    for (const auto& entry : disk->tree()) tree[entry.path + (entry.isDirectory ? "/" : "")] = entry.sha256;
    return tree;
  }

  // Why the install is not wholly `version` (empty when it is). A record kept for a later start
  // may have left what it names: the record, temporaries and asides.
  std::string notWhole(const Version& version, bool recordKept) const {
    const Tree want = expectedTree(version);
    // The player's files are judged by lostOrBroken: here they, and the folders that hold them,
    // are no part of the version, wherever they are.
    std::set<std::string> playerDigests, playerFolders;
    for (const auto& [path, content] : playerFiles) playerDigests.insert(digest(content));
    for (const auto& [path, sha] : now()) {
      if (path.ends_with('/') || !playerDigests.contains(sha)) continue;
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        playerFolders.insert(path.substr(0, slash + 1));
      }
    }
    const std::string stage = std::string(install::stagingFolderName) + "/";
    std::string wrong;
    std::set<std::string> seen;
    for (const auto& [path, sha] : now()) {
      const bool folder = path.ends_with('/');
      auto wanted = want.find(path);
      if (wanted != want.end() && (folder || digest(wanted->second) == sha)) {
        seen.insert(path);
        continue;
      }
      if (folder && (playerFolders.contains(path) || path == stage)) continue;
      if (!folder && playerDigests.contains(sha)) continue;
      if (path == stage + "update.zip" || path == stage + "download-record" ||
          path == stage + std::string(install::commitRecordName) + ".refused") {
        continue;
      }
      if (path == std::string(launcherName) + ".old" && isLauncher(sha)) continue;
      // An empty folder of the update's that another program held open: the record names it.
      if (recordKept && folder && emptyFolder(path)) continue;
      if (recordKept && (path.starts_with(stage + std::string(install::commitRecordName)) ||
                         path.ends_with(install::updateAsideSuffix) ||
                         path.ends_with(std::string(install::updateAsideSuffix) + "/") ||
                         path.find(std::string(install::updateAsideSuffix) + "/") != std::string::npos ||
                         path.ends_with(install::updateTempSuffix))) {
        continue;
      }
      wrong += "  " + path + (wanted != want.end() ? " differs" : " is left") + "\n";
    }
    for (const auto& [path, content] : want) {
      if (!seen.contains(path)) wrong += "  " + path + " is missing\n";
    }
    return wrong;
  }

  bool emptyFolder(const std::string& folder) const {
    const Tree tree = now();
    auto next = tree.upper_bound(folder);
    return next == tree.end() || !next->first.starts_with(folder);
  }

  // Why no version is whole: "" when one of `versions` is.
  std::string wholeAtOneOf(const std::vector<const Version*>& versions, bool recordKept) const {
    std::string why;
    for (const Version* version : versions) {
      std::string wrong = notWhole(*version, recordKept);
      if (wrong.empty()) return {};
      why += "not " + version->number + ":\n" + wrong;
    }
    return why;
  }

  // Whether a start's error is the line that says it kept a record for a later start: one it
  // could not read, one it could neither complete nor undo, an undo of its own that failed.
  static bool refusesOverRecord(const std::string& message) {
    return message.find("update record") != std::string::npos ||
           message.find("earlier start's update") != std::string::npos ||
           message.find("undoing the update failed too") != std::string::npos;
  }

  bool isLauncher(const std::string& sha) const {
    for (const Version* version : versions) {
      if (auto at = version->files.find(launcherName); at != version->files.end() && digest(at->second) == sha) {
        return true;
      }
    }
    return false;
  }

  // Whether any version's list names `path` (or a folder above it): then it is the version's.
  bool listed(const std::string& path) const {
    // version.txt and the list are every version's own, though no list names them.
    if (path == "version.txt" || path == install::fileListPath) return true;
    for (const Version* version : versions) {
      for (const auto& [named, content] : version->files) {
        if (named == path || path.starts_with(named.ends_with('/') ? named : named + "/")) return true;
      }
    }
    return false;
  }

  // A file of the player's that no list names and that is not where it was made, as it was;
  // and whether a whole launcher stands at its path. A run killed between the two renames of the
  // launcher's replacement leaves its name empty for that moment (no rename swaps two files):
  // after a kill, a whole launcher at one of the update's two names for it counts.
  std::string lostOrBroken(bool killed = false) const {
    const Tree tree = now();
    std::string wrong;
    for (const auto& [path, content] : playerFiles) {
      if (listed(path)) continue;
      if (foundAt(tree, path, content)) continue;
      // The moves the README documents: a file saved into a folder's aside goes back with the
      // folder when the update is undone; one saved into a folder after it was looked into
      // again stays inside its aside, and the log names it.
      const std::string aside(install::updateAsideSuffix);
      if (auto at = path.find(aside + "/");
          at != std::string::npos && foundAt(tree, path.substr(0, at) + path.substr(at + aside.size()), content)) {
        continue;
      }
      if (auto slash = path.find('/'); slash != std::string::npos &&
                                       foundAt(tree, path.substr(0, slash) + aside + path.substr(slash), content) &&
                                       noted("kept what the player saved in " + path.substr(0, slash))) {
        continue;
      }
      wrong += "  the player's " + path + " is gone\n";
    }
    auto whole = [&](const std::string& path) {
      auto launcher = tree.find(path);
      return launcher != tree.end() && isLauncher(launcher->second);
    };
    const std::string name(launcherName);
    if (!whole(name) && !(killed && !tree.contains(name) &&
                          (whole(name + ".old") || whole(name + std::string(install::updateTempSuffix))))) {
      wrong += "  no whole launcher at its path\n";
    }
    return wrong;
  }

  // The player's files below a name that some version has as a file (a save in the folder an
  // update made in a file's place): while one stands, neither that file nor the old one can.
  std::vector<std::string> inAFilesPlace() const {
    std::vector<std::string> found;
    for (const auto& [path, content] : playerFiles) {
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string above = path.substr(0, slash);
        if (std::any_of(versions.begin(), versions.end(), [&](const Version* v) { return v->files.contains(above); })) {
          found.push_back(path);
          break;
        }
      }
    }
    return found;
  }

  static bool foundAt(const Tree& tree, const std::string& path, const std::string& content) {
    auto at = tree.find(path);
    return at != tree.end() && at->second == digest(content);
  }
  bool noted(const std::string& part) const {
    return std::any_of(notes.begin(), notes.end(),
                       [&](const std::string& n) { return n.find(part) != std::string::npos; });
  }

  std::string describe() const {
    std::string out;
    for (const auto& [path, sha] : now()) out += "    " + path + "\n";
    return out;
  }

  std::unique_ptr<platform::MemoryFileSystem> disk;
  std::unique_ptr<test::FaultyFileSystem> world;
  std::map<std::string, std::string> playerFiles;  // where the player made each, and its content
  std::vector<const Version*> versions;            // every version the install may be at

 private:
  int made_ = 0;
};

}  // namespace vh::update
