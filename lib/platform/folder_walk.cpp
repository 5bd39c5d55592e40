/*
 * Walks a folder tree by recursion: both walkFolder forms end in walkBelow, which lists one
 * folder, sorts its entries, shows each to the visitor and calls itself for real folders, handing
 * the first failure back up through every level.
 */
#include "platform/folder_walk.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/platform_steps.h"

namespace vh::platform {
namespace {

bool endsWithSeparator(std::string_view path) { return !path.empty() && (path.back() == '/' || path.back() == '\\'); }

Status walkBelow(const Listing& list, const WalkEntry& folder, FolderVisitor& visitor) {
  auto listed = list(folder.path);
  if (!listed) return visitor.unlisted(folder, listed.error());
  std::vector<DirEntry>& children = *listed;
  std::sort(children.begin(), children.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // A root such as "/" or "C:\" keeps its own separator and gets no second one.
  const std::string prefix = endsWithSeparator(folder.path) ? folder.path : folder.path + steps::childSeparator();
  for (DirEntry& child : children) {
    WalkEntry entry;
    entry.path = prefix + child.name;
    entry.relative = folder.relative.empty() ? child.name : folder.relative + "/" + child.name;
    // The move may empty child.name, so path and relative have to be built before it.
    entry.entry = std::move(child);
    VH_TRY(visitor.visit(entry));
    if (entry.isFolder()) VH_TRY(walkBelow(list, entry, visitor));
  }
  return visitor.leave(folder);
}

}  // namespace

Status walkFolder(const Listing& list, std::string_view dir, FolderVisitor& visitor) {
  WalkEntry top;
  top.path = dir;
  // relative stays empty for this top entry, so its children are named "a" and not "/a", and a
  // visitor can tell the walked folder by it.
  top.entry.isDirectory = true;
  return walkBelow(list, top, visitor);
}

Status walkFolder(FileSystem& files, std::string_view dir, FolderVisitor& visitor) {
  return walkFolder([&files](std::string_view path) { return files.listDirectory(path); }, dir, visitor);
}

}  // namespace vh::platform
