#include "extract.h"

#include <memory>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/path.h"
#include "platform/platform.h"
#include "zip/zip_reader.h"

namespace vh::installer {
namespace {

constexpr std::size_t copyBufferSize = 262144;

int position(std::uint64_t done, std::uint64_t total) { return static_cast<int>(4 + (done * 88) / total); }

// Removes whatever stands at the final name so the rename can take its place. A read-only
// file cannot be deleted on Windows until its attribute is cleared. Failures are left for the
// rename to report.
void clearFinalPath(const std::string& finalPath) {
  if (platform::remove(finalPath)) return;
  auto info = platform::stat(finalPath);
  if (info && info->readOnly && platform::clearReadOnly(finalPath)) (void)platform::remove(finalPath);
}

Status extractFile(zip::Archive& archive, const zip::Entry& entry, const std::string& finalPath,
                   std::uint64_t& done, std::uint64_t total, const ProgressFn& progressFn) {
  if (auto made = platform::makeDirs(parentPath(finalPath)); !made) return made;
  if (progressFn) progressFn(position(done, total), strprintf("正在释放 %s...", entry.name.c_str()));

  auto reader = archive.open(entry);
  if (!reader) return fail(reader.error());
  const std::string tempPath = finalPath + ".installing";
  auto out = platform::File::create(tempPath, platform::File::Access::writeOnly, 0755);
  if (!out) return fail(out.error());

  auto discard = [&](Error error) -> Status {
    (void)out->close();
    (void)platform::remove(tempPath);
    return fail(std::move(error));
  };

  std::vector<std::uint8_t> buffer(copyBufferSize);
  for (;;) {
    auto got = (*reader)->read(buffer);
    if (!got) return discard(got.error());
    if (*got == 0) break;
    if (auto wrote = out->write(std::span(buffer).first(*got)); !wrote) return discard(wrote.error());
    done += *got;
    if (progressFn) {
      progressFn(position(done, total),
                 strprintf("正在释放 %s (%d%%)", entry.name.c_str(), static_cast<int>((done * 100) / total)));
    }
  }
  if (auto closed = out->close(); !closed) {
    (void)platform::remove(tempPath);
    return closed;
  }
  clearFinalPath(finalPath);
  return platform::renameReplace(tempPath, finalPath);
}

}  // namespace

Status extractZipBytes(std::span<const std::uint8_t> archiveBytes, std::string_view folder, const ProgressFn& progressFn) {
  if (auto made = platform::makeDirs(folder); !made) return made;
  auto archive = zip::Archive::openMemory(archiveBytes);
  if (!archive) return fail(archive.error());

  std::uint64_t total = 0;
  for (const auto& entry : archive->entries()) total += entry.uncompressedSize;
  if (total == 0) total = 1;
  std::uint64_t done = 0;

  const std::string cleanFolder = cleanPath(folder);
  for (const auto& entry : archive->entries()) {
    const std::string finalPath = joinPath({cleanFolder, entry.name});
    if (!isWithinFolder(cleanFolder, finalPath)) return fail("illegal path in archive: " + entry.name);
    if (entry.isDirectory()) {
      if (auto made = platform::makeDirs(finalPath); !made) return made;
      continue;
    }
    if (auto extracted = extractFile(*archive, entry, finalPath, done, total, progressFn); !extracted) return extracted;
  }
  return {};
}

}  // namespace vh::installer
