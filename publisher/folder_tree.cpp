#include "folder_tree.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include "core/entry_name.h"
#include "core/path.h"
#include "install/installed_files.h"
#include "core/text.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/platform.h"

namespace vh::release {
namespace {

constexpr std::size_t pieceSize = 1 << 20;

// The tree as the walk shows it, a file's size asked of what its path leads to. A link to a
// file counts as that file, as a copy of the folder would hold it; a link to a folder is
// refused, since the walk never follows one.
class TreeLister : public platform::FolderVisitor {
 public:
  TreeLister(platform::FileSystem& files, std::vector<TreeEntry>& out) : files_(files), out_(out) {}

  Status visit(const platform::WalkEntry& entry) override {
    if (entry.isFolder()) {
      out_.push_back({entry.relative, true, 0});
      return {};
    }
    if (entry.entry.isDirectory) return fail(platform::nativePath(entry.path) + ": a symbolic link to a folder");
    VH_TRY_ASSIGN(info, files_.stat(entry.path));
    out_.push_back({entry.relative, false, info.size});
    return {};
  }

 private:
  platform::FileSystem& files_;
  std::vector<TreeEntry>& out_;
};

// Reads exactly out.size() bytes unless the file ends first; the count read.
Result<std::size_t> readFull(platform::File& file, std::span<std::uint8_t> out) {
  // One read may return less than asked, so a short count from here means the end of the file, not
  // a slow read.
  std::size_t done = 0;
  while (done < out.size()) {
    VH_TRY_ASSIGN(got, file.read(out.subspan(done)));
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace

Result<std::vector<TreeEntry>> listTree(platform::FileSystem& files, std::string_view dir) {
  auto info = files.stat(dir);
  if (!info || !info->isDirectory) return fail(std::string(dir) + ": not a folder");
  std::vector<TreeEntry> out;
  TreeLister lister(files, out);
  VH_TRY(platform::walkFolder(files, dir, lister));
  return out;
}

Result<bool> sameContent(platform::FileSystem& files, std::string_view path, std::string_view otherPath) {
  VH_TRY_ASSIGN(file, files.openRead(path));
  VH_TRY_ASSIGN(other, files.openRead(otherPath));
  VH_TRY_ASSIGN(size, file.size());
  VH_TRY_ASSIGN(otherSize, other.size());
  if (size != otherSize) return false;
  std::vector<std::uint8_t> buffer(pieceSize), otherBuffer(pieceSize);
  for (;;) {
    VH_TRY_ASSIGN(got, readFull(file, buffer));
    VH_TRY_ASSIGN(otherGot, readFull(other, otherBuffer));
    if (got != otherGot || std::memcmp(buffer.data(), otherBuffer.data(), got) != 0) return false;
    if (got < pieceSize) return true;
  }
}

Result<crypto::Digest> fileDigest(platform::FileSystem& files, std::string_view path) {
  return install::fileDigest(files, path);
}

bool isBookkeepingName(std::string_view name) {
  const std::string_view top = name.substr(0, name.find('/'));
  return install::isBookkeeping(name) || windowsCaseKey(top) == windowsCaseKey(install::fileListFolder);
}

Result<install::FileList> folderList(platform::FileSystem& files, std::string_view dir) {
  VH_TRY_ASSIGN(tree, listTree(files, dir));
  install::FileList list;
  // Hashing is the work: a few files at once, each on a thread of its own, taken in order.
  struct Pending {
    const TreeEntry* entry;
    std::future<Result<crypto::Digest>> digest;
  };
  const std::size_t inFlight = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  std::deque<Pending> pending;
  auto takeOldest = [&]() -> Status {
    Pending next = std::move(pending.front());
    pending.pop_front();
    VH_TRY_ASSIGN(digest, next.digest.get());
    list.files.push_back({next.entry->name, next.entry->size, encodeHex(digest)});
    return {};
  };
  for (const TreeEntry& entry : tree) {
    if (isBookkeepingName(entry.name)) continue;
    if (entry.isDirectory) {
      list.folders.push_back(entry.name);
      continue;
    }
    pending.push_back({&entry, std::async(std::launch::async, [&files, path = joinPath({dir, entry.name})] {
                         return fileDigest(files, path);
                       })});
    if (pending.size() >= inFlight) VH_TRY(takeOldest());
  }
  while (!pending.empty()) VH_TRY(takeOldest());
  return list;
}

}  // namespace vh::release
