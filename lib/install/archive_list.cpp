/*
 * Finds and parses the file list inside a zip archive, and lists the archive's other files for the
 * install plan. Both walks pass stored names through placedName first, so differently spelled
 * paths compare alike.
 */
#include "install/archive_list.h"

#include <cstdint>

#include "core/entry_name.h"
#include "core/text.h"

namespace vh::install {

std::string placedName(std::string_view stored) {
  std::string out;
  std::size_t start = 0;
  // Running i up to size() itself closes the last element, which has no separator after it:
  // ".\data//a.pak" gives "data/a.pak".
  for (std::size_t i = 0; i <= stored.size(); ++i) {
    if (i < stored.size() && stored[i] != '/' && stored[i] != '\\') continue;
    const std::string_view part = stored.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Result<std::optional<FileList>> readArchiveList(zip::Archive& archive) {
  const std::string wanted = windowsCaseKey(fileListPath);
  for (const zip::Entry& entry : archive.entries()) {
    // Comparing case keys makes the match ignore letter case; the first matching entry decides the
    // result.
    if (entry.isDirectory() || windowsCaseKey(placedName(entry.name)) != wanted) continue;
    // Checked before the buffer is allocated, since its size comes from the entry's header.
    if (entry.uncompressedSize > maxFileListSize) return fail(Error(entry.name + ": larger than any file list"));
    VH_TRY_ASSIGN(reader, archive.open(entry));
    std::string text(static_cast<std::size_t>(entry.uncompressedSize), '\0');
    std::size_t have = 0;
    for (;;) {
      std::uint8_t* at = reinterpret_cast<std::uint8_t*>(text.data()) + have;
      VH_TRY_ASSIGN(got, reader->read(std::span(at, text.size() - have)));
      if (got == 0) break;
      have += got;
      // With the buffer full, another read into it would have no room and could not show whether
      // data remains, so one spare byte is asked for instead.
      if (have == text.size()) {
        std::uint8_t probe[1];  // the reader checks the length and CRC-32 at the end
        VH_TRY_ASSIGN(more, reader->read(probe));
        if (more != 0) return fail(Error(entry.name + ": longer than its header says"));
        break;
      }
    }
    text.resize(have);
    auto list = parseFileList(text);
    if (!list) return fail(Error::wrap(entry.name + ": ", list.error()));
    return std::optional<FileList>(std::move(*list));
  }
  return std::optional<FileList>();
}

std::vector<ArchiveFile> archiveFilesOf(const zip::Archive& archive) {
  std::vector<ArchiveFile> files;
  for (const zip::Entry& entry : archive.entries()) {
    if (entry.isDirectory()) continue;
    std::string name = placedName(entry.name);
    // Tested on the placed name, so "./version.txt" is left out too.
    if (isBookkeeping(name)) continue;
    files.push_back({std::move(name), entry.uncompressedSize});
  }
  return files;
}

}  // namespace vh::install
