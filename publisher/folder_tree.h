#pragma once
// The publisher's view of a release folder: every file and folder below it by relative name,
// its file list, and whether a file holds given bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/file_system.h"
#include "crypto/crypto.h"
#include "install/file_list.h"

namespace vh::release {

struct TreeEntry {
  std::string name;  // relative to the folder, "/"-separated, no trailing "/"
  bool isDirectory = false;
  std::uint64_t size = 0;  // 0 for a folder
};

// Everything below `dir` in the order of the folder walk (platform/folder_walk.h): depth
// first, each folder's names sorted by their bytes and a folder listed just before what it
// holds, the order an archive of the folder keeps, so the same folder always gives the same
// archive. A link to a file counts as the file; a link to a folder is an error, never followed.
Result<std::vector<TreeEntry>> listTree(platform::FileSystem& files, std::string_view dir);

// True when the two files hold the same bytes: sizes first, then piece by piece, stopping at
// the first difference.
Result<bool> sameContent(platform::FileSystem& files, std::string_view path, std::string_view otherPath);

// The SHA-256 of a file's bytes.
Result<crypto::Digest> fileDigest(platform::FileSystem& files, std::string_view path);

// Whether `name` (relative, "/"-separated) is ours rather than the game's: version.txt at the
// root, the bookkeeping folder and anything in it, in any letter case. No file list names it.
bool isBookkeepingName(std::string_view name);

// The file list of a folder laid out as the install folder: every file with its size and
// SHA-256 and every folder, bookkeeping left out. Every file is read (a few at a time).
Result<install::FileList> folderList(platform::FileSystem& files, std::string_view dir);

}  // namespace vh::release
