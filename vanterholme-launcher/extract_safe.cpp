#include "extract_safe.h"

#include <string>
#include <vector>

#include "core/path.h"
#include "platform/platform.h"
#include "zip/zip_reader.h"

namespace vh::launcher {
namespace {

constexpr std::size_t copyBufferSize = 262144;

Status copyEntry(zip::EntryReader& reader, platform::File& out) {
  std::vector<std::uint8_t> buffer(copyBufferSize);
  for (;;) {
    auto got = reader.read(buffer);
    if (!got) return fail(got.error());
    if (*got == 0) return {};
    if (auto wrote = out.write(std::span(buffer).first(*got)); !wrote) return wrote;
  }
}

// A running program's file can be renamed but not rewritten: move it aside so the new file
// can take its name. An older moved-aside copy is replaced.
Status moveRunningExeAside(const std::string& finalPath) {
  return platform::renameReplace(finalPath, movedAsidePath(finalPath));
}

}  // namespace

std::string movedAsidePath(std::string_view exePath) { return std::string(exePath) + ".old"; }

Status extractZipSafe(std::string_view archivePath, std::string_view targetDir) {
  return extractZipSafe(archivePath, targetDir, platform::executablePath());
}

Status extractZipSafe(std::string_view archivePath, std::string_view targetDir, std::string_view runningExe) {
  auto archive = zip::Archive::openFile(archivePath);
  if (!archive) return fail(archive.error());

  const std::string folder = cleanPath(targetDir);
  for (const auto& entry : archive->entries()) {
    const std::string finalPath = joinPath({folder, entry.name});
    if (!isWithinFolder(folder, finalPath)) return fail("unsafe zip entry path: " + entry.name);
    if (entry.isDirectory()) {
      if (auto made = platform::makeDirs(finalPath); !made) return made;
      continue;
    }
    if (auto made = platform::makeDirs(parentPath(finalPath)); !made) return made;
    auto reader = archive->open(entry);
    if (!reader) return fail(reader.error());

    if (!runningExe.empty() && platform::sameFile(finalPath, runningExe)) {
      if (auto moved = moveRunningExeAside(finalPath); !moved) return moved;
    }
    auto out = platform::File::create(finalPath, platform::File::Access::readWrite, 0666);
    if (!out) return fail(out.error());
    Status copied = copyEntry(**reader, *out);
    (void)out->close();
    if (!copied) return copied;
  }
  return {};
}

}  // namespace vh::launcher
