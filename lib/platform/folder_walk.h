#pragma once
// The one walk over a folder's tree, for everything that reads or removes one: removeTree,
// the publisher's view of a release folder and the check of its names, the files an update
// finds below a folder of the install.
//
// Links are reported, never followed. A symbolic link or a junction (DirEntry::isLink) is
// visited as one entry, whatever it leads to, and what is below it is never listed: a walk
// stays inside the tree it was given, and ends however links loop. What a visitor does with
// a link it is shown (refuse it, remove it, read the file it leads to) is the visitor's.
//
// The order is fixed: depth first, each folder's entries sorted by the bytes of their names,
// a folder visited just before what it holds and left just after it. The same tree walks the
// same way whatever order the system lists it in.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/platform.h"

namespace vh::platform {

class FileSystem;

// Lists one folder: platform::listDirectory, or a FileSystem's.
using Listing = std::function<Result<std::vector<DirEntry>>(std::string_view path)>;

struct WalkEntry {
  std::string path;      // the folder walked, then the system's separator between names
  std::string relative;  // below the folder walked, "/"-separated; "" for that folder itself
  DirEntry entry;        // as listed; entry.name is the last name of `relative`

  // A folder the walk goes into: a folder, and no link to one.
  bool isFolder() const { return entry.isDirectory && !entry.isLink; }
};

class FolderVisitor {
 public:
  virtual ~FolderVisitor() = default;
  // Every entry below the folder walked. A failure ends the walk with it.
  virtual Status visit(const WalkEntry& entry) = 0;
  // A folder after what it holds (the folder walked last). A failure ends the walk with it.
  virtual Status leave(const WalkEntry& /*folder*/) { return {}; }
  // A folder that cannot be listed (the folder walked too): nothing below it is visited and
  // it is not left. By default its error ends the walk; success goes on past it.
  virtual Status unlisted(const WalkEntry& /*folder*/, const Error& error) { return fail(error); }
};

// Walks what is below the folder `dir`, listed by `list`; the first failure of the visitor's
// ends it and is returned.
Status walkFolder(const Listing& list, std::string_view dir, FolderVisitor& visitor);
// The same through a file system's listDirectory.
Status walkFolder(FileSystem& files, std::string_view dir, FolderVisitor& visitor);

}  // namespace vh::platform
