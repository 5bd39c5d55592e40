#include "zip/extract.h"

#include <cstdint>
#include <set>
#include <unordered_set>
#include <vector>

#include "core/path.h"
#include "platform/hold_retry.h"

namespace vh::zip {
namespace {

constexpr std::size_t copyBufferSize = 262144;

// Writes entries' data through one reusable buffer.
class EntryWriter {
 public:
  EntryWriter(Archive& archive, platform::FileSystem& files, ExtractObserver* observer)
      : archive_(archive), files_(files), observer_(observer), buffer_(copyBufferSize) {}

  // Folders are made once per walk: an archive of many files in few folders asks the file
  // system once per folder, not once per file.
  Status makeFolder(const std::string& path) {
    if (made_.contains(path)) return {};
    VH_TRY(files_.makeDirs(path));
    made_.insert(path);
    return {};
  }

  // Writes the entry completely to `path`, flushed to disk when `durable`, and closes it,
  // reporting the close's error. `written` is told once the file exists.
  Status write(const Entry& entry, const std::string& path, unsigned mode, bool durable,
               std::vector<std::string>& written) {
    if (observer_) observer_->onFileStart(entry);
    VH_TRY_ASSIGN(reader, archive_.open(entry));
    VH_TRY_ASSIGN(out, files_.create(path, platform::File::Access::writeOnly, mode));
    written.push_back(path);
    for (;;) {
      VH_TRY_ASSIGN(got, reader->read(buffer_));
      if (got == 0) break;
      VH_TRY(out.write(std::span(buffer_).first(got)));
      if (observer_) observer_->onFileBytes(entry, got);
    }
    if (durable) VH_TRY(files_.flush(out, path));
    return out.close();
  }

  // Removes what a failed walk wrote. Never waits: another process holding one of them
  // would only delay the failure, and the next update's record finds them.
  void discard(const std::vector<std::string>& written) {
    platform::HoldBudget noWaiting(std::chrono::milliseconds(0));
    for (const auto& path : written) (void)files_.remove(path);
  }

 private:
  Archive& archive_;
  platform::FileSystem& files_;
  ExtractObserver* observer_;
  std::vector<std::uint8_t> buffer_;
  std::unordered_set<std::string> made_;
};

// Removes whatever stands at the final name so the installer's rename can take its place.
// A read-only file cannot be deleted on Windows until its attribute is cleared. Failures
// are left for the rename to report.
void clearFinalPath(platform::FileSystem& files, const std::string& finalPath) {
  if (files.remove(finalPath)) return;
  auto info = files.stat(finalPath);
  if (info && info->readOnly && files.clearBlockingAttributes(finalPath)) (void)files.remove(finalPath);
}

}  // namespace

Result<ExtractPlan> planExtraction(const Archive& archive, std::string_view targetDir,
                                  std::string_view unsafePathMessage, platform::FileSystem& files) {
  ExtractPlan plan;
  plan.folder = cleanPath(targetDir);
  EntryPlacements placements;
  std::set<std::string> folders;  // every folder below the target that an entry needs
  for (const auto& entry : archive.entries()) {
    std::string finalPath = joinPath({plan.folder, entry.name});
    auto refused = placementHazard(plan.folder, finalPath);
    if (!refused) refused = launcherStateHazard(pathBelow(plan.folder, finalPath));
    if (!refused) refused = placements.add(plan.folder, finalPath, entry.isDirectory(), entry.name);
    if (refused) return fail(std::string(unsafePathMessage) + escapeControls(entry.name));
    for (std::string folder = entry.isDirectory() ? finalPath : parentPath(finalPath);
         folder.size() > plan.folder.size() && !folders.contains(folder); folder = parentPath(folder)) {
      folders.insert(folder);
    }
    plan.entries.push_back({&entry, std::move(finalPath)});
  }
  // A set orders a parent before its children ("a" < "a\b"); only what is missing is new.
  for (const auto& folder : folders) {
    if (!files.stat(folder)) plan.newFolders.push_back(folder);
  }
  return plan;
}

std::string temporaryPath(std::string_view finalPath) { return std::string(finalPath) + std::string(updateTempSuffix); }

Status writeTemporaries(Archive& archive, const ExtractPlan& plan, platform::FileSystem& files,
                        ExtractObserver* observer) {
  EntryWriter writer(archive, files, observer);
  std::vector<std::string> written;
  auto writeAll = [&]() -> Status {
    for (const auto& [entry, finalPath] : plan.entries) {
      if (entry->isDirectory()) {
        VH_TRY(writer.makeFolder(finalPath));
        continue;
      }
      VH_TRY(writer.makeFolder(parentPath(finalPath)));
      VH_TRY(writer.write(*entry, temporaryPath(finalPath), 0666, true, written));
    }
    return {};
  };
  auto status = writeAll();
  if (!status) writer.discard(written);
  return status;
}

Status extractArchive(Archive& archive, std::string_view targetDir, std::string_view unsafePathMessage,
                      platform::FileSystem& files, ExtractObserver* observer) {
  VH_TRY_ASSIGN(plan, planExtraction(archive, targetDir, unsafePathMessage, files));
  EntryWriter writer(archive, files, observer);
  for (const auto& [entry, finalPath] : plan.entries) {
    if (entry->isDirectory()) {
      VH_TRY(writer.makeFolder(finalPath));
      continue;
    }
    VH_TRY(writer.makeFolder(parentPath(finalPath)));
    std::vector<std::string> written;
    if (auto status = writer.write(*entry, finalPath + ".installing", 0755, false, written); !status) {
      writer.discard(written);
      return status;
    }
    // A rename that fails keeps the complete new file beside the old one.
    clearFinalPath(files, finalPath);
    VH_TRY(files.renameReplace(written.front(), finalPath));
  }
  return {};
}

}  // namespace vh::zip
