// verify's runs of the launcher's update over each base, and the rows about each install.

#include <map>
#include <set>

#include "core/entry_name.h"
#include "install/install_layout.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "folder_tree.h"
#include "install/file_list.h"
#include "platform/platform.h"
#include "platform/small_files.h"
#include "update/fetch.h"
#include "update/version.h"
#include "verify_parts.h"

namespace vh::release {
namespace {

// A few names, then how many more.
std::string someNames(const std::vector<std::string>& names) {
  constexpr std::size_t shown = 5;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) out += (i ? ", " : "") + escapeControls(names[i]);
  if (names.size() > shown) out += strprintf(" and %zu more", names.size() - shown);
  return out;
}

// What the update leaves that is not the game's: the launcher's own records, and the running
// launcher moved aside (its next start removes it).
bool isLaunchersOwn(std::string_view name) {
  return isBookkeepingName(name) || windowsCaseKey(name) == windowsCaseKey(std::string(install::launcherFileName) +
                                                                           std::string(install::runningAsideSuffix));
}

// The install's tree, bookkeeping aside, as "what it is" by path: "folder", or "SIZE SHA256".
std::map<std::string, std::string> gameFiles(const Tree& tree) {
  std::map<std::string, std::string> out;
  for (const auto& entry : tree) {
    if (isLaunchersOwn(entry.path)) continue;
    out[entry.path] = entry.isDirectory ? "folder" : std::to_string(entry.size) + " " + entry.sha256;
  }
  return out;
}

std::map<std::string, std::string> gameFiles(const install::FileList& list) {
  std::map<std::string, std::string> out;
  for (const auto& folder : list.folders) out[folder] = "folder";
  for (const auto& file : list.files) out[file.path] = std::to_string(file.size) + " " + file.sha256;
  return out;
}

// How the tree an update left differs from the one it should have left: the paths it lacks,
// holds in excess, or holds otherwise; "" when they are the same. Paths are matched as Windows
// matches names: the launcher keeps an installed spelling when only the letter case changes
// (Data to data), as Windows does, so such a path is the same path, named in `respelled`.
std::string treeDifference(const std::map<std::string, std::string>& got,
                           const std::map<std::string, std::string>& wanted, std::vector<std::string>& respelled) {
  std::map<std::string, std::pair<std::string, std::string>> gotByKey;  // key -> spelling, what
  for (const auto& [path, what] : got) gotByKey[windowsCaseKey(path)] = {path, what};
  std::set<std::string> wantedKeys;
  std::vector<std::string> missing, extra, other;
  for (const auto& [path, what] : wanted) {
    const std::string key = windowsCaseKey(path);
    wantedKeys.insert(key);
    auto found = gotByKey.find(key);
    if (found == gotByKey.end()) {
      missing.push_back(path);
      continue;
    }
    if (found->second.second != what) other.push_back(path);
    if (found->second.first != path) respelled.push_back(found->second.first + " (-src: " + path + ")");
  }
  for (const auto& [key, found] : gotByKey) {
    if (!wantedKeys.contains(key)) extra.push_back(found.first);
  }
  std::string out;
  auto add = [&](const char* what, const std::vector<std::string>& names) {
    if (names.empty()) return;
    out += (out.empty() ? "" : "; ") + std::string(what) + " " + someNames(names);
  };
  add("lacks", missing);
  add("holds other content at", other);
  add("holds in excess", extra);
  return out;
}

// The bytes the update reads back are kept: version.txt and the file list, and their temporary
// and moved-aside copies, which become them. Every game file keeps only its size and SHA-256.
bool keepsBytes(std::string_view relative) {
  std::string_view name = relative;
  for (std::string_view suffix : {install::updateTempSuffix, install::updateAsideSuffix}) {
    if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  }
  return isBookkeepingName(name);
}

// The update's view of one install: the memory file system verify runs the launcher's update
// over, except for the update's download, which stays on disk, in `disk` at `downloadAs` (in
// verify's staging folder): an archive the size of a game would cost as much memory, and its
// first touch more time than its download. The download is the one file the update makes for
// reading and writing; where the update puts it is the update's own affair. With `keep`, the
// update's removal of it leaves it where it is, so that the rows explaining the verdict read
// the very bytes the launcher got.
class InstallUnderTest : public platform::MemoryFileSystem {
 public:
  InstallUnderTest(const std::string& root, platform::FileSystem& disk, std::string downloadAs, bool keep)
      : MemoryFileSystem(root, {keepsBytes}), disk_(disk), downloadAs_(std::move(downloadAs)), keep_(keep) {}

