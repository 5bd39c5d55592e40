#include "extract_safe.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/entry_name.h"
#include "core/path.h"
#include "platform/hold_retry.h"
#include "update_record.h"
#include "update_transaction.h"
#include "zip/extract.h"

namespace vh::launcher {
namespace {

constexpr std::string_view versionFileName = "version.txt";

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
  std::string ownName(const std::string& finalPath) const {
    return joinPath({parentPath(finalPath), baseName(exe_)});
  }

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
  const std::string versionKey = windowsCaseKey(joinPath({plan.folder, versionFileName}));
  std::erase_if(plan.entries, [&](const zip::PlannedEntry& planned) {
    return !planned.entry->isDirectory() && windowsCaseKey(planned.finalPath) == versionKey;
  });
}

// The record of the files the plan puts in place, version.txt last.
UpdateRecord recordFor(const zip::ExtractPlan& plan, bool ownVersion, RunningExe& running) {
  UpdateRecord record;
  const std::string versionKey = windowsCaseKey(joinPath({plan.folder, versionFileName}));
  auto below = [&](const std::string& path) { return std::string(pathBelow(plan.folder, path)); };
  for (const auto& folder : plan.newFolders) record.newFolders.push_back(below(folder));
  for (const auto& [entry, finalPath] : plan.entries) {
    if (entry->isDirectory()) continue;
    Replacement file{below(finalPath), below(zip::temporaryPath(finalPath)), {}, false, running.is(finalPath)};
    if (file.running) {
      file.finalPath = below(running.ownName(finalPath));
      file.aside = below(movedAsidePath(running.ownName(finalPath)));
    } else {
      file.aside = file.finalPath + std::string(updateAsideSuffix);
    }
    record.files.push_back(std::move(file));
  }
  if (ownVersion) {
    const std::string name(versionFileName);
    record.files.push_back({name, name + std::string(updateTempSuffix), name + std::string(updateAsideSuffix)});
  }
  std::stable_partition(record.files.begin(), record.files.end(), [&](const Replacement& file) {
    return windowsCaseKey(joinPath({plan.folder, file.finalPath})) != versionKey;
  });
  return record;
}

Status writeVersionTemporary(const std::string& path, std::string_view version, platform::FileSystem& files) {
  const std::string text = std::string(version) + "\n";
  VH_TRY_ASSIGN(out, files.create(path, platform::File::Access::writeOnly, 0644));
  VH_TRY(out.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  VH_TRY(files.flush(out, path));
  return out.close();
}

// Everything between the prepared record and the committed one: the new files whole on disk,
// and what stands at each final name now.
Status stageFiles(zip::Archive& archive, const zip::ExtractPlan& plan, std::string_view version,
                  UpdateRecord& record, platform::FileSystem& files, zip::ExtractObserver* observer) {
  VH_TRY(zip::writeTemporaries(archive, plan, files, observer));
  if (!version.empty()) {
    VH_TRY(writeVersionTemporary(joinPath({plan.folder, record.files.back().temporary}), version, files));
  }
  for (auto& file : record.files) {
    const std::string finalPath = joinPath({plan.folder, file.finalPath});
    auto info = files.stat(finalPath);
    if (info && info->isDirectory) return fail(Error("rename " + finalPath + ": a folder stands where the file goes"));
    file.hadOld = info.has_value();
  }
  record.state = UpdateRecord::State::committed;
  return writeRecord(plan.folder, record, files);
}

}  // namespace

std::string movedAsidePath(std::string_view exePath) { return std::string(exePath) + ".old"; }

Status extractZipSafe(std::string_view archivePath, std::string_view targetDir, std::string_view runningExe,
                      platform::FileSystem& files, UpdateProgress* progress, std::string_view version) {
  VH_TRY_ASSIGN(archive, zip::Archive::openFile(archivePath));
  VH_TRY_ASSIGN(plan, zip::planExtraction(archive, targetDir, "unsafe zip entry path: ", files));
  if (!version.empty()) dropArchiveVersion(plan);
  RunningExe running(files, runningExe);
  UpdateRecord record = recordFor(plan, !version.empty(), running);
  record.version = version;

  std::size_t fileCount = 0;
  for (const zip::Entry& entry : archive.entries()) fileCount += entry.isDirectory() ? 0 : 1;
  std::optional<FileCounter> counter;
  if (progress) counter.emplace(*progress, fileCount);

  // Folders alone need no record: an empty folder changes no version.
  if (record.files.empty()) return zip::writeTemporaries(archive, plan, files, nullptr);
  VH_TRY(files.makeDirs(joinPath({plan.folder, stagingFolderName})));
  if (auto prepared = writeRecord(plan.folder, record, files); !prepared) {
    discardPrepared(plan.folder, record, files);
    return prepared;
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

}  // namespace vh::launcher
