// Win32 side of the platform layer. Paths become UTF-16 at the call and only the W functions
// are used: the ANSI code page cannot hold every name (under Wine it is 1252). Errors carry
// FormatMessageW's text.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/platform.h"
#include "core/cmdline.h"

namespace vh::platform {
namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isSep(char c) { return c == '/' || c == '\\'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0) return "Windows error " + std::to_string(code);
  std::wstring text(buffer, n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return toUtf8(text);
}

Error pathError(std::string_view op, std::string_view path, DWORD code) {
  return Error(std::string(op) + " " + std::string(path) + ": " + systemText(code));
}

Error closedError(std::string_view op, const std::string& path) {
  return Error(std::string(op) + " " + path + ": file already closed");
}

// The \\?\ form of a long absolute path, or nullopt. That form lifts the MAX_PATH limit (deep
// install trees exceed it) but also turns off the system's own cleaning, so separators are
// normalised here and a path with ".." is left to the system.
std::optional<std::wstring> extendedPath(std::wstring_view path) {
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  std::wstring out;
  std::size_t i;
  if (path.size() >= 3 && path[1] == L':' && sep(path[2])) {
    out = L"\\\\?\\";
    out.append(path.substr(0, 2));
    i = 2;
  } else if (path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2]) && path[2] != L'?' && path[2] != L'.') {
    out = L"\\\\?\\UNC";
    i = 1;
  } else {
    return std::nullopt;
  }
  while (i < path.size()) {
    while (i < path.size() && sep(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !sep(path[i])) ++i;
    std::wstring_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == L".") continue;
    if (elem == L"..") return std::nullopt;
    out += L'\\';
    out.append(elem);
  }
  return out;
}

// The path for the W functions, or an error: a NUL inside would silently cut it short.
Result<std::wstring> widePath(std::string_view op, std::string_view path) {
  if (path.find('\0') != std::string_view::npos || path.size() > INT_MAX / 4) {
    return fail(pathError(op, path, ERROR_INVALID_NAME));
  }
  std::wstring wide = toWide(path);
  // 248 rather than 260: CreateDirectoryW keeps room for an 8.3 name.
  if (wide.size() >= 248) {
    if (auto extended = extendedPath(wide)) return *extended;
  }
  return wide;
}

// Length of the volume at the start: "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share".
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') return 2;
  if (path.size() < 2 || !isSep(path[0]) || !isSep(path[1])) return 0;
  auto nextSep = [&](std::size_t from) {
    while (from < path.size() && !isSep(path[from])) ++from;
    return from;
  };
  std::size_t server = 2;
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && isSep(path[3])) {
    if (path.size() >= 6 && isLetter(path[4]) && path[5] == ':') return 6;
    std::string_view kind = path.substr(4, 4);
    bool unc = kind.size() == 4 && (kind[0] == 'U' || kind[0] == 'u') && (kind[1] == 'N' || kind[1] == 'n') &&
               (kind[2] == 'C' || kind[2] == 'c') && isSep(kind[3]);
    if (!unc) return nextSep(4);  // a device such as \\?\Volume{...}
    server = 8;
  }
  std::size_t shareStart = nextSep(server);
  return shareStart >= path.size() ? path.size() : nextSep(shareStart + 1);
}

struct FindCloser {
  void operator()(HANDLE find) const { FindClose(find); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

bool deleteEntry(const std::wstring& path, DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
}

Status removeAll(const std::string& path) {
  auto wide = widePath("remove", path);
  if (!wide) return fail(wide.error());
  DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return fail(pathError("remove", path, code));
  }
  Status first;
  // A reparse point (symbolic link, junction) is removed itself, never followed.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW entry;
    FindHandle find(FindFirstFileW((*wide + L"\\*").c_str(), &entry));
    if (find.get() == INVALID_HANDLE_VALUE) {
      find.release();
      // A drive root has no "." entry, so an empty one finds nothing.
      if (DWORD code = GetLastError(); code != ERROR_FILE_NOT_FOUND) return fail(pathError("open", path, code));
    } else {
      do {
        std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        auto done = removeAll(path + "\\" + toUtf8(name));
        if (!done && first) first = done;
      } while (FindNextFileW(find.get(), &entry));
      if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES && first) first = fail(pathError("readdir", path, code));
    }
  }
  if (deleteEntry(*wide, attributes)) return first;
  DWORD code = GetLastError();
  // Windows refuses to delete what is read-only; a tree removal means it.
  if ((attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(wide->c_str(), (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL)) {
    if (deleteEntry(*wide, attributes)) return first;
    code = GetLastError();
  }
  if (!first) return first;
  return fail(pathError("remove", path, code));
}

}  // namespace

