#pragma once
// The install's entry in Windows' list of apps: the per-user uninstall key, written by the
// installer after an install, kept true by the launcher after each update, removed by the
// uninstall. Per user, so that no administrator rights are needed.
//
// One key per install folder, "VANTERHOLME-" and the first 16 hex digits of the SHA-256 of the
// folder's full path under the Windows letter-case key: two installs in two folders keep two
// entries, and the same folder typed in another letter case finds its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace vh::update {

inline constexpr std::string_view appsListKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::string_view appsEntryDisplayName = "岚石前哨 VANTERHOLME";
// The launcher's mode that removes the install (the entry's commands).
inline constexpr std::string_view uninstallOption = "-uninstall";
inline constexpr std::string_view quietOption = "-quiet";

// The entry's key below HKEY_CURRENT_USER for the install in the full path `folder`
// (platform::fullPath), from which the entry's folder and its key's name are made.
std::string appsEntryKey(std::string_view folder);

// The listed files' sizes summed, in KiB rounded up (at most 0xFFFFFFFF). An install without a
// readable list counts the payload's own files (the game, the launcher, the icon, version.txt)
// that are there.
std::uint32_t installedSizeKiB(std::string_view folder, platform::FileSystem& files);

// What a build and the day supply to the entry.
struct AppsEntryFacts {
  std::string publisher;    // a build setting
  std::string installDate;  // "YYYYMMDD", local time
};

// Every value of the entry of the install in the full path `folder`: name, version (its
// version.txt), publisher, icon, folder, date, size, the uninstall command and its quiet form,
// and neither modify nor repair.
std::vector<platform::RegistryValue> appsEntryValues(std::string_view folder, const AppsEntryFacts& facts,
                                                     platform::FileSystem& files);

// Writes the whole entry (creating the key).
Status writeAppsEntry(std::string_view folder, const AppsEntryFacts& facts, platform::FileSystem& files,
                      platform::UserRegistry& registry);

// Rewrites the version and the size of the entry of the install in `folder`, when it has one:
// an install that was never entered (or whose entry the player removed) stays without.
Status refreshAppsEntry(std::string_view folder, platform::FileSystem& files, platform::UserRegistry& registry);

}  // namespace vh::update
