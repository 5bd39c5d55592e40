#include "zip/extract.h"

#include <cstdint>
#include <vector>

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
        buffer_(copyBufferSize) {}

  Status run(std::string_view targetDir) {
    const std::string folder = cleanPath(targetDir);
    for (const auto& entry : archive_.entries()) {
      const std::string finalPath = joinPath({folder, entry.name});
      if (!isWithinFolder(folder, finalPath)) return fail(std::string(options_.unsafePathMessage) + entry.name);
      if (entry.isDirectory()) {
        if (auto made = files_.makeDirs(finalPath); !made) return made;
        continue;
      }
      if (auto made = files_.makeDirs(parentPath(finalPath)); !made) return made;
      if (options_.observer) options_.observer->onFileStart(entry);
      auto written = options_.policy == WritePolicy::inPlace ? writeInPlace(entry, finalPath)
                                                             : writeThroughInstalling(entry, finalPath);
      if (!written) return written;
    }
    return {};
  }

 private:
  Status copy(const Entry& entry, EntryReader& reader, platform::File& out) {
    for (;;) {
      auto got = reader.read(buffer_);
      if (!got) return fail(got.error());
      if (*got == 0) return {};
      if (auto wrote = out.write(std::span(buffer_).first(*got)); !wrote) return wrote;
      if (options_.observer) options_.observer->onFileBytes(entry, *got);
    }
  }

  Status writeInPlace(const Entry& entry, const std::string& finalPath) {
    auto reader = archive_.open(entry);
    if (!reader) return fail(reader.error());
    if (!options_.runningExe.empty() && files_.sameFile(finalPath, options_.runningExe)) {
      if (auto moved = files_.renameReplace(finalPath, movedAsidePath(finalPath)); !moved) return moved;
    }
    auto out = files_.create(finalPath, platform::File::Access::readWrite, 0666);
    if (!out) return fail(out.error());
    Status copied = copy(entry, **reader, *out);
    (void)out->close();
    return copied;
  }

  Status writeThroughInstalling(const Entry& entry, const std::string& finalPath) {
    auto reader = archive_.open(entry);
    if (!reader) return fail(reader.error());
    const std::string tempPath = finalPath + ".installing";
    auto out = files_.create(tempPath, platform::File::Access::writeOnly, 0755);
    if (!out) return fail(out.error());
    Status copied = copy(entry, **reader, *out);
    if (copied) {
      copied = out->close();
    } else {
      (void)out->close();
    }
    if (!copied) {
      (void)files_.remove(tempPath);
      return copied;
    }
    clearFinalPath(finalPath);
    return files_.renameReplace(tempPath, finalPath);
  }

  // Removes whatever stands at the final name so the rename can take its place. A read-only
  // file cannot be deleted on Windows until its attribute is cleared. Failures are left for
  // the rename to report.
  void clearFinalPath(const std::string& finalPath) {
    if (files_.remove(finalPath)) return;
    auto info = files_.stat(finalPath);
    if (info && info->readOnly && files_.clearReadOnly(finalPath)) (void)files_.remove(finalPath);
  }

  Archive& archive_;
  const ExtractOptions& options_;
  platform::FileSystem& files_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

Status extractArchive(Archive& archive, std::string_view targetDir, const ExtractOptions& options) {
  return Walker(archive, options).run(targetDir);
}

std::string movedAsidePath(std::string_view exePath) { return std::string(exePath) + ".old"; }

}  // namespace vh::zip
