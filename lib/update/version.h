#pragma once
// Version texts and the install folder's version.txt.
//
// A version text is components separated by "." after surrounding Unicode white space and one
// leading lower-case "v" are removed. A component is an optional single sign and decimal
// digits, nothing else, read as a signed 64-bit integer that saturates at the bounds; any other
// component (empty, "2-beta", " 1", "rc1") counts as 0, and missing components count as 0.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"

namespace vh::update {

// True exactly when `candidate` is strictly greater than `current`, component by component.
bool isNewerVersion(std::string_view candidate, std::string_view current);

// version.txt holds one short line; anything longer is not ours and is not read whole.
inline constexpr std::size_t maxVersionFileSize = 4096;

// The trimmed content of version.txt in `installDir`; "0.0.0" when it cannot be read for any
// reason (missing, a folder, locked, longer than maxVersionFileSize). An empty file gives "".
std::string readInstalledVersion(std::string_view installDir, platform::FileSystem& files = platform::realFileSystem());

// Writes `version` exactly as given plus a line feed to version.txt in `installDir` (created
// or truncated, 0644; a read-only attribute is cleared first).
Status writeInstalledVersion(std::string_view installDir, std::string_view version,
                             platform::FileSystem& files = platform::realFileSystem());

}  // namespace vh::update
