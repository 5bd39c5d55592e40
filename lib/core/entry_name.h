#pragma once
// Names that Windows would read as something other than a file in a folder, and names as we
// print them. One check for every archive we extract and every archive we make, so that the
// publisher's tools refuse exactly what the programs would refuse.

#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Why Windows would misread this path, or nullopt when it reads it as a plain file path.
// `relative` is a cleaned path below a folder (backslash separators, no "." or ".."
// elements). Each component is checked for: a reserved device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9) in any letter case and with any extension, which Windows opens as
// the device instead of a file ("NUL.txt" swallows data, "com1" writes to a serial port); a
// colon (an alternate data stream, or a drive); one of < > " | ? *; an ending dot or blank,
// which Windows strips, so two names would meet in one file; and control characters.
std::optional<std::string> windowsNameHazard(std::string_view relative);

// Why the extraction walker refuses an entry, or nullopt when it writes it. `folder` is the
// cleaned target folder and `finalPath` the entry's name joined to it: the path must stay
// inside the folder (isWithinFolder) and read below it as a plain file path
// (windowsNameHazard). Reasons are "a path that leaves the folder" or the hazard's own text.
std::optional<std::string> placementHazard(std::string_view folder, std::string_view finalPath);

// The text with its control characters made visible, so that a name from outside can never
// start a new line or rewrite one in a log: C0 controls and DEL as \xNN, C1 controls, U+2028
// and U+2029 as \uNNNN. Everything else, ill-formed UTF-8 included, is kept byte for byte.
std::string escapeControls(std::string_view text);

}  // namespace vh
