#pragma once
// Paths inside the programs are UTF-8 text with Windows rules (backslash separators, drive
// letters). These rules are purely textual: the file system is never asked and letter case
// is never changed. The platform layer turns them into native paths at the system call.

#include <initializer_list>
#include <string>
#include <string_view>

namespace vh {

// Lexical cleaning: "/" becomes "\", repeated separators collapse to one (except the leading
// pair of a UNC or \\?\ / \\.\ device path, which names a different place when collapsed),
// "." elements go, ".." removes the element before it (and is dropped directly after a
// root), a trailing separator is dropped except on a root such as C:\, and an empty
// result becomes ".". The root of a UNC path is its share (\\server\share\), so ".." never
// climbs above it. Leading ".." elements of a relative path stay ("a\..\..\x" gives
// "..\x"); "C:" alone, the current folder of drive C, gives "C:."; and a relative path whose
// first element would read as a drive ("a\..\c:x") keeps a leading ".\" (".\c:x").
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with one backslash and cleans the result; "" when all are empty.
// Two joins add no backslash: after an element that ends in a separator (whose follower also
// loses its leading separators, so that "\" and "\x" never make the UNC path "\\x"), and after
// a bare drive "C:", whose members are "C:x" (the drive's current folder), not "C:\x".
std::string joinPath(std::initializer_list<std::string_view> elements);

// The containment rule of archive extraction: `path` (joined and cleaned) is accepted when it
// equals `folder` (cleaned) or begins with it followed by one backslash, byte for byte.
// Cases the plain rule gets wrong are decided here: a folder of "." contains every relative
// path whose first element is not ".." (and "C:." every such path on drive C:, as "C:x"); a
// folder that already ends in a separator (a drive root such as C:\) is its own prefix; and
// a path is refused when ".." follows the prefix, which only a folder made of ".." elements
// (such as "..\..") leaves in place.
bool isWithinFolder(std::string_view folder, std::string_view path);

// The path with its last element removed, cleaned ("C:\a\b.exe" gives "C:\a", "b.exe" and ""
// give "."). After a trailing separator the last element is the empty one: "a\b\" gives "a\b".
std::string parentPath(std::string_view path);

// Absolute on Windows: two leading separators (UNC or device path), or a drive letter and
// colon followed by a separator. "\x" and "C:x" are not absolute.
bool isAbsolutePath(std::string_view path);

// How much of `path` is its volume, either separator accepted: 2 for a drive "C:"; for a path
// with two leading separators, up to the end of its second element ("\\server\share",
// "\\?\C:", "\\.\pipe"), or of its fourth in the device form of a UNC path
// ("\\?\UNC\server\share"); 0 for any other path. Repeated separators inside count as one,
// and an unfinished volume ("\\server\") takes the whole path. Cleaning, the platform's
// folder walk and the install-folder rule all split paths here, so they agree on it.
std::size_t volumeLength(std::string_view path);

}  // namespace vh
