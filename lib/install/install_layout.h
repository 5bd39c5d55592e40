#pragma once
// The install folder as our programs lay it out: the files a release brings that the programs
// name, the launcher's own state beside the game's files, and the endings of the names files
// take on their way into place. Every program and tool that writes one of these names, or
// refuses it, spells it from here.

#include <optional>
#include <string>
#include <string_view>

#include "core/entry_name.h"

namespace vh::install {

// What the installer's payload brings, and the programs start or point to.
inline constexpr std::string_view gameFileName = "VANTERHOLME.exe";               // the shortcuts' target
inline constexpr std::string_view launcherFileName = "VANTERHOLME_Launcher.exe";  // the target without a game
inline constexpr std::string_view iconFileName = "vanterholme.ico";               // the shortcuts' icon
// The installed version, one line; the launcher writes it from the manifest, last.
inline constexpr std::string_view versionFileName = "version.txt";

// The install's file list, the one entry of the bookkeeping folder an archive brings. Every
// archive we make carries it at the same path.
inline constexpr std::string_view bookkeepingFolderName = ".vanterholme";
inline constexpr std::string_view fileListName = "file-list.txt";
// The newest key document the launcher verified, beside the file list: no archive may write
// there, so an update can never replace it with an older one.
inline constexpr std::string_view keyDocumentFileName = "keys.txt";
// This install's own random identifier, which decides whether it is among a release's first
// share (update/rollout.h); made once, read by nobody but this install's launcher.
inline constexpr std::string_view installIdFileName = "install-id";
// The channel its player joined (update/channel.h); none kept: the default channel.
inline constexpr std::string_view channelFileName = "channel";
inline constexpr std::string_view fileListFolder = bookkeepingFolderName;
inline constexpr std::string_view fileListPath = ".vanterholme/file-list.txt";
static_assert(fileListPath.starts_with(fileListFolder) && fileListPath.ends_with(fileListName));

// The launcher's own state. An update never writes an entry of these names: it would fail
// part-way on the launcher's own files, or be taken for them.
inline constexpr std::string_view stagingFolderName = ".update_stage";     // the download and the record
inline constexpr std::string_view stagedArchiveName = "update.zip";        // in the staging folder, whole or in part
inline constexpr std::string_view downloadRecordName = "download-record";  // beside it: what it is part of
inline constexpr std::string_view commitRecordName = "commit-record";      // in the staging folder: the transaction
inline constexpr std::string_view updateLockName = ".update_lock";         // one update at a time
inline constexpr std::string_view launcherLogName = "launcher.log";

// The endings of names a file takes on its way into place.
inline constexpr std::string_view updateTempSuffix = ".vh-update-part";  // an update's new file, not yet in place
inline constexpr std::string_view updateAsideSuffix = ".vh-update-old";  // an old file, moved aside by an update
inline constexpr std::string_view installTempSuffix = ".installing";     // the installer's new file, not yet in place
// Every name a release may hold (core/entry_name.h) still takes the longest of these endings.
static_assert(maxNameUnits + updateTempSuffix.size() == windowsNameUnits);
static_assert(updateAsideSuffix.size() <= updateTempSuffix.size() &&
              installTempSuffix.size() <= updateTempSuffix.size());
// A small file of the launcher's own (the log, the commit record) written whole beside itself
// under this ending, then renamed over it.
inline constexpr std::string_view rewriteTempSuffix = ".new";
// The running launcher, replaced by an update, moved aside beside itself; its next start
// removes it.
inline constexpr std::string_view runningAsideSuffix = ".old";

// Why `relative` (a cleaned path below the install folder, backslash separators) names the
// launcher's own state (the names above, in any letter case, with the log's and the launcher's
// endings), or nullopt. Anything in the bookkeeping folder but the file list is its state too.
std::optional<std::string> launcherStateHazard(std::string_view relative);

}  // namespace vh::install
