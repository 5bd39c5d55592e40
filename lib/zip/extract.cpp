#include "zip/extract.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/entry_name.h"
#include "core/path.h"

namespace vh::zip {
namespace {

constexpr std::size_t copyBufferSize = 262144;

class Walker {
 public:
  Walker(Archive& archive, const ExtractOptions& options)
      : archive_(archive),
        options_(options),
        files_(options.files ? *options.files : platform::realFileSystem()),
        buffer_(copyBufferSize) {
    if (!options.runningExe.empty()) {
      runningId_ = files_.fileId(options.runningExe);
      runningFolderId_ = files_.fileId(parentPath(options.runningExe));
    }
  }

  Status run(std::string_view targetDir) {
    const std::string folder = cleanPath(targetDir);
    for (const auto& entry : archive_.entries()) {
      const std::string finalPath = joinPath({folder, entry.name});
      if (placementHazard(folder, finalPath)) {
        return abandon(Error(std::string(options_.unsafePathMessage) + escapeControls(entry.name)));
      }
      if (entry.isDirectory()) {
        if (auto made = makeFolder(finalPath); !made) return abandon(made.error());
        continue;
      }
      if (auto made = makeFolder(parentPath(finalPath)); !made) return abandon(made.error());
      if (options_.observer) options_.observer->onFileStart(entry);
      auto written = options_.policy == WritePolicy::allThenRename ? writeTemporary(entry, finalPath)
                                                                   : writeThenRename(entry, finalPath);
      if (!written) return abandon(written.error());
    }
    return renameAll();
  }

 private:
  struct Pending {
    std::string temporary;
    std::string finalPath;
  };

  // Folders are made once per walk: an archive of many files in few folders asks the file
  // system once per folder, not once per file.
  Status makeFolder(const std::string& path) {
    if (made_.contains(path)) return {};
    VH_TRY(files_.makeDirs(path));
    made_.insert(path);
    return {};
  }

  Status copy(const Entry& entry, EntryReader& reader, platform::File& out) {
    for (;;) {
      VH_TRY_ASSIGN(got, reader.read(buffer_));
      if (got == 0) return {};
      VH_TRY(out.write(std::span(buffer_).first(got)));
      if (options_.observer) options_.observer->onFileBytes(entry, got);
    }
  }

  // Writes the entry completely to `temporary` and closes it, reporting the close's error.
  Status writeFile(const Entry& entry, const std::string& temporary, unsigned mode) {
    VH_TRY_ASSIGN(reader, archive_.open(entry));
    VH_TRY_ASSIGN(out, files_.create(temporary, platform::File::Access::writeOnly, mode));
    pending_.push_back({temporary, {}});
    VH_TRY(copy(entry, *reader, out));
    return out.close();
  }

  Status writeTemporary(const Entry& entry, const std::string& finalPath) {
    auto written = writeFile(entry, finalPath + std::string(updateTempSuffix), 0666);
    if (!pending_.empty()) pending_.back().finalPath = finalPath;
    return written;
  }

  Status writeThenRename(const Entry& entry, const std::string& finalPath) {
    VH_TRY(writeFile(entry, finalPath + ".installing", 0755));
    const std::string temporary = std::move(pending_.back().temporary);
    pending_.clear();
    clearFinalPath(finalPath);
    return files_.renameReplace(temporary, finalPath);
  }

  // Removes whatever stands at the final name so the installer's rename can take its place.
  // A read-only file cannot be deleted on Windows until its attribute is cleared. Failures
  // are left for the rename to report.
  void clearFinalPath(const std::string& finalPath) {
    if (files_.remove(finalPath)) return;
    auto info = files_.stat(finalPath);
    if (info && info->readOnly && files_.clearBlockingAttributes(finalPath)) (void)files_.remove(finalPath);
  }

  Status renameAll() {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const auto& [temporary, finalPath] = pending_[i];
      const bool running = isRunningExe(finalPath);
      auto renamed = running ? replaceRunning(temporary) : replace(temporary, finalPath);
      if (!renamed) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
        return abandon(renamed.error());
      }
    }
    pending_.clear();
    return {};
  }

  // One rename that replaces; never a delete first, so the final name always holds a whole
  // file, old or new. Only an attribute that would refuse the replacement is cleared.
  Status replace(const std::string& temporary, const std::string& finalPath) {
    (void)files_.clearBlockingAttributes(finalPath);
    return files_.renameReplace(temporary, finalPath);
  }

  // The running program takes its new file under its own path, whatever spelling (letter
  // case, short name) the archive used: the short name goes with the old file.
  Status replaceRunning(const std::string& temporary) {
    const std::string exe(options_.runningExe);
    const std::string aside = movedAsidePath(exe);
    VH_TRY(files_.renameReplace(exe, aside));
    auto renamed = files_.renameReplace(temporary, exe);
    if (!renamed) (void)files_.renameReplace(aside, exe);
    return renamed;
  }

  // By identity, so that any spelling of the running program's path (letter case, a short
  // name) is found. Only an entry in the program's own folder can be it, and folders are
  // asked once each: a large archive costs one question per folder, not per file.
  bool isRunningExe(const std::string& finalPath) {
    if (!runningId_) return false;
    auto [folder, added] = folderIds_.try_emplace(parentPath(finalPath));
    if (added) folder->second = files_.fileId(folder->first);
    return folder->second == runningFolderId_ && files_.fileId(finalPath) == runningId_;
  }

  // Ends a failed walk: no temporary outlives it.
  Status abandon(Error error) {
    for (const auto& pending : pending_) (void)files_.remove(pending.temporary);
    pending_.clear();
    return fail(std::move(error));
  }

  Archive& archive_;
  const ExtractOptions& options_;
  platform::FileSystem& files_;
  std::vector<std::uint8_t> buffer_;
  std::unordered_set<std::string> made_;
  std::vector<Pending> pending_;  // temporaries written and not yet renamed
  std::optional<platform::FileId> runningId_;
  std::optional<platform::FileId> runningFolderId_;
  std::unordered_map<std::string, std::optional<platform::FileId>> folderIds_;
};

void removeTemporariesBelow(const std::string& folder, platform::FileSystem& files, int depth) {
  auto listed = files.listDirectory(folder);
  if (!listed || depth > 64) return;
  for (const auto& entry : *listed) {
    const std::string path = joinPath({folder, entry.name});
    if (entry.isDirectory) {
      removeTemporariesBelow(path, files, depth + 1);
    } else if (entry.name.ends_with(updateTempSuffix)) {
      (void)files.remove(path);
    }
  }
}

}  // namespace

Status extractArchive(Archive& archive, std::string_view targetDir, const ExtractOptions& options) {
  return Walker(archive, options).run(targetDir);
}

void removeStaleTemporaries(std::string_view folder, platform::FileSystem& files) {
  removeTemporariesBelow(cleanPath(folder), files, 0);
}

std::string movedAsidePath(std::string_view exePath) { return std::string(exePath) + ".old"; }

}  // namespace vh::zip
