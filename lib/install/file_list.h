#pragma once
// What a version of the game holds: every file (path, size, SHA-256) and folder. Every archive
// we make carries one at `fileListPath`, inside the bytes the signed manifest pins, and an
// install keeps the one of its current version there, so that an update knows which files it
// may delete and which ones it may keep without a new copy.
//
// The text, UTF-8, one record a line, fields separated by one tab, every line ending in a line
// feed:
//
//   vanterholme file list 1
//   folder<TAB>PATH
//   file<TAB>SHA256<TAB>SIZE<TAB>PATH
//   end
//
// PATH is relative to the install folder, "/"-separated, with no empty, "." or ".." element
// (the names a release may hold contain no tab or line feed); SHA256 is 64 lower-case hex
// digits; SIZE a decimal byte count. Records are sorted by PATH's bytes. The list names neither
// itself, nor its folder, nor version.txt: the launcher writes version.txt from the manifest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "install/install_layout.h"

namespace vh::install {

// A list is far smaller (100,000 files take about 10 MB); a larger one is not read whole.
inline constexpr std::uint64_t maxFileListSize = std::uint64_t{64} << 20;

struct ListedFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

struct FileList {
  std::vector<std::string> folders;  // sorted
  std::vector<ListedFile> files;     // sorted by path
};

// Whether `relative` ("/"- or "\"-separated, below the install folder) is bookkeeping of ours
// that no list names: the list itself, its folder, version.txt (in any letter case).
bool isBookkeeping(std::string_view relative);

// The list as text (records sorted by path, whatever the order given).
std::string formatFileList(const FileList& list);

// Reads a list. An error says what is wrong and where: a line that is no record, a path that is
// not a clean relative one, a bad digest or size, a path listed twice (also in other letter
// case, or as a file and a folder), a file below a listed file, a missing "end".
Result<FileList> parseFileList(std::string_view text);

}  // namespace vh::install
