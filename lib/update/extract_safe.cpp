#include "update/extract_safe.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

#include "core/entry_name.h"
#include "core/progress.h"
#include "core/path.h"
#include "core/text.h"
#include "install/archive_list.h"
#include "install/install_layout.h"
#include "install/install_plan.h"
#include "install/installed_files.h"
#include "platform/folder_walk.h"
#include "platform/hold_retry.h"
#include "update/disk_space.h"
#include "update/update_record.h"
#include "update/update_transaction.h"
#include "zip/crc32.h"
#include "zip/extract.h"
#include "platform/small_files.h"
#include "update/version.h"

namespace vh::update {
namespace {

// The update's files are written whole beside the old ones and handed to its transaction; no
// entry may take the launcher's own state.
constexpr zip::ExtractPolicy updatePolicy{install::launcherStateHazard, install::updateTempSuffix};

std::string versionText(std::string_view version) { return std::string(version) + "\n"; }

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
    std::vector<std::string> found = update::filesBelow(files_, joinPath({folder_, relative}));
    for (auto& path : found) path = path.empty() ? std::string(relative) : std::string(relative) + "/" + path;
    return found;
  }

 private:
  platform::FileSystem& files_;
  std::string folder_;
};

std::string installedListPath(std::string_view folder) { return joinPath({folder, install::fileListPath}); }

// The record of the files the plan puts in place, version.txt last.
UpdateRecord recordFor(const zip::ExtractPlan& plan, std::string_view version, RunningExe& running) {
  const bool ownVersion = !version.empty();
  UpdateRecord record;
  const std::string versionKey = windowsCaseKey(joinPath({plan.folder, install::versionFileName}));
  auto below = [&](const std::string& path) { return std::string(pathBelow(plan.folder, path)); };
  for (const auto& folder : plan.newFolders) record.newFolders.push_back(below(folder));
  for (const auto& [entry, finalPath] : plan.entries) {
    if (entry->isDirectory()) continue;
    Replacement file{below(finalPath), below(plan.temporaryPath(finalPath)), {}, false, running.is(finalPath), {}};
    file.content = Replacement::Content{entry->uncompressedSize, entry->crc32};
    if (file.running) {
      file.aside = below(movedAsidePath(finalPath));
    } else {
      file.aside = file.finalPath + std::string(install::updateAsideSuffix);
    }
    record.files.push_back(std::move(file));
  }
  if (ownVersion) {
    const std::string name(install::versionFileName);
    record.files.push_back({name,
                            name + std::string(install::updateTempSuffix),
                            name + std::string(install::updateAsideSuffix),
                            false,
                            false,
                            {}});
    const std::string text = versionText(version);
    record.files.back().content = Replacement::Content{
        text.size(), zip::crc32Update(0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))};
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

// What the old version's list has below `folder`, relative to it, folders with a "/" at the end.
std::vector<std::string> listedBelow(const install::FileList& list, const std::string& folder) {
  const std::string prefix = windowsCaseKey(folder + "/");
  std::vector<std::string> below;
  std::set<std::string> folders;  // listed, and implied by what is listed below them
  auto add = [&](const std::string& path, bool isFolder) {
    if (path.size() <= prefix.size() || windowsCaseKey(path.substr(0, prefix.size())) != prefix) return;
    const std::string relative = path.substr(prefix.size());
    if (isFolder) folders.insert(relative + "/");
    if (!isFolder) below.push_back(relative);
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
      folders.insert(relative.substr(0, slash + 1));
    }
  };
  for (const auto& file : list.files) add(file.path, false);
  for (const auto& listed : list.folders) add(listed, true);
  below.insert(below.end(), folders.begin(), folders.end());
  return below;
}

// The running file takes its new content under the name the system gives it: a short name or
// another letter case in the archive goes with the old file, and its temporary is that name's.
void useOwnName(zip::ExtractPlan& plan, RunningExe& running) {
  for (auto& planned : plan.entries) {
    if (!planned.entry->isDirectory() && running.is(planned.finalPath)) {
      planned.finalPath = running.ownName(planned.finalPath);
    }
  }
}

