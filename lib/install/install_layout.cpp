/*
 * Tells whether a path would land on one of the launcher's own names, checking its top folder,
 * then the whole path, then the ending of its last element; the first match gives the answer. Path
 * and names are compared as windowsCaseKey makes them, so letter case does not matter.
 */
#include "install/install_layout.h"

#include "core/entry_name.h"

namespace vh::install {
namespace {

bool endsWithKey(std::string_view key, std::string_view suffix) { return key.ends_with(windowsCaseKey(suffix)); }

std::string keyOf(std::string_view name, std::string_view suffix = {}) {
  return windowsCaseKey(std::string(name) + std::string(suffix));
}

}  // namespace

std::optional<std::string> launcherStateHazard(std::string_view relative) {
  const std::string key = windowsCaseKey(relative);
  // Without a backslash both views take the whole key: find gives npos, and rfind's npos plus 1
  // wraps to 0.
  const std::string_view top = std::string_view(key).substr(0, key.find('\\'));
  const std::string_view last = std::string_view(key).substr(key.rfind('\\') + 1);
  if (top == keyOf(stagingFolderName)) return "the launcher's staging folder";
  // The bookkeeping folder holds the install's file list, which an archive brings as a file
  // of its own; nothing else may land there.
  if (top == keyOf(bookkeepingFolderName) && key != top &&
      key != keyOf(bookkeepingFolderName) + "\\" + keyOf(fileListName)) {
    // Reached for ".vanterholme\notes.txt", but not for the folder's own name, where key equals
    // top.
    return "the launcher's bookkeeping folder";
  }
  if (key == keyOf(launcherLogName) || key == keyOf(launcherLogName, rewriteTempSuffix)) return "the launcher's log";
  if (key == keyOf(updateLockName)) return "the launcher's update lock";
  if (key == keyOf(launcherFileName, runningAsideSuffix)) return "where the launcher moves its replaced self";
  if (endsWithKey(last, updateTempSuffix) || endsWithKey(last, updateAsideSuffix)) {
    return "the ending of the launcher's temporary files";
  }
  return std::nullopt;
}

}  // namespace vh::install
