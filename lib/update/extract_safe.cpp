#include "update/extract_safe.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

#include "core/entry_name.h"
#include "core/path.h"
#include "core/text.h"
#include "install/archive_list.h"
#include "install/install_layout.h"
#include "install/install_plan.h"
#include "platform/folder_walk.h"
#include "platform/hold_retry.h"
#include "update/disk_space.h"
#include "update/update_record.h"
#include "update/update_transaction.h"
#include "zip/extract.h"
#include "platform/small_files.h"
#include "update/version.h"

namespace vh::update {
namespace {

// The update's files are written whole beside the old ones and handed to its transaction; no
// entry may take the launcher's own state.
constexpr zip::ExtractPolicy updatePolicy{install::launcherStateHazard, install::updateTempSuffix};

// Numbers the archive's files for the progress receiver, as the walker begins each.
class FileCounter : public zip::ExtractObserver {
 public:
  FileCounter(UpdateProgress& progress, std::size_t total) : progress_(progress), total_(total) {}
  void onFileStart(const zip::Entry& entry) override { progress_.onExtract(++current_, total_, entry.name); }
  void onFileBytes(const zip::Entry&, std::size_t) override {}

 private:
  UpdateProgress& progress_;
  std::size_t total_;
  std::size_t current_ = 0;
};

// Finds the running launcher among the archive's files by identity, so that any spelling of
// its path (letter case, a short name) is found. Only a file in its own folder can be it, and
// folders are asked once each: a large archive costs one question per folder, not per file.
class RunningExe {
 public:
  RunningExe(platform::FileSystem& files, std::string_view exe) : files_(files), exe_(exe) {
    if (exe_.empty()) return;
    id_ = files_.fileId(exe_);
    folderId_ = files_.fileId(parentPath(exe_));
  }

  bool is(const std::string& finalPath) {
    if (!id_) return false;
    auto [folder, added] = folderIds_.try_emplace(parentPath(finalPath));
    if (added) folder->second = files_.fileId(folder->first);
    return folder->second == folderId_ && files_.fileId(finalPath) == id_;
  }

  // The running file takes its new content under the name the system gives it: a short name or
  // another letter case in the archive goes with the old file.
  std::string ownName(const std::string& finalPath) const { return joinPath({parentPath(finalPath), baseName(exe_)}); }

 private:
  static std::string baseName(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }

  platform::FileSystem& files_;
  std::string exe_;
  std::optional<platform::FileId> id_;
  std::optional<platform::FileId> folderId_;
  std::unordered_map<std::string, std::optional<platform::FileId>> folderIds_;
};

// The archive's own version.txt gives way to the one the update writes.
void dropArchiveVersion(zip::ExtractPlan& plan) {
  const std::string versionKey = windowsCaseKey(joinPath({plan.folder, install::versionFileName}));
  std::erase_if(plan.entries, [&](const zip::PlannedEntry& planned) {
    return !planned.entry->isDirectory() && windowsCaseKey(planned.finalPath) == versionKey;
  });
}

// Every file and link below a folder of the install, by its path from the install folder; a
// folder that cannot be listed is named itself, as not provably the launcher's.
struct FilesFound : platform::FolderVisitor {
  explicit FilesFound(std::string_view folder) : folder(folder) {}

  Status visit(const platform::WalkEntry& entry) override {
    if (!entry.isFolder()) paths.push_back(folder + "/" + entry.relative);
    return {};
  }
  Status unlisted(const platform::WalkEntry& unreadable, const Error&) override {
    paths.push_back(unreadable.relative.empty() ? folder : folder + "/" + unreadable.relative);
    return {};
  }

  std::string folder;
  std::vector<std::string> paths;
};

// The install folder as the plan asks about it, through the update's file system.
class InstallFolder : public install::InstallView {
 public:
  InstallFolder(platform::FileSystem& files, std::string folder) : files_(files), folder_(std::move(folder)) {}

  std::optional<Found> stat(std::string_view relative) const override {
    auto info = files_.stat(joinPath({folder_, relative}));
    if (!info) return std::nullopt;
    return Found{info->isDirectory, info->size};
  }

  // A link is reported, never followed (the folder walk's rule): what it leads to is not the
  // install's.
  std::vector<std::string> filesBelow(std::string_view relative) const override {
    FilesFound found(relative);
    (void)platform::walkFolder(files_, joinPath({folder_, relative}), found);
    return std::move(found.paths);
  }

