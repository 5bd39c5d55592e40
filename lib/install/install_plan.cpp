/*
 * Compares the old and the new file list with the archive's entries and with what stands on disk,
 * and sorts the paths into the lists of an InstallPlan, changing nothing itself. planInstall goes
 * over the archive, the new files, the new folders and then the old list, in an order that
 * matters: the first pass collects the keys the next two look up, and the second collects the
 * folders that the deletions must leave alone. Paths are matched by keyOf, while the plan holds
 * them as spelled. refusal turns a plan that does not apply into one message.
 */
#include "install/install_plan.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/entry_name.h"

namespace vh::install {
namespace {

// Separators are made alike before the case key is taken, so "data\a.pak" and "DATA/a.pak" give
// one key, and the code that cuts keys into folders need look for "/" only.
std::string keyOf(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return windowsCaseKey(slashed);
}

// Every folder above `path`, as keys.
template <typename Visit>
void foldersAbove(const std::string& key, Visit visit) {
  // For "a/b/c.txt" this visits "a", then "a/b". The path itself is not visited, and a name
  // without a slash visits nothing.
  for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    visit(key.substr(0, slash));
  }
}

// One version's list by key: its files, and its folders, listed or implied by the files.
struct Index {
  // Points into the FileList given to the constructor, which must outlive this Index and keep its
  // files where they are.
  std::unordered_map<std::string, const ListedFile*> files;
  // Ordered by key, so a folder comes before the folders in it ("mods", then "mods/maps");
  // planInstall relies on this to fill makeFolders parents first.
  std::map<std::string, std::string> folders;  // key -> spelling

  explicit Index(const FileList& list) {
    files.reserve(list.files.size());
    // Listed folders go in before the implied ones, and addAbove does not overwrite, so a folder
    // keeps its listed spelling.
    for (const std::string& folder : list.folders) folders[keyOf(folder)] = folder;
    // A listed folder implies the folders above it as a file does: a file standing where one
    // of them goes must be seen there, not only at the deepest folder.
    for (const std::string& folder : list.folders) addAbove(folder);
    for (const ListedFile& file : list.files) {
      files.emplace(keyOf(file.path), &file);
      addAbove(file.path);
    }
  }

 private:
  void addAbove(const std::string& path) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string above = path.substr(0, slash);
      folders.try_emplace(keyOf(above), above);
    }
  }
};

// Asks about the folders above the key, not the key itself: with "maps" in the set, "maps/a.map"
// is below it and "maps" is not.
bool below(const std::string& key, const std::unordered_set<std::string>& folders) {
  bool found = false;
  foldersAbove(key, [&](const std::string& above) { found = found || folders.contains(above); });
  return found;
}

std::size_t depth(std::string_view path) { return std::count(path.begin(), path.end(), '/'); }

// Escapes each item, so that a line feed in a path cannot split the message, and marks the rest
// with an ellipsis: five items a to e give "a, b, c, …".
std::string someOf(const std::vector<std::string>& items) {
  constexpr std::size_t shown = 3;
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) out += (i ? ", " : "") + escapeControls(items[i]);
  if (items.size() > shown) out += ", …";
  return out;
}

}  // namespace

std::string foreignFilesReason(std::string_view folder, const std::vector<std::string>& strangers) {
  return std::string(folder) + ": the new version has a file here, and this folder holds files the " +
         "launcher did not install (" + someOf(strangers) + ")";
}

