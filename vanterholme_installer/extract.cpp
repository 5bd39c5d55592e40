#include "extract.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/entry_name.h"
#include "core/format.h"
#include "core/progress.h"
#include "core/path.h"
#include "install/install_layout.h"
#include "platform/file_system.h"
#include "update/update_record.h"
#include "update/update_transaction.h"
#include "zip/extract.h"

namespace vh::installer {
namespace {

// Each file is written whole beside the one it replaces and renamed over it; no entry may take
// the launcher's own state, which an update would then take for its own.
constexpr zip::ExtractPolicy payloadPolicy{install::launcherStateHazard, install::installTempSuffix};

// Positions 4 to 92 follow the bytes written across the whole payload.
class PayloadProgress : public zip::ExtractObserver {
 public:
  PayloadProgress(const zip::Archive& archive, const ProgressFn& progressFn) : progressFn_(progressFn) {
    for (const auto& entry : archive.entries()) total_ += entry.uncompressedSize;
    if (total_ == 0) total_ = 1;
  }

  void onFileStart(const zip::Entry& entry) override {
    progressFn_(position(), strprintf("正在释放 %s...", entry.name.c_str()));
  }

  void onFileBytes(const zip::Entry& entry, std::size_t count) override {
    done_ += count;
    progressFn_(position(),
                strprintf("正在释放 %s (%d%%)", entry.name.c_str(), static_cast<int>((done_ * 100) / total_)));
  }

 private:
  // Multiplied before dividing, so the integer division drops only the last fraction: 262,144 of
  // 600,006 bytes gives 4 + 38 = 42.
  int position() const { return static_cast<int>(4 + (done_ * 88) / total_); }

