/*
 * Compares listed files with the disk, cheapest test first: presence, then file or folder, then
 * size, and the digest only when asked for. The first test that fails ends that file's turn, so an
 * entry yields at most one finding. Files on disk that the list does not name go unnoticed.
 */
#include "install/installed_files.h"

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "platform/small_files.h"

namespace vh::install {

Result<crypto::Digest> fileDigest(platform::FileSystem& files, std::string_view path) {
  VH_TRY_ASSIGN(file, files.openRead(path));
  crypto::Sha256 digest;
  // One 1 MiB buffer serves every read, so memory use does not grow with the file.
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (;;) {
    VH_TRY_ASSIGN(got, file.read(buffer));
    // Zero bytes read means the end; an empty file gets the digest of no bytes.
    if (got == 0) return digest.finish();
    digest.update(std::span(buffer).first(got));
  }
}

std::string describeFinding(const FileFinding& finding) {
  switch (finding.kind) {
    case FileFinding::Kind::missing:
      return "missing";
    case FileFinding::Kind::notAFile:
      return "a folder stands there";
    case FileFinding::Kind::wrongSize:
    case FileFinding::Kind::wrongContent:
    case FileFinding::Kind::unreadable:
      return finding.detail;
  }
  return finding.detail;
}

std::vector<FileFinding> checkInstalledFiles(platform::FileSystem& files, std::string_view installDir,
                                             const FileList& list, bool byDigest) {
  std::vector<FileFinding> found;
  for (const auto& listed : list.files) {
    const std::string path = joinPath({installDir, listed.path});
    auto info = files.stat(path);
    // Whatever error stat gives, the file counts as missing.
    if (!info) {
      found.push_back({listed.path, FileFinding::Kind::missing, "missing"});
      continue;
    }
    if (info->isDirectory) {
      found.push_back({listed.path, FileFinding::Kind::notAFile, "a folder stands there"});
      continue;
    }
    if (info->size != listed.size) {
      found.push_back({listed.path, FileFinding::Kind::wrongSize,
                       strprintf("%llu bytes instead of %llu", static_cast<unsigned long long>(info->size),
                                 static_cast<unsigned long long>(listed.size))});
      continue;
    }
    if (!byDigest) continue;
    // The size already matches, so this finds edits that keep the length. Hex text is compared
    // below, so the list must use encodeHex's letter case.
    auto digest = fileDigest(files, path);
    if (!digest) {
      found.push_back({listed.path, FileFinding::Kind::unreadable, "cannot be read: " + digest.error().message()});
    } else if (encodeHex(*digest) != listed.sha256) {
      found.push_back({listed.path, FileFinding::Kind::wrongContent, "other content"});
    }
  }
  return found;
}

}  // namespace vh::install
