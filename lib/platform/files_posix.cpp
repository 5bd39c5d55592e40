// The file system's operations on POSIX: files, locks, folders, listing, identity, renames,
// attributes and free space. Paths arrive with Windows rules; a backslash becomes "/" at the
// system call. Errors carry strerror's text.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "platform/platform_steps.h"
#include "platform/system_call.h"

namespace vh::platform {
namespace {

Error renameError(std::string_view from, std::string_view to, int err) {
  return Error("rename " + nativePath(from) + " " + nativePath(to) + ": " + std::strerror(err));
}

Error closedError(std::string_view op, const std::string& path) {
  return Error(std::string(op) + " " + nativePath(path) + ": file already closed");
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// open(2) of a program path, retried when a signal interrupts it.
Result<Fd> openFd(std::string_view path, int flags, mode_t mode = 0) {
  VH_TRY_ASSIGN(native, sysPath("open", path));
  int fd;
  do {
    fd = ::open(native.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pathError("open", path, errno));
  return Fd(fd);
}

}  // namespace

Result<File> File::create(std::string_view path, Access access, unsigned mode, HoldBudget*) {
  const int flags = access == Access::writeNew ? O_CREAT | O_EXCL | O_WRONLY
                                               : O_CREAT | O_TRUNC | (access == Access::readWrite ? O_RDWR : O_WRONLY);
  VH_TRY_ASSIGN(fd, openFd(path, flags, static_cast<mode_t>(mode)));
  File file;
  file.path_ = path;
  file.fd_ = std::move(fd);
  return file;
}

Result<File> File::openRead(std::string_view path) {
  VH_TRY_ASSIGN(fd, openFd(path, O_RDONLY));
  File file;
  file.path_ = path;
  file.fd_ = std::move(fd);
  // Linux opens a folder for reading; Windows refuses. Refuse here too, so callers see the
  // same failure on both.
  struct stat st;
  if (::fstat(file.fd_.get(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(pathError("open", path, EISDIR));
  return file;
}

// O_APPEND: every write lands at the end, whatever else moved the position.
Result<File> File::openAppend(std::string_view path) {
  VH_TRY_ASSIGN(fd, openFd(path, O_WRONLY | O_APPEND));
  File file;
  file.path_ = path;
  file.fd_ = std::move(fd);
  return file;
}

Status File::systemWrite(std::span<const std::uint8_t> data) {
  if (!fd_) return fail(closedError("write", path_));
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", path_, errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> File::systemRead(std::span<std::uint8_t> data) {
  if (!fd_) return fail(closedError("read", path_));
  for (;;) {
    ssize_t n = ::read(fd_.get(), data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(pathError("read", path_, errno));
  }
}

Status File::systemReadAt(std::uint64_t offset, std::span<std::uint8_t> data) {
  if (!fd_) return fail(closedError("read", path_));
  while (!data.empty()) {
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(pathError("read", path_, EINVAL));
    ssize_t n = ::pread(fd_.get(), data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("read", path_, errno));
    }
    if (n == 0) return fail(Error("read " + nativePath(path_) + ": unexpected end of file"));
    data = data.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::uint64_t> File::systemSize() {
  if (!fd_) return fail(closedError("stat", path_));
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return fail(pathError("stat", path_, errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Status File::systemFlush() {
  if (!fd_) return fail(closedError("flush", path_));
  if (::fsync(fd_.get()) != 0) return fail(pathError("flush", path_, errno));
  return {};
}

Result<std::optional<FileLock>> FileLock::tryTake(std::string_view path) {
  VH_TRY_ASSIGN(native, sysPath("open", path));
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pathError("open", path, errno));
  FileLock lock;
  lock.fd_ = Fd(fd);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(pathError("lock", path, errno));
  }
  return std::optional<FileLock>(std::move(lock));
}

Status awaitRelease(std::string_view, HoldBudget*) { return {}; }

Status File::systemClose() {
  if (!fd_) return fail(closedError("close", path_));
  int result = ::close(fd_.release());
  // After EINTR Linux has closed the descriptor all the same; nothing was lost.
  if (result != 0 && errno != EINTR) return fail(pathError("close", path_, errno));
  return {};
}

bool File::systemIsOpen() const { return static_cast<bool>(fd_); }

Result<FileInfo> stat(std::string_view path) {
  VH_TRY_ASSIGN(native, sysPath("stat", path));
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return fail(pathError("stat", path, errno));
  FileInfo info;
  info.isDirectory = S_ISDIR(st.st_mode);
  info.readOnly = (st.st_mode & S_IWUSR) == 0;
  info.size = info.isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
  return info;
}

Result<std::uint64_t> freeSpace(std::string_view path) {
  VH_TRY_ASSIGN(native, sysPath("statvfs", path));
  struct statvfs st;
  if (::statvfs(native.c_str(), &st) != 0) return fail(pathError("statvfs", path, errno));
  // f_bavail leaves out the blocks reserved for root: what an ordinary write would meet.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

Result<std::vector<DirEntry>> listDirectory(std::string_view path) {
  VH_TRY_ASSIGN(native, sysPath("open", path));
  DirPtr dir(::opendir(native.c_str()));
  if (!dir) return fail(pathError("open", path, errno));
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The kind the folder itself records costs no look at the entry; only a link, or a file
    // system that records no kind, costs one, and a link a second, at what it leads to.
    if (entry->d_type == DT_DIR || entry->d_type == DT_REG) {
      out.push_back({std::string(name), entry->d_type == DT_DIR, false});
      continue;
    }
    struct stat st;
    bool isLink = false, isDir = false;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      isLink = S_ISLNK(st.st_mode);
      isDir = isLink ? ::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)
                     : S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), isDir, isLink});
  }
  if (errno != 0) return fail(pathError("readdir", path, errno));
  return out;
}

std::optional<FileId> fileId(std::string_view path) {
  auto native = sysPath("stat", path);
  struct stat st;
  if (!native || ::stat(native->c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace steps {

std::size_t volumeLength(std::string_view) { return 0; }
char childSeparator() { return '/'; }
Error notADirectory(std::string_view path) { return pathError("mkdir", path, ENOTDIR); }
Error invalidName(std::string_view path) { return pathError("remove", path, EINVAL); }

Status makeDir(std::string_view path) {
  VH_TRY_ASSIGN(native, sysPath("mkdir", path));
  if (::mkdir(native.c_str(), 0755) != 0) return fail(pathError("mkdir", path, errno));
  return {};
}

Result<Entry> lookAt(const std::string& path) {
  VH_TRY_ASSIGN(native, sysPath("remove", path));
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) {
    if (errno == ENOENT) return Entry::none;
    return fail(pathError("remove", path, errno));
  }
  // lstat: a symbolic link is removed itself, never followed out of the tree.
  return S_ISDIR(st.st_mode) ? Entry::folder : Entry::other;
}

Status removeEntry(const std::string& path, Entry entry, HoldBudget*) {
  VH_TRY_ASSIGN(native, sysPath("remove", path));
  int done = entry == Entry::folder ? ::rmdir(native.c_str()) : ::unlink(native.c_str());
  if (done != 0 && errno != ENOENT) return fail(pathError("remove", path, errno));
  return {};
}

}  // namespace steps

Status steps::rename(std::string_view from, std::string_view to, Existing existing, HoldBudget*) {
  if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos) {
    return fail(renameError(from, to, EINVAL));
  }
  const unsigned flags = existing == Existing::replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, nativePath(from).c_str(), AT_FDCWD, nativePath(to).c_str(), flags) != 0) {
    return fail(renameError(from, to, errno));
  }
  return {};
}

Status remove(std::string_view path, HoldBudget*) {
  VH_TRY_ASSIGN(native, sysPath("remove", path));
  if (::unlink(native.c_str()) == 0) return {};
  int err = errno;
  if (::rmdir(native.c_str()) == 0) return {};
  // unlink of a folder fails differently across systems, but rmdir of a file always says
  // ENOTDIR: any other rmdir error is the real one.
  if (errno != ENOTDIR) err = errno;
  return fail(pathError("remove", path, err));
}

Status clearBlockingAttributes(std::string_view path) {
  VH_TRY_ASSIGN(native, sysPath("chmod", path));
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return fail(pathError("chmod", path, errno));
  if ((st.st_mode & S_IWUSR) != 0) return {};
  if (::chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return fail(pathError("chmod", path, errno));
  return {};
}

}  // namespace vh::platform