  Result<platform::File> create(std::string_view path, platform::File::Access access, unsigned mode) override {
    if (access != platform::File::Access::readWrite) return MemoryFileSystem::create(path, access, mode);
    download_ = windowsCaseKey(cleanPath(path));
    return disk_.create(downloadAs_, access, mode);
  }
  Result<platform::File> openRead(std::string_view path) override {
    return isDownload(path) ? disk_.openRead(downloadAs_) : MemoryFileSystem::openRead(path);
  }
  Result<platform::FileInfo> stat(std::string_view path) override {
    return isDownload(path) ? disk_.stat(downloadAs_) : MemoryFileSystem::stat(path);
  }
  Status remove(std::string_view path) override {
    if (!isDownload(path)) return MemoryFileSystem::remove(path);
    download_.clear();
    if (keep_) return {};
    return disk_.remove(downloadAs_);
  }

 private:
  bool isDownload(std::string_view path) const {
    return !download_.empty() && windowsCaseKey(cleanPath(path)) == download_;
  }

  platform::FileSystem& disk_;
  std::string downloadAs_;
  bool keep_;
  std::string download_;  // case key of the path the update downloads to; empty: none yet
};

// A base as the installer or a launcher leaves it: the folder's files (their sizes, digests
// and read-only attributes), its file list, and its version.txt when it has one (none: the launcher reads
// 0.0.0, and so does the update here).
Status loadBase(platform::FileSystem& disk, const std::string& dir, const std::string& root,
                platform::MemoryFileSystem& files, std::string& version) {
  version = "0.0.0";
  if (dir.empty()) return {};
  auto list = folderList(disk, dir);
  if (!list) return fail(Error::wrap(platform::nativePath(dir) + ": ", list.error()));
  for (const auto& folder : list->folders) VH_TRY(files.makeDirs(joinPath({root, folder})));
  for (const auto& file : list->files) {
    const std::string path = joinPath({root, file.path});
    VH_TRY(files.addFile(path, file.size, file.sha256));
    // A read-only file of the base stays one: Windows refuses to replace it as it is.
    if (auto info = disk.stat(joinPath({dir, file.path})); info && info->readOnly) {
      VH_TRY(files.setReadOnly(path, true));
    }
  }
  VH_TRY(files.makeDirs(joinPath({root, install::fileListFolder})));
  VH_TRY(platform::writeSmallFile(files, joinPath({root, install::fileListPath}),
                                  asBytes(install::formatFileList(*list)), 0644));
  const std::string versionFile = joinPath({dir, install::versionFileName});
  if (!disk.stat(versionFile)) return {};
  VH_TRY_ASSIGN(read, platform::readSmallFile(disk, versionFile, update::maxDocumentSize));
  if (!read) return fail(Error(platform::nativePath(versionFile) + ": not a version file"));
  std::string text = std::move(*read);
  if (text.size() > update::maxVersionFileSize) text.resize(update::maxVersionFileSize);
  VH_TRY(platform::writeSmallFile(files, joinPath({root, install::versionFileName}), asBytes(text), 0644));
  version = update::readInstalledVersion(root, files);
  return {};
}

}  // namespace

void Watcher::onManifestFetched(std::string_view, const Result<std::vector<std::uint8_t>>& bytes) {
  seen_.manifestBytes = bytes;
}

void Watcher::onSignatureFetched(std::string_view, const Result<std::vector<std::uint8_t>>& bytes) {
  seen_.signature = bytes;
}

void Watcher::onSignatureChecked(const Status& verdict) { seen_.signatureVerdict = verdict; }

void Watcher::onTrustState(const update::TrustState& state) { seen_.signedUnder = state; }

void Watcher::onManifestRead(const Result<update::UpdateManifest>& manifest) { seen_.manifest = manifest; }

void Watcher::onKeysVersionChecked(const Status& verdict, const update::TrustState& state) {
  seen_.keysVersion = verdict;
  seen_.believedUnder = state;
}

void Watcher::onExpiryChecked(const Status& verdict) { seen_.expiry = verdict; }

void Watcher::onArchiveUrl(std::string_view url) { seen_.archiveUrl = std::string(url); }

// A kept archive whose digest failed is downloaded again: the last one told is the one used.
void Watcher::onArchiveReceived(const update::ArchiveReceived& archive, const Status& digest) {
  seen_.archive = ArchiveSeen{std::string(archive.path), archive.size, std::string(archive.sha256), digest};
}

BaseRuns::BaseRuns(const VerifyRequest& request, const update::UpdateSystem& clients, std::string launcherUrl,
                   const update::TrustRoot& root)
    : request_(request), clients_(clients), disk_(clients.files), launcherUrl_(std::move(launcherUrl)), root_(root) {}

std::string BaseRuns::keptArchivePath() const { return joinPath({request_.stagingDir, install::stagedArchiveName}); }

std::vector<Applied> BaseRuns::runEach() {
  std::vector<std::string> dirs = request_.baseDirs;
  if (dirs.empty()) dirs.push_back({});
  std::vector<Applied> out;
  for (std::size_t i = 0; i < dirs.size(); ++i) out.push_back(runOver(dirs[i], i));
  return out;
}

