#include "update/apps_entry.h"

#include <algorithm>

#include "core/entry_name.h"
#include "core/path.h"
#include "core/text.h"
#include "crypto/system_sha256.h"
#include "install/install_layout.h"
#include "install/installed_files.h"
#include "update/extract_safe.h"
#include "update/version.h"

namespace vh::update {
namespace {

// The hex digits of the folder's digest that name its key: 64 bits, enough that two folders
// of one player never meet.
constexpr std::size_t keyDigits = 16;

std::string quotedLauncher(std::string_view folder) {
  // Always quoted: the list of apps runs the command as one line, and a folder may hold blanks.
  return "\"" + joinPath({folder, install::launcherFileName}) + "\"";
}

std::vector<platform::RegistryValue> changingValues(std::string_view folder, platform::FileSystem& files) {
  return {
      {"DisplayVersion", readInstalledVersion(folder, files)},
      {"EstimatedSize", installedSizeKiB(folder, files)},
  };
}

}  // namespace

std::string appsEntryKey(std::string_view folder) {
  // The installer cannot link libgcrypt, and the launcher must find the key the installer wrote:
  // both name it through the one digest the installer has.
  crypto::SystemSha256 sha;
  sha.update(asBytes(windowsCaseKey(folder)));
  const crypto::Digest digest = sha.finish();
  const std::string name = "VANTERHOLME-" + encodeHex(digest).substr(0, keyDigits);
  return std::string(appsListKey) + "\\" + name;
}

std::uint32_t installedSizeKiB(std::string_view folder, platform::FileSystem& files) {
  std::uint64_t bytes = 0;
  // A list unreadable now only makes the size an estimate from the files every install has.
  if (auto list = install::readInstalledList(files, folder); list && *list) {
    for (const auto& file : (*list)->files) bytes += file.size;
  } else {
    for (std::string_view name :
         {install::gameFileName, install::launcherFileName, install::iconFileName, install::versionFileName}) {
      if (auto info = files.stat(joinPath({folder, name})); info && !info->isDirectory) bytes += info->size;
    }
  }
  const std::uint64_t kib = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kib, 0xFFFFFFFFu));
}

std::vector<platform::RegistryValue> appsEntryValues(std::string_view folder, const AppsEntryFacts& facts,
                                                     platform::FileSystem& files) {
  const std::string uninstall = quotedLauncher(folder) + " " + std::string(uninstallOption);
  std::vector<platform::RegistryValue> values = {
      {"DisplayName", std::string(appsEntryDisplayName)},
      {"Publisher", facts.publisher},
      {"DisplayIcon", joinPath({folder, install::iconFileName})},
      {"InstallLocation", std::string(folder)},
      {"InstallDate", facts.installDate},
      {"UninstallString", uninstall},
      {"QuietUninstallString", uninstall + " " + std::string(quietOption)},
      {"NoModify", std::uint32_t{1}},
      {"NoRepair", std::uint32_t{1}},
  };
  for (auto& value : changingValues(folder, files)) values.push_back(std::move(value));
  return values;
}

Status writeAppsEntry(std::string_view folder, const AppsEntryFacts& facts, platform::FileSystem& files,
                      platform::UserRegistry& registry) {
  return registry.setValues(appsEntryKey(folder), appsEntryValues(folder, facts, files));
}

Status refreshAppsEntry(std::string_view folder, platform::FileSystem& files, platform::UserRegistry& registry) {
  const std::string key = appsEntryKey(folder);
  VH_TRY_ASSIGN(location, registry.readText(key, "InstallLocation"));
  if (!location) return {};
  return registry.setValues(key, changingValues(folder, files));
}

}  // namespace vh::update