// A temporary or an aside is never made over what the update did not make: a file the player
// keeps at such a name stops the update before any change. Each folder is listed once (by the
// spelling the plan gives it: another spelling only costs a second listing), and only the
// entries that end as the update's own names do are looked at closer.
Status requireFreeNames(const std::string& folder, const UpdateRecord& record, platform::FileSystem& files) {
  std::map<std::string, std::vector<std::string>> byFolder;  // relative folder ("" the install) -> names
  auto want = [&](const std::string& relative) {
    const std::size_t slash = relative.find_last_of("/\\");
    byFolder[slash == std::string::npos ? std::string() : relative.substr(0, slash)].push_back(
        slash == std::string::npos ? relative : relative.substr(slash + 1));
  };
  for (const auto& file : record.files) {
    want(file.temporary);
    if (!file.running) want(file.aside);
  }
  for (const auto& removal : record.removals) want(removal.aside);
  // Every name wanted ends in one of these, in any letter case; a name with other than ASCII in
  // it is left to the full letter-case key, whose rules reach beyond ASCII.
  auto mayBeOurs = [](std::string_view name) {
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return true;
    }
    for (std::string_view suffix : {install::updateTempSuffix, install::updateAsideSuffix}) {
      if (name.size() >= suffix.size() && equalsIgnoringAsciiCase(name.substr(name.size() - suffix.size()), suffix)) {
        return true;
      }
    }
    return false;
  };
  for (const auto& [relative, names] : byFolder) {
    const std::string path = relative.empty() ? folder : joinPath({folder, relative});
    auto listed = files.listDirectory(path);
    if (!listed) continue;  // not there yet: nothing can be in the way
    std::set<std::string> present;
    for (const auto& entry : *listed) {
      if (mayBeOurs(entry.name)) present.insert(windowsCaseKey(entry.name));
    }
    if (present.empty()) continue;
    for (const auto& name : names) {
      if (present.contains(windowsCaseKey(name))) {
        return fail(Error("the update cannot begin: " + escapeControls(joinPath({path, name})) +
                          " is in the way, a file the launcher did not make at a name it uses for its own; "
                          "nothing was changed"));
      }
    }
  }
  return {};
}

// What the new version takes away, and the folders it adds without a file in them, into the
// record. The running launcher is never taken away: it would be gone before the game starts.
void addInstallPlan(const install::InstallPlan& installPlan, const install::FileList* oldList,
                    const zip::ExtractPlan& plan, RunningExe& running, UpdateRecord& record) {
  auto relative = [&](const std::string& listed) {
    return std::string(pathBelow(plan.folder, joinPath({plan.folder, listed})));
  };
  auto removal = [&](const std::string& listed, bool isFolder, bool early) {
    const std::string path = relative(listed);
    record.removals.push_back({path, path + std::string(install::updateAsideSuffix), isFolder, early, {}, true});
  };
  for (const auto& path : installPlan.fileToFolder) removal(path, false, true);
  for (const auto& path : installPlan.folderToFile) {
    removal(path, true, false);
    if (oldList) record.removals.back().holds = listedBelow(*oldList, path);
  }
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
  record.removals.push_back({path, path + std::string(install::updateAsideSuffix), false, false, {}, true});
}

// Everything between the prepared record and the committed one: the new files whole on disk,
// and what stands at each final name now. `made` tells a failure's undo which temporaries are
// the update's: none while the archive's are written (the walk removes its own), the archive's
// once version.txt's is begun, all of them after.
enum class Made { none, archives, all };
Status stageFiles(zip::Archive& archive, const zip::ExtractPlan& plan, std::string_view version, UpdateRecord& record,
                  platform::FileSystem& files, zip::ExtractObserver* observer, Made& made) {
  made = Made::none;
  VH_TRY(zip::writeTemporaries(archive, plan, files, observer));
  made = Made::archives;
  if (!version.empty()) {
    // One of the transaction's temporaries: written whole and flushed before the committed
    // record, and put in place by the transaction as the last replacement.
    VH_TRY(writeVersionFile(joinPath({plan.folder, record.files.back().temporary}), version, files));
  }
  made = Made::all;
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

// What the new files take on disk: each rounded up to a whole allocation unit, since a folder
// of small files takes far more than their bytes. 4 KiB is what NTFS gives every volume up to
// 16 TB, and FAT32 volumes of the sizes a game is installed on at least that.
std::uint64_t spaceOnDisk(const zip::ExtractPlan& plan, std::string_view version) {
  constexpr std::uint64_t unit = 4096;
  auto rounded = [](std::uint64_t size) { return (size + unit - 1) / unit * unit; };
  std::uint64_t bytes = version.empty() ? 0 : rounded(versionText(version).size());
  for (const zip::PlannedEntry& planned : plan.entries) {
    if (!planned.entry->isDirectory()) bytes += rounded(planned.entry->uncompressedSize);
  }
  return bytes;
}

}  // namespace

std::string movedAsidePath(std::string_view exePath) {
  return std::string(exePath) + std::string(install::runningAsideSuffix);
}