 private:
  platform::FileSystem& files_;
  std::string folder_;
};

std::string installedListPath(std::string_view folder) { return joinPath({folder, install::fileListPath}); }

// The install's current list; nullopt when there is none or it cannot be read: an install
// whose list is damaged is treated as one without, so nothing it cannot prove is deleted.
std::optional<install::FileList> readInstalledList(std::string_view folder, platform::FileSystem& files) {
  const std::string path = installedListPath(folder);
  auto text = platform::readSmallFile(files, path, install::maxFileListSize);
  if (!text || !*text) return std::nullopt;
  auto list = install::parseFileList(**text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

// The record of the files the plan puts in place, version.txt last.
UpdateRecord recordFor(const zip::ExtractPlan& plan, bool ownVersion, RunningExe& running) {
  UpdateRecord record;
  const std::string versionKey = windowsCaseKey(joinPath({plan.folder, install::versionFileName}));
  auto below = [&](const std::string& path) { return std::string(pathBelow(plan.folder, path)); };
  for (const auto& folder : plan.newFolders) record.newFolders.push_back(below(folder));
  for (const auto& [entry, finalPath] : plan.entries) {
    if (entry->isDirectory()) continue;
    Replacement file{below(finalPath), below(plan.temporaryPath(finalPath)), {}, false, running.is(finalPath)};
    if (file.running) {
      file.finalPath = below(running.ownName(finalPath));
      file.aside = below(movedAsidePath(running.ownName(finalPath)));
    } else {
      file.aside = file.finalPath + std::string(install::updateAsideSuffix);
    }
    record.files.push_back(std::move(file));
  }
  if (ownVersion) {
    const std::string name(install::versionFileName);
    record.files.push_back(
        {name, name + std::string(install::updateTempSuffix), name + std::string(install::updateAsideSuffix)});
  }
  // The new list goes in just before version.txt: an install never has a list of a version
  // whose files are not all in place.
  const std::string listKey = windowsCaseKey(installedListPath(plan.folder));
  std::stable_partition(record.files.begin(), record.files.end(), [&](const Replacement& file) {
    const std::string key = windowsCaseKey(joinPath({plan.folder, file.finalPath}));
    return key != versionKey && key != listKey;
  });
  std::stable_partition(record.files.begin(), record.files.end(), [&](const Replacement& file) {
    return windowsCaseKey(joinPath({plan.folder, file.finalPath})) != versionKey;
  });
  return record;
}

// What the new version takes away, and the folders it adds without a file in them, into the
// record. The running launcher is never taken away: it would be gone before the game starts.
void addInstallPlan(const install::InstallPlan& installPlan, const zip::ExtractPlan& plan, RunningExe& running,
                    UpdateRecord& record) {
  auto relative = [&](const std::string& listed) {
    return std::string(pathBelow(plan.folder, joinPath({plan.folder, listed})));
  };
  auto removal = [&](const std::string& listed, bool isFolder, bool early) {
    const std::string path = relative(listed);
    record.removals.push_back({path, path + std::string(install::updateAsideSuffix), isFolder, early});
  };
  for (const auto& path : installPlan.fileToFolder) removal(path, false, true);
  for (const auto& path : installPlan.folderToFile) removal(path, true, false);
  for (const auto& path : installPlan.remove) {
    if (!running.is(joinPath({plan.folder, path}))) removal(path, false, false);
  }
  for (const auto& folder : installPlan.emptiedFolders) record.emptiedFolders.push_back(relative(folder));
  // Parents first, each once: the folders the archive's files need, the ones that replace a
  // file, and the listed ones that hold no file of the archive.
  std::set<std::string> folders(record.newFolders.begin(), record.newFolders.end());
  for (const auto& path : installPlan.fileToFolder) folders.insert(relative(path));
  for (const auto& path : installPlan.makeFolders) folders.insert(relative(path));
  record.newFolders.assign(folders.begin(), folders.end());
}

// An archive without a list changes files the install's list describes: the list goes, and
// the install counts as one without a list from then on.
void dropInstalledList(const zip::ExtractPlan& plan, platform::FileSystem& files, UpdateRecord& record) {
  if (!files.stat(installedListPath(plan.folder))) return;
  const std::string path = std::string(pathBelow(plan.folder, installedListPath(plan.folder)));
  record.removals.push_back({path, path + std::string(install::updateAsideSuffix), false, false});
}

// Everything between the prepared record and the committed one: the new files whole on disk,
// and what stands at each final name now.
Status stageFiles(zip::Archive& archive, const zip::ExtractPlan& plan, std::string_view version, UpdateRecord& record,
                  platform::FileSystem& files, zip::ExtractObserver* observer) {
  VH_TRY(zip::writeTemporaries(archive, plan, files, observer));
  if (!version.empty()) {
    // One of the transaction's temporaries: written whole and flushed before the committed
    // record, and put in place by the transaction as the last replacement.
    VH_TRY(writeVersionFile(joinPath({plan.folder, record.files.back().temporary}), version, files));
  }
  for (const auto& folder : record.newFolders) VH_TRY(files.makeDirs(joinPath({plan.folder, folder})));
  // A folder that becomes a file is moved aside before the file takes its place.
  std::set<std::string> leaving;
  for (const auto& removal : record.removals) {
    if (!removal.early) leaving.insert(windowsCaseKey(removal.path));
  }
  for (auto& file : record.files) {
    const std::string finalPath = joinPath({plan.folder, file.finalPath});
    if (leaving.contains(windowsCaseKey(file.finalPath))) {
      file.hadOld = false;
      continue;
    }
    auto info = files.stat(finalPath);
    if (info && info->isDirectory) return fail(Error("rename " + finalPath + ": a folder stands where the file goes"));
    file.hadOld = info.has_value();
  }
  record.state = UpdateRecord::State::committed;
  return writeRecord(plan.folder, record, files);
}

}  // namespace

std::string movedAsidePath(std::string_view exePath) {
  return std::string(exePath) + std::string(install::runningAsideSuffix);
}

Status extractZipSafe(std::string_view archivePath, std::string_view targetDir, std::string_view runningExe,
                      platform::FileSystem& files, UpdateProgress* progress, std::string_view version,
                      UpdateObserver& observer) {
  VH_TRY_ASSIGN(archive, zip::Archive::openFile(files, archivePath));
  VH_TRY_ASSIGN(plan, zip::planExtraction(archive, targetDir, "unsafe zip entry path: ", updatePolicy, files));
  if (!version.empty()) dropArchiveVersion(plan);
  RunningExe running(files, runningExe);
  UpdateRecord record = recordFor(plan, !version.empty(), running);
  record.version = version;
  VH_TRY_ASSIGN(newList, install::readArchiveList(archive));
  if (newList) {
    const std::optional<install::FileList> oldList = readInstalledList(plan.folder, files);
    const InstallFolder view(files, plan.folder);
    const std::vector<install::ArchiveFile> archived = install::archiveFilesOf(archive);
    const install::InstallPlan installPlan =
        install::planInstall({oldList ? &*oldList : nullptr, &*newList, archived, &view});
    observer.onPlan(installPlan);
    VH_TRY(install::refusal(installPlan, version));
    addInstallPlan(installPlan, plan, running, record);
  } else {
    dropInstalledList(plan, files, record);
  }

  std::size_t fileCount = 0;
  for (const zip::Entry& entry : archive.entries()) fileCount += entry.isDirectory() ? 0 : 1;
  std::optional<FileCounter> counter;
  if (progress) counter.emplace(*progress, fileCount);

  // The new files are written whole beside the old ones, which stay until every one is on
  // disk: all of them must fit at once, and a disk that is too small is told before any write.
  std::uint64_t newBytes = 0;
  for (const zip::PlannedEntry& planned : plan.entries) newBytes += planned.entry->uncompressedSize;
  VH_TRY(requireFreeSpace(plan.folder, newBytes, "the update's files", files));

  // Folders alone need no record: an empty folder changes no version.
  if (record.files.empty() && record.removals.empty()) return zip::writeTemporaries(archive, plan, files, nullptr);
  VH_TRY(files.makeDirs(joinPath({plan.folder, install::stagingFolderName})));
  if (auto prepared = writeRecord(plan.folder, record, files); !prepared) {
    discardPrepared(plan.folder, record, files);
    return prepared;
  }
  if (auto aside = setAsideEarly(plan.folder, record, files); !aside) {
    discardPrepared(plan.folder, record, files);
    return aside;
  }
  if (auto staged = stageFiles(archive, plan, version, record, files, counter ? &*counter : nullptr); !staged) {
    record.state = UpdateRecord::State::prepared;
    discardPrepared(plan.folder, record, files);
    return staged;
  }
  VH_TRY(applyReplacements(plan.folder, record, files));
  if (progress) progress->onExtract(fileCount, fileCount, {});
  return {};
}

}  // namespace vh::update
