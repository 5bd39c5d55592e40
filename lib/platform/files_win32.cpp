// The file system's operations on Win32: files, locks, folders, listing, identity, renames,
// attributes and free space. Paths become UTF-16 at the call and only the W functions are used:
// the ANSI code page cannot hold every name (under Wine it is 1252). Errors carry
// FormatMessageW's text.

#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/path.h"
#include "platform/hold_retry.h"
#include "platform/platform.h"
#include "platform/platform_steps.h"
#include "platform/system_call.h"

namespace vh::platform {
namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error closedError(std::string_view op, const std::string& path) {
  return Error(std::string(op) + " " + path + ": file already closed");
}

struct FindTraits {
  using Native = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE find) { FindClose(find); }
};
using FindHandle = UniqueHandle<FindTraits>;

// Each of these makes a replacing rename or a delete fail with "access denied", for good.
constexpr DWORD blockingAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// One try of a step through `attempt` (the error code, 0 for success), tried again while
// another process holds one of `paths` (hold_retry.h).
template <typename Attempt>
DWORD retryHeld(Attempt attempt, std::initializer_list<const wchar_t*> paths, HoldBudget* budget) {
  return platform::retryWhileHeld<DWORD>(
      attempt, [&](DWORD code) { return steps::heldByAnother(code, paths); },
      [](std::chrono::milliseconds pause) { Sleep(static_cast<DWORD>(pause.count())); }, budget);
}

}  // namespace

Result<File> File::create(std::string_view path, Access access, unsigned /*mode*/, HoldBudget* budget) {
  VH_TRY_ASSIGN(wide, widePath("open", path));
  DWORD rights = access == Access::readWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
  // FILE_ATTRIBUTE_NORMAL: none of our permissions makes a file read-only.
  HANDLE opened = INVALID_HANDLE_VALUE;
  DWORD code = retryHeld(
      [&]() -> DWORD {
        opened = CreateFileW(wide.c_str(), rights, shareAll, nullptr,
                             access == Access::writeNew ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return opened == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
      },
      {wide.c_str()}, budget);
  Handle handle(opened);
  if (!handle) return fail(pathError("open", path, code));
  File file;
  file.path_ = path;
  file.handle_ = std::move(handle);
  return file;
}

namespace {

// An existing file opened with `rights`, shared as every file of ours is.
Result<Handle> openExisting(std::string_view path, DWORD rights) {
  VH_TRY_ASSIGN(wide, widePath("open", path));
  Handle handle(CreateFileW(wide.c_str(), rights, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return fail(pathError("open", path, GetLastError()));
  return handle;
}

}  // namespace

Result<File> File::openRead(std::string_view path) {
  VH_TRY_ASSIGN(handle, openExisting(path, GENERIC_READ));
  File file;
  file.path_ = path;
  file.handle_ = std::move(handle);
  return file;
}

Result<File> File::openAppend(std::string_view path) {
  VH_TRY_ASSIGN(handle, openExisting(path, GENERIC_WRITE));
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(handle.get(), zero, nullptr, FILE_END)) return fail(pathError("seek", path, GetLastError()));
  File file;
  file.path_ = path;
  file.handle_ = std::move(handle);
  return file;
}

Status File::systemWrite(std::span<const std::uint8_t> data) {
  if (!handle_) return fail(closedError("write", path_));
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_.get(), data.data(), chunk, &written, nullptr))
      return fail(pathError("write", path_, GetLastError()));
    data = data.subspan(written);
  }
  return {};
}

Result<std::size_t> File::systemRead(std::span<std::uint8_t> data) {
  if (!handle_) return fail(closedError("read", path_));
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(handle_.get(), data.data(), chunk, &got, nullptr))
    return fail(pathError("read", path_, GetLastError()));
  return got;
}

Status File::systemReadAt(std::uint64_t offset, std::span<std::uint8_t> data) {
  if (!handle_) return fail(closedError("read", path_));
  // ReadFile with an offset moves a synchronous handle's position; put it back afterwards.
  LARGE_INTEGER here{};
  if (!SetFilePointerEx(handle_.get(), LARGE_INTEGER{}, &here, FILE_CURRENT))
    return fail(pathError("seek", path_, GetLastError()));
  Status result;
  while (!data.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_.get(), data.data(), chunk, &got, &at)) {
      DWORD code = GetLastError();
      if (code != ERROR_HANDLE_EOF) {
        result = fail(pathError("read", path_, code));
        break;
      }
      got = 0;
    }
    if (got == 0) {
      result = fail(Error("read " + path_ + ": unexpected end of file"));
      break;
    }
    data = data.subspan(got);
    offset += got;
  }
  SetFilePointerEx(handle_.get(), here, nullptr, FILE_BEGIN);
  return result;
}