Status extractZipSafe(std::string_view archivePath, std::string_view targetDir, std::string_view runningExe,
                      platform::FileSystem& files, UpdateProgress* progress, std::string_view version,
                      UpdateObserver& observer, const Note& note, bool* refusedForContents) {
  // Until the plan applies, a failure is the archive's own: the same archive fails again.
  auto refused = [&](Error error) {
    if (refusedForContents) *refusedForContents = true;
    return fail(std::move(error));
  };
  auto opened = zip::Archive::openFile(files, archivePath);
  if (!opened) return refused(opened.error());
  zip::Archive& archive = *opened;
  auto planned = zip::planExtraction(archive, targetDir, "unsafe zip entry path: ", updatePolicy, files);
  if (!planned) return refused(planned.error());
  zip::ExtractPlan& plan = *planned;
  if (!version.empty()) dropArchiveVersion(plan);
  RunningExe running(files, runningExe);
  useOwnName(plan, running);
  UpdateRecord record = recordFor(plan, version, running);
  record.version = version;
  auto listRead = install::readArchiveList(archive);
  if (!listRead) return refused(listRead.error());
  const auto& newList = *listRead;
  if (newList) {
    VH_TRY_ASSIGN(oldList, install::readInstalledList(files, plan.folder));
    const InstallFolder view(files, plan.folder);
    const std::vector<install::ArchiveFile> archived = install::archiveFilesOf(archive);
    const install::InstallPlan installPlan =
        install::planInstall({oldList ? &*oldList : nullptr, &*newList, archived, &view});
    observer.onPlan(installPlan);
    if (auto applies = install::refusal(installPlan, version); !applies) {
      // Refused for the player's files it would meet: the same archive may apply later.
      if (installPlan.inconsistent.empty() && installPlan.missing.empty()) return applies;
      return refused(applies.error());
    }
    addInstallPlan(installPlan, oldList ? &*oldList : nullptr, plan, running, record);
  } else {
    dropInstalledList(plan, files, record);
  }

  std::size_t fileCount = 0;
  for (const zip::Entry& entry : archive.entries()) fileCount += entry.isDirectory() ? 0 : 1;
  std::optional<FileCounter> counter;
  if (progress) counter.emplace(*progress, fileCount);

  // The new files are written whole beside the old ones, which stay until every one is on
  // disk: all of them must fit at once, and a disk that is too small is told before any write.
  // The archive stays beside them until the end, so when they do not fit it goes: kept, it
  // would fill the disk until the player freed it.
  if (auto fits = requireFreeSpace(plan.folder, spaceOnDisk(plan, version), "the update's files", files); !fits) {
    const auto archived = files.stat(archivePath);
    const std::uint64_t archiveBytes = archived ? archived->size : 0;
    if (refusedForContents) *refusedForContents = true;
    return fail(Error(fits.error().message() + "; the downloaded archive (" + formatMegabytes(archiveBytes, true) +
                      " MB) is removed, and must fit beside them"));
  }

  // Folders alone need no record: an empty folder changes no version.
  if (record.files.empty() && record.removals.empty()) return zip::writeTemporaries(archive, plan, files, nullptr);
  VH_TRY(requireFreeNames(plan.folder, record, files));
  VH_TRY(files.makeDirs(joinPath({plan.folder, install::stagingFolderName})));
  if (auto prepared = writeRecord(plan.folder, record, files); !prepared) {
    // Nothing has moved yet: the record, if written, names only what this run would make.
    (void)discardPrepared(plan.folder, record, files, EarlyRemovals::unknown);
    return prepared;
  }
  if (auto aside = setAsideEarly(plan.folder, record, files); !aside) {
    if (auto discarded = discardPrepared(plan.folder, record, files, EarlyRemovals::made); !discarded) {
      return fail(Error(aside.error().message() + "; undoing the update failed too (" + discarded.error().message() +
                        "), the next start of the launcher undoes it"));
    }
    return aside;
  }
  Made made = Made::none;
  if (auto staged = stageFiles(archive, plan, version, record, files, counter ? &*counter : nullptr, made); !staged) {
    record.state = UpdateRecord::State::prepared;
    // A temporary this run did not make is another program's file, made at the name since it
    // was found free: it stays.
    if (made == Made::none) record.files.clear();
    if (made == Made::archives && !version.empty()) record.files.pop_back();
    if (auto discarded = discardPrepared(plan.folder, record, files, EarlyRemovals::made); !discarded) {
      return fail(Error(staged.error().message() + "; undoing the update failed too (" + discarded.error().message() +
                        "), the next start of the launcher undoes it"));
    }
    return staged;
  }
  VH_TRY(applyReplacements(plan.folder, record, files, note));
  if (progress) progress->onExtract(fileCount, fileCount, {});
  return {};
}

}  // namespace vh::update