std::string nativePath(std::string_view path) { return std::string(path); }

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) { other.handle_ = nullptr; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

File::~File() {
  if (handle_) CloseHandle(handle_);
}

Result<File> File::create(std::string_view path, Access access, unsigned /*mode*/) {
  auto wide = widePath("open", path);
  if (!wide) return fail(wide.error());
  if (access == Access::readOnly) return fail(pathError("open", path, ERROR_INVALID_PARAMETER));
  DWORD rights = access == Access::readWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
  // FILE_ATTRIBUTE_NORMAL: none of our permissions makes a file read-only.
  HANDLE handle = CreateFileW(wide->c_str(), rights, shareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(pathError("open", path, GetLastError()));
  File file;
  file.path_ = path;
  file.handle_ = handle;
  return file;
}

Result<File> File::openRead(std::string_view path) {
  auto wide = widePath("open", path);
  if (!wide) return fail(wide.error());
  HANDLE handle = CreateFileW(wide->c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(pathError("open", path, GetLastError()));
  File file;
  file.path_ = path;
  file.handle_ = handle;
  return file;
}

Status File::write(std::span<const std::uint8_t> data) {
  if (!handle_) return fail(closedError("write", path_));
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_, data.data(), chunk, &written, nullptr)) return fail(pathError("write", path_, GetLastError()));
    data = data.subspan(written);
  }
  return {};
}

Result<std::size_t> File::read(std::span<std::uint8_t> data) {
  if (!handle_) return fail(closedError("read", path_));
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(handle_, data.data(), chunk, &got, nullptr)) return fail(pathError("read", path_, GetLastError()));
  return got;
}

Status File::readAt(std::uint64_t offset, std::span<std::uint8_t> data) {
  if (!handle_) return fail(closedError("read", path_));
  // ReadFile with an offset moves a synchronous handle's position; put it back afterwards.
  LARGE_INTEGER here{};
  if (!SetFilePointerEx(handle_, LARGE_INTEGER{}, &here, FILE_CURRENT)) return fail(pathError("seek", path_, GetLastError()));
  Status result;
  while (!data.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_, data.data(), chunk, &got, &at)) {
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
  SetFilePointerEx(handle_, here, nullptr, FILE_BEGIN);
  return result;
}

Result<std::uint64_t> File::size() {
  if (!handle_) return fail(closedError("stat", path_));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) return fail(pathError("stat", path_, GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status File::close() {
  if (!handle_) return fail(closedError("close", path_));
  BOOL closed = CloseHandle(handle_);
  handle_ = nullptr;
  if (!closed) return fail(pathError("close", path_, GetLastError()));
  return {};
}

bool File::isOpen() const { return handle_ != nullptr; }

Result<FileInfo> stat(std::string_view path) {
  auto wide = widePath("stat", path);
  if (!wide) return fail(wide.error());
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
    return fail(pathError("stat", path, GetLastError()));
  }
  FileInfo info;
  info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (!info.isDirectory) info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return info;
}

Result<std::vector<DirEntry>> listDirectory(std::string_view path) {
  auto wide = widePath("open", path);
  if (!wide) return fail(wide.error());
  std::vector<DirEntry> out;
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileW((*wide + L"\\*").c_str(), &entry));
  if (find.get() == INVALID_HANDLE_VALUE) {
    find.release();
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return out;  // an empty drive root
    return fail(pathError("open", path, code));
  }
  do {
    std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    out.push_back({toUtf8(name), (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find.get(), &entry));
  if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) return fail(pathError("readdir", path, code));
  return out;
}

bool sameFile(std::string_view a, std::string_view b) {
  auto identity = [](std::string_view path) -> std::optional<std::pair<DWORD, std::uint64_t>> {
    auto wide = widePath("open", path);
    if (!wide) return std::nullopt;
    // No access rights are needed to read a file's identity, and no sharing is denied, so a
    // running program's file can be asked too.
    HANDLE h = CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return std::pair{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  };
  auto first = identity(a);
  return first && first == identity(b);
}

Status makeDirs(std::string_view path) {
  if (auto info = stat(path)) {
    if (info->isDirectory) return {};
    // Windows has no message of its own for this case.
    return fail(Error("mkdir " + std::string(path) + ": not a directory"));
  }
  // The parent is the path without its last element and the separators before it; the
  // volume and its root ("C:", "C:\", "\\server\share\") are never made.
  std::size_t volume = volumeLength(path);
  std::size_t root = volume < path.size() && isSep(path[volume]) ? volume + 1 : volume;
  std::size_t end = path.size();
  while (end > root && isSep(path[end - 1])) --end;
  std::size_t cut = end;
  while (cut > root && !isSep(path[cut - 1])) --cut;
  std::size_t parentEnd = cut;
  while (parentEnd > root && isSep(path[parentEnd - 1])) --parentEnd;
  if (parentEnd > root) {
    if (auto made = makeDirs(path.substr(0, parentEnd)); !made) return made;
  }
  auto wide = widePath("mkdir", path);
  if (!wide) return fail(wide.error());
  if (!CreateDirectoryW(wide->c_str(), nullptr)) {
    DWORD code = GetLastError();
    // Someone else may have made it meanwhile.
    if (auto info = stat(path); info && info->isDirectory) return {};
    return fail(pathError("mkdir", path, code));
  }
  return {};
}

Status renameReplace(std::string_view from, std::string_view to) {
  auto renameError = [&](DWORD code) {
    return fail(Error("rename " + std::string(from) + " " + std::string(to) + ": " + systemText(code)));
  };
  auto wideFrom = widePath("rename", from);
  auto wideTo = widePath("rename", to);
  if (!wideFrom || !wideTo) return renameError(ERROR_INVALID_NAME);
  if (!MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING)) return renameError(GetLastError());
  return {};
}

Status remove(std::string_view path) {
  auto wide = widePath("remove", path);
  if (!wide) return fail(wide.error());
  if (DeleteFileW(wide->c_str())) return {};
  DWORD code = GetLastError();
  if (RemoveDirectoryW(wide->c_str())) return {};
  // Both failed: report the failure of the call that fits what is there.
  if (DWORD dirCode = GetLastError(); dirCode != code) {
    DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      code = GetLastError();
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      code = dirCode;
    }
  }
  return fail(pathError("remove", path, code));
}