Applied BaseRuns::runOverEmptyInstall() { return runOver({}, std::max<std::size_t>(request_.baseDirs.size(), 1)); }

// runUpdate over the base loaded into memory, with the launcher's clients, its running file
// where a launcher runs, and its own staging folder on disk below ours.
Applied BaseRuns::runOver(const std::string& baseDir, std::size_t index) {
  const std::string root = joinPath({request_.stagingDir, strprintf("install-%zu", index)});
  Applied applied;
  applied.baseDir = baseDir;
  applied.label = baseDir.empty() ? "update" : "base " + platform::nativePath(baseDir);
  // The first run's download stays for the rows; a later run's is its own and goes with it.
  const bool first = !archive_;
  const std::string downloadAs = first ? keptArchivePath() : root + ".zip";
  InstallUnderTest files(root, disk_, downloadAs, first);
  if (auto loaded = loadBase(disk_, baseDir, root, files, applied.fromVersion); !loaded) {
    applied.outcome = fail(loaded.error());
    return applied;
  }
  applied.before = files.tree();
  Watcher watcher(applied.seen);
  update::UpdateSystem system = clients_;
  system.files = files;
  system.runningExe = joinPath({root, install::launcherFileName});
  if (files.stat(system.runningExe)) (void)files.markInUse(system.runningExe);
  system.progress = request_.progress;
  system.note = {};
  system.observer = watcher;
  // The release as every install meets it once the share reaches it, not as a random one.
  system.withinEveryShare = true;
  applied.outcome = update::runUpdate(launcherUrl_, root_, root, system);
  applied.after = files.tree();
  applied.versionAfter = update::readInstalledVersion(root, files);
  // The first archive received is the one the rows read, on disk where the run downloaded it,
  // whether or not the run removed it.
  if (!archive_ && applied.seen.archive) {
    archive_ = applied.seen.archive;
    archive_->path = downloadAs;
  }
  return applied;
}

// The empty install stands in for a base only when none is named; its failure is a row of its
// own unless another row already fails, which then says why.
void reportApplied(VerifyReport& report, platform::FileSystem& disk, const VerifyRequest& request,
                   const std::vector<Applied>& applied, const update::UpdateManifest& manifest, bool cumulative) {
  std::optional<std::map<std::string, std::string>> wanted;
  if (!request.newDir.empty()) {
    auto list = folderList(disk, request.newDir);
    if (!list) {
      return addRow(report, Verdict::fail, "bases", "-src " + request.newDir + ": " + list.error().message());
    }
    wanted = gameFiles(*list);
  }
  for (const Applied& a : applied) {
    const bool empty = a.baseDir.empty();
    const std::string over = empty ? "an empty install at 0.0.0" : "v" + a.fromVersion;
    if (!a.outcome) {
      std::string detail = (empty ? over + ": " : "") + a.outcome.error().message();
      if (empty && cumulative) {
        detail +=
            " (a cumulative archive: name every release players may still have with -base, the folder "
            "of the installer's payload among them)";
      }
      if (!empty || !anyFailing(report) || cumulative) addRow(report, Verdict::fail, a.label, detail);
      continue;
    }
    if (!a.outcome->updated) {
      addRow(report, Verdict::fail, a.label,
             "already up to date: the launcher keeps " + over + " over " + manifest.Version + " and changes nothing");
      continue;
    }
    if (update::isNewerVersion(manifest.Version, a.versionAfter)) {
      addRow(report, Verdict::fail, a.label,
             "version.txt reads \"" + a.versionAfter + "\" after the update: every start would apply it again");
      continue;
    }
    const auto got = gameFiles(a.after);
    std::vector<std::string> respelled;
    if (wanted) {
      if (auto differs = treeDifference(got, *wanted, respelled); !differs.empty()) {
        addRow(report, Verdict::fail, a.label,
               "the install the update leaves (from " + over + ") " + differs + " (against -src " +
                   platform::nativePath(request.newDir) + ")");
        continue;
      }
    }
    if (empty && !wanted) continue;
    addRow(report, Verdict::ok, a.label, "brought to the new version");
    if (!respelled.empty()) {
      addRow(report, Verdict::warn, a.label,
             "keeps the installed spelling where -src differs only in letter case, as Windows does: " +
                 someNames(respelled));
    }
    std::vector<std::string> deleted;
    for (const auto& [path, what] : gameFiles(a.before)) {
      if (what != "folder" && !got.contains(path)) deleted.push_back(path);
    }
    if (!deleted.empty()) {
      std::string names;
      for (const std::string& name : deleted) names += (names.empty() ? "" : ", ") + escapeControls(name);
      addRow(report, Verdict::ok, a.label, strprintf("%zu deleted on players' machines: ", deleted.size()) + names);
    }
  }
}

}  // namespace vh::release
