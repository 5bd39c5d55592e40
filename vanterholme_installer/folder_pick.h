#pragma once
// What the folder chooser makes of a pick: the install goes into a folder named after the
// product below the folder picked, unless the pick already is such a folder.

#include <string>
#include <string_view>

namespace vh::installer {

// `picked` joined with "VANTERHOLME" (path-join rule: one backslash, none doubled after a
// root), unless its last element already is "VANTERHOLME" in any letter case; then `picked`
// comes back unchanged, its own letter case kept. The last element is looked for after
// trailing separators are dropped and the volume (volumeLength: a drive letter with its colon,
// the \\server\share of a network path, or a device path's volume such as
// \\?\UNC\server\share) is set aside, so a bare root such as C:\ always gets the name. An
// empty pick stays empty.
std::string installFolderFromPick(std::string_view picked);

}  // namespace vh::installer
