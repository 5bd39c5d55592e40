#include "extract.h"

#include <optional>

#include "core/entry_name.h"
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "install/install_layout.h"
#include "platform/file_system.h"
#include "update/apps_entry.h"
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

}  // namespace

Status extractZipBytes(std::span<const std::uint8_t> archiveBytes, std::string_view folder, platform::FileSystem& files,
                       const ProgressFn& progressFn) {
  VH_TRY(files.makeDirs(folder));
  VH_TRY_ASSIGN(lock, resolvePendingUpdate(folder, files));
  VH_TRY_ASSIGN(archive, zip::Archive::openMemory(archiveBytes));
  std::optional<PayloadProgress> progress;
  if (progressFn) progress.emplace(archive, progressFn);
  return zip::extractArchive(archive, folder, "illegal path in archive: ", payloadPolicy, files,
                             progress ? &*progress : nullptr);
}

Status installPayload(std::span<const std::uint8_t> archive, std::string_view folder, const InstallServices& services,
                      const ProgressFn& progressFn) {
  VH_TRY(extractZipBytes(archive, folder, services.files, progressFn));
  const update::AppsEntryFacts facts{services.publisher, localDateDigits()};
  if (auto entered = update::writeAppsEntry(platform::fullPath(folder), facts, services.files, services.registry);
      !entered) {
    return fail(Error::wrap("cannot enter the install in the list of apps: ", entered.error()));
  }
  return {};
}

}  // namespace vh::installer
