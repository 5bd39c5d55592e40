#pragma once
// Whether the files of an install are what its list says: the check behind -repair, and behind
// the update's choice of which files it must build anew.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "crypto/crypto.h"
#include "install/file_list.h"
#include "platform/file_system.h"

namespace vh::install {

// The install's current list (at fileListPath); nullopt when there is none or it is damaged:
// an install whose list is damaged is treated as one without, so nothing it cannot prove is
// deleted or kept. A list that is there and cannot be read now (another program holding it) is
// an error: taken as none, the update would leave the old version's files behind for good,
// under the new version's list.
Result<std::optional<FileList>> readInstalledList(platform::FileSystem& files, std::string_view installDir);

// The SHA-256 of a file's bytes, read piece by piece.
Result<crypto::Digest> fileDigest(platform::FileSystem& files, std::string_view path);

struct FileFinding {
  enum class Kind { missing, notAFile, wrongSize, wrongContent, unreadable };
  std::string path;  // as the list names it
  Kind kind = Kind::missing;
  std::string detail;  // for unreadable: the system's words
};

// "missing", "a folder stands there", "N bytes instead of M", "other content", "cannot be read: ...".
std::string describeFinding(const FileFinding& finding);

// Every file of `list` below `installDir` that is not what the list says, in the list's order:
// by size only, or (`byDigest`) by size and SHA-256, reading every file whole.
std::vector<FileFinding> checkInstalledFiles(platform::FileSystem& files, std::string_view installDir,
                                             const FileList& list, bool byDigest);

}  // namespace vh::install
