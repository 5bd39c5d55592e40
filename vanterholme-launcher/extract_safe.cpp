#include "extract_safe.h"

#include <optional>

namespace vh::launcher {
namespace {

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

}  // namespace

Status extractZipSafe(std::string_view archivePath, std::string_view targetDir, std::string_view runningExe,
                      platform::FileSystem& files, UpdateProgress* progress) {
  VH_TRY_ASSIGN(archive, zip::Archive::openFile(archivePath));
  zip::removeStaleTemporaries(targetDir, files);
  std::size_t fileCount = 0;
  for (const zip::Entry& entry : archive.entries()) fileCount += entry.isDirectory() ? 0 : 1;
  std::optional<FileCounter> counter;
  if (progress) counter.emplace(*progress, fileCount);

  zip::ExtractOptions options;
  options.policy = zip::WritePolicy::allThenRename;
  options.unsafePathMessage = "unsafe zip entry path: ";
  options.runningExe = runningExe;
  options.files = &files;
  options.observer = counter ? &*counter : nullptr;
  VH_TRY(zip::extractArchive(archive, targetDir, options));
  if (progress) progress->onExtract(fileCount, fileCount, {});
  return {};
}

}  // namespace vh::launcher