Result<std::uint64_t> File::systemSize() {
  if (!handle_) return fail(closedError("stat", path_));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_.get(), &size)) return fail(pathError("stat", path_, GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status File::systemFlush() {
  if (!handle_) return fail(closedError("flush", path_));
  if (!FlushFileBuffers(handle_.get())) return fail(pathError("flush", path_, GetLastError()));
  return {};
}

Result<std::optional<FileLock>> FileLock::tryTake(std::string_view path) {
  VH_TRY_ASSIGN(wide, widePath("open", path));
  // No sharing: a second open fails with a sharing violation at once, no retry. Delete on close
  // leaves nothing behind, also when the process is killed.
  Handle handle(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!handle) {
    DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
    return fail(pathError("open", path, code));
  }
  FileLock lock;
  lock.handle_ = std::move(handle);
  return std::optional<FileLock>(std::move(lock));
}

Status awaitRelease(std::string_view path, HoldBudget* budget) {
  VH_TRY_ASSIGN(wide, widePath("open", path));
  // Opening for delete access meets the same sharing test that a rename of the file meets.
  DWORD code = retryHeld(
      [&]() -> DWORD {
        Handle probe(
            CreateFileW(wide.c_str(), DELETE, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return probe ? ERROR_SUCCESS : GetLastError();
      },
      {wide.c_str()}, budget);
  if (code != ERROR_SUCCESS) return fail(pathError("open", path, code));
  return {};
}

Status File::systemClose() {
  if (!handle_) return fail(closedError("close", path_));
  BOOL closed = CloseHandle(handle_.release());
  if (!closed) return fail(pathError("close", path_, GetLastError()));
  return {};
}

bool File::systemIsOpen() const { return static_cast<bool>(handle_); }

Result<FileInfo> stat(std::string_view path) {
  VH_TRY_ASSIGN(wide, widePath("stat", path));
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return fail(pathError("stat", path, GetLastError()));
  }
  FileInfo info;
  info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (!info.isDirectory) info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return info;
}

Result<std::uint64_t> freeSpace(std::string_view path) {
  VH_TRY_ASSIGN(wide, widePath("free space", path));
  // Any folder of the volume will do; a share is named with a trailing backslash.
  if (wide.empty() || wide.back() != L'\\') wide += L'\\';
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
    return fail(pathError("free space", path, GetLastError()));
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

Result<std::vector<DirEntry>> listDirectory(std::string_view path) {
  VH_TRY_ASSIGN(wide, widePath("open", path));
  std::vector<DirEntry> out;
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileW((wide + L"\\*").c_str(), &entry));
  if (!find) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return out;  // an empty drive root
    return fail(pathError("open", path, code));
  }
  do {
    std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    // Only links and junctions count: other reparse points (cloud placeholders, deduplicated
    // files) are ordinary files to whoever reads them.
    const bool isLink =
        (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK || entry.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    out.push_back({fromWide(name), (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, isLink});
  } while (FindNextFileW(find.get(), &entry));
  if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) return fail(pathError("readdir", path, code));
  return out;
}

std::optional<FileId> fileId(std::string_view path) {
  auto wide = widePath("open", path);
  if (!wide) return std::nullopt;
  // No access rights are needed to read a file's identity, and no sharing is denied, so a
  // running program's file can be asked too; backup semantics let a folder be opened.
  Handle file(CreateFileW(wide->c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

namespace steps {

std::size_t volumeLength(std::string_view path) { return vh::volumeLength(path); }
char childSeparator() { return '\\'; }
// Windows has no message of its own for this case.
Error notADirectory(std::string_view path) { return Error("mkdir " + std::string(path) + ": not a directory"); }
Error invalidName(std::string_view path) { return pathError("remove", path, ERROR_INVALID_NAME); }

bool heldByAnother(unsigned long code, std::initializer_list<const wchar_t*> paths) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
  if (code != ERROR_ACCESS_DENIED) return false;
  // "Access denied" is also what a file held open without delete sharing gives a rename over
  // it, so it counts as a hold when something stands at one of the paths and nothing that no
  // wait changes explains it: a folder, or a read-only, hidden or system file. A file pending
  // deletion cannot be asked and stands in the way until its last handle closes. Nothing at
  // any of the paths is a folder that refuses new files, which no wait changes either.
  bool standing = false;
  for (const wchar_t* path : paths) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (GetLastError() == ERROR_ACCESS_DENIED) standing = true;
      continue;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | blockingAttributes)) return false;
    standing = true;
  }
  return standing;
}

Status makeDir(std::string_view path) {
  VH_TRY_ASSIGN(wide, widePath("mkdir", path));
  if (!CreateDirectoryW(wide.c_str(), nullptr)) return fail(pathError("mkdir", path, GetLastError()));
  return {};
}

Result<Entry> lookAt(const std::string& path) {
  VH_TRY_ASSIGN(wide, widePath("remove", path));
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Entry::none;
    return fail(pathError("remove", path, code));
  }
  // A reparse point (symbolic link, junction) is removed itself, never followed.
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return folder ? Entry::folder : Entry::other;
}

Status removeEntry(const std::string& path, Entry, HoldBudget* budget) {
  VH_TRY_ASSIGN(wide, widePath("remove", path));
  // A link to a folder is a folder to the system, whatever the walk made of it.
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(pathError("remove", path, GetLastError()));
  auto remove = [&] {
    return retryHeld(
        [&]() -> DWORD {
          BOOL removed =
              (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
          return removed ? ERROR_SUCCESS : GetLastError();
        },
        {wide.c_str()}, budget);
  };
  DWORD code = remove();
  if (code == ERROR_SUCCESS) return {};
  // Windows refuses to delete what is read-only; a tree removal means it.
  if ((attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(wide.c_str(), (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL)) {
    attributes &= ~FILE_ATTRIBUTE_READONLY;
    code = remove();
    if (code == ERROR_SUCCESS) return {};
  }
  return fail(pathError("remove", path, code));
}

}  // namespace steps

Status steps::rename(std::string_view from, std::string_view to, Existing existing, HoldBudget* budget) {
  auto renameError = [&](DWORD code) {
    return fail(Error("rename " + std::string(from) + " " + std::string(to) + ": " + systemText(code)));
  };
  auto wideFrom = widePath("rename", from);
  auto wideTo = widePath("rename", to);
  if (!wideFrom || !wideTo) return renameError(ERROR_INVALID_NAME);
  const DWORD flags = existing == Existing::replace ? MOVEFILE_REPLACE_EXISTING : 0;
  DWORD code = retryHeld(
      [&]() -> DWORD {
        return MoveFileExW(wideFrom->c_str(), wideTo->c_str(), flags) ? ERROR_SUCCESS : GetLastError();
      },
      {wideFrom->c_str(), wideTo->c_str()}, budget);
  if (code != ERROR_SUCCESS) return renameError(code);
  return {};
}

Status remove(std::string_view path, HoldBudget* budget) {
  VH_TRY_ASSIGN(wide, widePath("remove", path));
  DWORD code = retryHeld([&]() -> DWORD { return DeleteFileW(wide.c_str()) ? ERROR_SUCCESS : GetLastError(); },
                         {wide.c_str()}, budget);
  if (code == ERROR_SUCCESS) return {};
  if (RemoveDirectoryW(wide.c_str())) return {};
  // Both failed: report the failure of the call that fits what is there.
  if (DWORD dirCode = GetLastError(); dirCode != code) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      code = GetLastError();
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      code = dirCode;
    }
  }
  return fail(pathError("remove", path, code));
}

Status clearBlockingAttributes(std::string_view path) {
  VH_TRY_ASSIGN(wide, widePath("chmod", path));
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(pathError("chmod", path, GetLastError()));
  if (!(attributes & blockingAttributes)) return {};
  DWORD cleared = attributes & ~blockingAttributes;
  if (!SetFileAttributesW(wide.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL)) {
    return fail(pathError("chmod", path, GetLastError()));
  }
  return {};
}

}  // namespace vh::platform