  const ProgressFn& progressFn_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
};

// An update a killed launcher left in this folder is brought to one whole version first, by the
// launcher's own recovery, under its lock: written over, its record would no longer describe
// the install, and the next start would complete it over the installer's files. The lock is
// held for the whole install, so that no launcher starts an update in between. A folder with
// no record (a first install) is not locked: nothing of the launcher's is made there.
Result<std::optional<platform::FileLock>> resolvePendingUpdate(std::string_view folder, platform::FileSystem& files) {
  if (!files.stat(update::recordPath(folder))) return std::optional<platform::FileLock>();
  const std::string lockPath = joinPath({folder, install::updateLockName});
  auto lock = files.tryLock(lockPath);
  if (!lock) {
    return fail(Error::wrap("an update of this install is unfinished, and its lock " + lockPath + " cannot be taken: ",
                            lock.error()));
  }
  if (!*lock) return fail("a launcher is updating this install; install again once it has finished");
  if (auto resolved = update::recoverInterruptedUpdate(folder, files); !resolved) {
    return fail(Error::wrap("an update of this install is unfinished and could not be resolved: ", resolved.error()));
  }
  return lock;
}

// The walk over an archive whose folder is made and whose pending update is resolved.
Status extractOpened(zip::Archive& archive, std::string_view folder, platform::FileSystem& files,
                     const ProgressFn& progressFn) {
  std::optional<PayloadProgress> progress;
  if (progressFn) progress.emplace(archive, progressFn);
  return zip::extractArchive(archive, folder, "illegal path in archive: ", payloadPolicy, files,
                             progress ? &*progress : nullptr);
}

// The nearest folder above `path` (or `path` itself) that exists: where the install's volume
// is asked about, and where the folders the install makes begin.
std::string existingFolder(std::string_view path, platform::FileSystem& files) {
  std::string folder(path);
  while (!files.stat(folder)) {
    std::string parent = parentPath(folder);
    if (parent == folder) break;
    folder = std::move(parent);
  }
  return folder;
}

// What the install names in the player's words: the drive of a path with one, else the folder.
std::string driveOf(const std::string& folder) {
  if (folder.size() >= 2 && folder[1] == ':') return folder.substr(0, 2);
  return folder;
}

// What is in the folder before the install: each entry's file that is there already (so that
// a failure removes only what the install added, never a player's file) and the folders.
struct Before {
  std::vector<std::string> added;        // files the install will add, as paths
  std::vector<std::string> madeFolders;  // folders it will make, outermost first
  std::uint64_t needed = 0;              // bytes the volume must have free
};

// Whether the cleaned path `path` lies strictly below the cleaned folder `root`.
bool isBelow(const std::string& root, const std::string& path) {
  if (root == ".") return path != "." && !path.starts_with("..") && path.find(':') == std::string::npos;
  const bool separated = root.ends_with('\\') || (path.size() > root.size() && path[root.size()] == '\\');
  return path.size() > root.size() && path.starts_with(root) && separated;
}

Before survey(const zip::Archive& archive, std::string_view folder, platform::FileSystem& files) {
  Before before;
  std::uint64_t replaced = 0, largestReplacing = 0, written = 0;
  std::vector<std::string> folders;
  const std::string root = cleanPath(folder);
  for (const auto& entry : archive.entries()) {
    const std::string path = joinPath({folder, entry.name});
    if (entry.isDirectory()) {
      folders.push_back(path);
      continue;
    }
    for (std::string above = parentPath(path); isBelow(root, above); above = parentPath(above)) {
      folders.push_back(above);
    }
    written += entry.uncompressedSize;
    if (auto old = files.stat(path); old && !old->isDirectory) {
      replaced += old->size;
      largestReplacing = std::max(largestReplacing, entry.uncompressedSize);
    } else {
      before.added.push_back(path);
    }
  }
  folders.push_back(root);
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const auto& path : folders) {
    if (!files.stat(path)) before.madeFolders.push_back(path);
  }
  // A file that replaces one is written whole beside it first: the largest such is there twice.
  before.needed = (written > replaced ? written - replaced : 0) + largestReplacing;
  return before;
}

// A failed install into a folder that held no install leaves nothing of the game: the files it
// added and their temporaries, then the folders it made (innermost first, each only if empty).
void undoAdded(const Before& before, platform::FileSystem& files) {
  for (const auto& path : before.added) {
    (void)files.remove(path + std::string(install::installTempSuffix));
    (void)files.remove(path);
  }
  for (auto it = before.madeFolders.rbegin(); it != before.madeFolders.rend(); ++it) {
    if (auto listed = files.listDirectory(*it); listed && listed->empty()) (void)files.removeTree(*it);
  }
}

}  // namespace

Status extractZipBytes(std::span<const std::uint8_t> archiveBytes, std::string_view folder, platform::FileSystem& files,
                       const ProgressFn& progressFn) {
  VH_TRY(files.makeDirs(folder));
  VH_TRY_ASSIGN(lock, resolvePendingUpdate(folder, files));
  VH_TRY_ASSIGN(archive, zip::Archive::openMemory(archiveBytes));
  return extractOpened(archive, folder, files, progressFn);
}

Status extractPayload(zip::Archive& archive, std::string_view folder, platform::FileSystem& files,
                      const ProgressFn& progressFn) {
  const Before before = survey(archive, folder, files);
  const std::string volume = existingFolder(folder, files);
  if (auto free = files.freeSpace(volume); free && *free < before.needed) {
    return fail(strprintf("磁盘空间不足：安装需要 %s MB，驱动器 %s 上只有 %s MB 可用",
                          formatMegabytes(before.needed, true).c_str(), driveOf(volume).c_str(),
                          formatMegabytes(*free, false).c_str()));
  }
  const bool firstInstall = !files.stat(joinPath({folder, install::fileListPath}));
  VH_TRY(files.makeDirs(folder));
  VH_TRY_ASSIGN(lock, resolvePendingUpdate(folder, files));
  Status extracted = extractOpened(archive, folder, files, progressFn);
  if (!extracted && firstInstall) undoAdded(before, files);
  return extracted;
}

}  // namespace vh::installer
