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

// How the launcher reads `version`: its components' values joined by ".", without the "v"
// ("1.0.3-beta" reads as "1.0.0", "+1.02" as "1.2", "" as "0").
std::string versionAsRead(std::string_view version);

// What a publisher may offer: a version the launcher reads exactly as it is written and
// records in version.txt as it reads it. That is one or more components of decimal digits
// separated by ".", optionally after one lower-case "v", each at most 9223372036854775807,
// nothing around it, short enough for version.txt, and not all zeros (an install without
// version.txt is at 0.0.0, so no launcher would ever take it). Anything else fails, saying how
// the launcher would read it: "version \"1.0.3-beta\" is not decimal numbers separated by dots:
// the launcher reads it as 1.0.0".
Status checkOfferedVersion(std::string_view version);

// version.txt holds one short line; anything longer is not ours and is not read whole.
inline constexpr std::size_t maxVersionFileSize = 4096;

// The trimmed content of version.txt in `installDir`; "0.0.0" when it cannot be read for any
// reason (missing, a folder, locked, longer than maxVersionFileSize). An empty file gives "".
std::string readInstalledVersion(std::string_view installDir, platform::FileSystem& files);

// Writes `version` exactly as given plus a line feed to a new file at `path` (0644; a file
// already there, another program's, stays and the write fails), flushed; a file it made and
// could not write whole is removed: version.txt's temporary, which the update's transaction puts in
// place as its last replacement.
Status writeVersionFile(std::string_view path, std::string_view version, platform::FileSystem& files);

}  // namespace vh::update