Status removeTree(std::string_view path) {
  if (path.empty()) return {};
  // Without trailing separators, so that child paths are well formed; a root keeps its own.
  std::size_t volume = volumeLength(path);
  std::size_t end = path.size();
  while (end > volume + 1 && isSep(path[end - 1])) --end;
  std::string_view trimmed = path.substr(0, end);
  // "." or ".." as the last element would take the parent's tree with it.
  std::size_t cut = end;
  while (cut > volume && !isSep(path[cut - 1])) --cut;
  std::string_view last = trimmed.substr(cut);
  if (last == "." || last == "..") return fail(pathError("remove", path, ERROR_INVALID_NAME));
  return removeAll(std::string(trimmed));
}

Status clearReadOnly(std::string_view path) {
  auto wide = widePath("chmod", path);
  if (!wide) return fail(wide.error());
  DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(pathError("chmod", path, GetLastError()));
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return {};
  DWORD cleared = attributes & ~FILE_ATTRIBUTE_READONLY;
  if (!SetFileAttributesW(wide->c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL)) {
    return fail(pathError("chmod", path, GetLastError()));
  }
  return {};
}

Result<int> startProcess(const ProcessStart& start) {
  auto program = widePath("start", start.program);
  if (!program) return fail(program.error());
  std::wstring commandLine = toWide(windowsCommandLine(start.program, start.args));
  std::wstring workingDir = toWide(start.workingDir);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return fail(pathError("open", "NUL", GetLastError()));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES | (start.hideWindow ? STARTF_USESHOWWINDOW : 0);
  si.wShowWindow = SW_HIDE;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  // The application name is passed so the system does not search for the program again.
  BOOL ok = CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           workingDir.empty() ? nullptr : workingDir.c_str(), &si, &pi);
  DWORD code = GetLastError();
  CloseHandle(nul);
  if (!ok) return fail(pathError("start", start.program, code));
  CloseHandle(pi.hThread);
  DWORD exitCode = 0;
  if (start.wait) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &exitCode);
  }
  CloseHandle(pi.hProcess);
  return static_cast<int>(exitCode);
}

std::vector<std::string> programArgs(int argc, wchar_t** argv) {
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(toUtf8(argv[i]));
  return args;
}

std::string executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A full buffer means the name was cut short.
    if (n < buffer.size()) {
      buffer.resize(n);
      return toUtf8(buffer);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string currentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // The size asked for includes the terminator; another thread may change the folder
    // between the two calls, hence the loop.
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return toUtf8(buffer);
    }
    buffer.resize(n);
  }
}

std::optional<std::string> getEnv(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || name.size() > 32767) return std::nullopt;
  std::wstring wideName = toWide(name);
  std::wstring value(128, L'\0');
  for (;;) {
    // A variable set to "" also returns 0; only the last error tells it from an unset one.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_SUCCESS) return std::string();
      return std::nullopt;
    }
    if (n < value.size()) {
      value.resize(n);
      return toUtf8(value);
    }
    value.resize(n);  // the size asked for, terminator included; it may change before the retry
  }
}

}  // namespace vh::platform