InstallPlan planInstall(const PlanInput& input) {
  InstallPlan plan;
  const InstallView& disk = *input.install;
  const Index next(*input.newList);
  // Stays empty for an install without a list. Whatever stands in the way is then blocked, since
  // nothing shows that the launcher put it there.
  std::optional<Index> old;
  if (input.oldList) old.emplace(*input.oldList);

  std::unordered_set<std::string> archived, archiveFolders;
  for (const ArchiveFile& file : input.archive) {
    const std::string key = keyOf(file.path);
    // Done before the checks, so that an entry reported as inconsistent is not reported as missing
    // as well.
    archived.insert(key);
    foldersAbove(key, [&](std::string above) { archiveFolders.insert(std::move(above)); });
    auto listed = next.files.find(key);
    if (listed == next.files.end()) {
      plan.inconsistent.push_back(file.path + ": in the archive, not in its file list");
    } else if (listed->second->size != file.size) {
      plan.inconsistent.push_back(file.path + ": " + std::to_string(file.size) + " bytes in the archive, " +
                                  std::to_string(listed->second->size) + " in its file list");
    } else {
      plan.write.push_back(file.path);
    }
  }

  // Keys of old folders that become files, refused ones too: what they hold goes with them, so
  // no report lists it as deleted one by one.
  std::unordered_set<std::string> becomingFiles;
  for (const ListedFile& file : input.newList->files) {
    const std::string key = keyOf(file.path);
    const auto found = disk.stat(file.path);
    if (found && found->isDirectory) {
      // The folder may be listed or only implied by a listed file in it; either shows that the
      // launcher made it.
      if (old && old->folders.contains(key)) {
        std::vector<std::string> strangers;
        for (const std::string& inside : disk.filesBelow(old->folders.at(key))) {
          // The folder goes as a whole, so a single file in it that the old list does not name is
          // enough to block the change.
          if (!old->files.contains(keyOf(inside))) strangers.push_back(inside);
        }
        becomingFiles.insert(key);
        if (strangers.empty()) {
          plan.folderToFile.push_back(old->folders.at(key));
        } else {
          plan.blocked.push_back(foreignFilesReason(file.path, strangers));
        }
      } else {
        plan.blocked.push_back(file.path +
                               ": the new version has a file here, and a folder the launcher did not "
                               "install stands in its place");
      }
    }
    // Comes after the folder check, since a file the archive brings can also find a folder in its
    // place.
    if (archived.contains(key)) continue;
    const bool present = found && !found->isDirectory;
    bool kept = false;
    // With an old list, the two lists' digests and sizes are compared and the disk tells only
    // whether a file is there. Without one, the size on disk must do.
    if (old) {
      auto was = old->files.find(key);
      kept = present && was != old->files.end() && was->second->sha256 == file.sha256 && was->second->size == file.size;
    } else {
      kept = present && found->size == file.size;
    }
    (kept ? plan.keep : plan.missing).push_back(file.path);
  }

  for (const auto& [key, folder] : next.folders) {
    const auto found = disk.stat(folder);
    if (found && !found->isDirectory) {
      if (old && old->files.contains(key)) {
        plan.fileToFolder.push_back(old->files.at(key)->path);
      } else {
        plan.blocked.push_back(folder +
                               ": the new version has a folder here, and a file the launcher did not "
                               "install stands in its place");
      }
    }
    // A file standing here counts as no folder. If "Saves" is a file and the new version has an
    // empty folder "saves", it goes into fileToFolder above and into makeFolders here.
    if ((!found || !found->isDirectory) && !archiveFolders.contains(key)) plan.makeFolders.push_back(folder);
  }

  if (old) {
    for (const ListedFile& file : input.oldList->files) {
      const std::string key = keyOf(file.path);
      // A name that lives on as a folder is skipped too: the pass over the new folders has dealt
      // with it.
      if (next.files.contains(key) || next.folders.contains(key) || below(key, becomingFiles)) continue;
      plan.remove.push_back(file.path);
    }
    for (const auto& [key, folder] : old->folders) {
      if (next.folders.contains(key) || next.files.contains(key) || below(key, becomingFiles)) continue;
      plan.emptiedFolders.push_back(folder);
    }
    // Deepest first, so that a folder has lost its subfolders when its own turn comes. Equal
    // depths go by name, backwards, which keeps the order fixed: "a/b/c", "a/b", "z", "a".
    std::sort(plan.emptiedFolders.begin(), plan.emptiedFolders.end(),
              [](const auto& a, const auto& b) { return depth(a) != depth(b) ? depth(a) > depth(b) : a > b; });
  }
  return plan;
}

Status refusal(const InstallPlan& plan, std::string_view version) {
  if (plan.applies()) return {};
  const std::string reaching = "the archive cannot bring this install to v" + std::string(version) + ": ";
  // A disagreement within the archive is told first, as the blocked and missing paths were worked
  // out from that same list.
  if (!plan.inconsistent.empty()) {
    return fail(reaching + "it disagrees with its own file list (" + someOf(plan.inconsistent) + ")");
  }
  if (!plan.blocked.empty()) return fail(reaching + someOf(plan.blocked));
  return fail(reaching + std::to_string(plan.missing.size()) + (plan.missing.size() == 1 ? " file" : " files") +
              " of that version neither in the archive nor here as the installed version has them (" +
              someOf(plan.missing) + "); a full archive is needed");
}

}  // namespace vh::install
