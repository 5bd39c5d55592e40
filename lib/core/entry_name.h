#pragma once
// Names that Windows would read as something other than a file in a folder, and names as we
// print them. One check for every archive we extract and every archive we make, so that the
// publisher's tools refuse exactly what the programs would refuse.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vh {

// Why Windows would misread this path, or nullopt when it reads it as a plain file path.
// `relative` is a cleaned path below a folder (backslash separators, no "." or ".."
// elements). Each component is checked for: a reserved device name (CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM1-COM9, COM¹-COM³, LPT1-LPT9, LPT¹-LPT³) in any letter case and with
// any extension, which Windows opens as the device instead of a file ("NUL.txt" swallows
// data, "com1" writes to a serial port, "CONOUT$" to the console); a
// colon (an alternate data stream, or a drive); one of < > " | ? *; an ending dot or blank,
// which Windows strips, so two names would meet in one file; and control characters.
std::optional<std::string> windowsNameHazard(std::string_view relative);

// Why the extraction walker refuses an entry, or nullopt when it writes it. `folder` is the
// cleaned target folder and `finalPath` the entry's name joined to it: the path must stay
// inside the folder (isWithinFolder) and read below it as a plain file path
// (windowsNameHazard). Reasons are "a path that leaves the folder" or the hazard's own text.
std::optional<std::string> placementHazard(std::string_view folder, std::string_view finalPath);

// The part of a cleaned `path` below the cleaned `folder` that contains it ("" for the folder
// itself). A folder "." or "C:." is no prefix: the path is relative to it already.
std::string_view pathBelow(std::string_view folder, std::string_view path);

// The names of the launcher's own state in the install folder. An update never writes an entry
// of these names: it would fail part-way on the launcher's own files, or be taken for them.
inline constexpr std::string_view updateTempSuffix = ".vh-update-part";   // a new file, not yet in place
inline constexpr std::string_view updateAsideSuffix = ".vh-update-old";   // an old file, moved aside
inline constexpr std::string_view stagingFolderName = ".update_stage";    // the download and the record
inline constexpr std::string_view updateLockName = ".update_lock";        // one update at a time
inline constexpr std::string_view launcherLogName = "launcher.log";       // and "launcher.log.new"
inline constexpr std::string_view launcherFileName = "VANTERHOLME_Launcher.exe";  // and ".old", moved aside
inline constexpr std::string_view bookkeepingFolderName = ".vanterholme";  // the install's file list, only
inline constexpr std::string_view fileListName = "file-list.txt";           // in the bookkeeping folder
// The newest key document the launcher verified, in the bookkeeping folder: no archive may write
// there, so an update can never replace it with an older one.
inline constexpr std::string_view keyDocumentFileName = "keys.txt";

// A path as Windows' file systems compare names: upper-cased code point by code point for
// ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic, and full-width Latin letters
// (the blocks a game's files are likely to use); other characters as they are.
std::string windowsCaseKey(std::string_view path);

// Why `relative` (a cleaned path below the install folder, backslash separators) names the
// launcher's own state (the names above, in any letter case), or nullopt.
std::optional<std::string> launcherStateHazard(std::string_view relative);

// The entries of one archive as they land in one folder, added in archive order: refuses what
// would make an entry meet an earlier one in one place on Windows, so that no two entries ever
// write one file. Folder entries may repeat a folder that other entries imply.
class EntryPlacements {
 public:
  // Why the entry whose cleaned path is `finalPath`, inside the cleaned `folder` (placementHazard
  // passed), cannot join the entries before it, or nullopt: a file entry that is the folder
  // itself; an entry named twice, or landing on an earlier one's path ("a/../x" and "x"), or
  // differing from it only in letter case; a file where another entry has a folder, or the
  // reverse. `name` is the entry's name as stored, for the reason's text.
  std::optional<std::string> add(std::string_view folder, std::string_view finalPath, bool isDirectory,
                                 std::string_view name);

 private:
  struct Seen {
    std::string name;  // the entry that put it there
    std::string relative;
    bool isDirectory = false;
    bool named = false;  // an entry of its own, not only a folder above one
  };
  std::unordered_map<std::string, Seen> seen_;  // by windowsCaseKey of the relative path
};

// The text with its control characters made visible, so that a name from outside can never
// start a new line or rewrite one in a log: C0 controls and DEL as \xNN, C1 controls, U+2028
// and U+2029 as \uNNNN. Everything else, ill-formed UTF-8 included, is kept byte for byte.
std::string escapeControls(std::string_view text);

}  // namespace vh
