#include "extract.h"

#include <optional>

#include "core/format.h"
#include "install/install_layout.h"
#include "platform/file_system.h"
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

}  // namespace

Status extractZipBytes(std::span<const std::uint8_t> archiveBytes, std::string_view folder, platform::FileSystem& files,
                       const ProgressFn& progressFn) {
  VH_TRY(files.makeDirs(folder));
  VH_TRY_ASSIGN(archive, zip::Archive::openMemory(archiveBytes));
  std::optional<PayloadProgress> progress;
  if (progressFn) progress.emplace(archive, progressFn);
  return zip::extractArchive(archive, folder, "illegal path in archive: ", payloadPolicy, files,
                             progress ? &*progress : nullptr);
}

}  // namespace vh::installer
