// The Win32 system's words and paths, shared by the platform's Win32 files: FormatMessageW's
// text, paths as UTF-16 (the \\?\ form for long ones), and the handle owner's close.

#include <windows.h>

#include <climits>
#include <optional>

#include "core/text.h"
#include "platform/handle.h"
#include "platform/platform.h"
#include "platform/system_call.h"

namespace vh::platform {

namespace {

// FormatMessageW's text from `module`'s table (null: the system's), without the line end it
// adds; empty when the table has none.
std::string formatMessage(HMODULE module, DWORD code) {
  const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS, module, code, 0,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0) return {};
  std::wstring text(buffer, n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return fromWide(text);
}

}  // namespace

std::string systemText(DWORD code) {
  std::string text = formatMessage(nullptr, code);
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

std::string moduleErrorText(const wchar_t* module, unsigned long code) {
  // Only a module already loaded: loading one for its words would run its start-up code.
  if (HMODULE loaded = GetModuleHandleW(module)) {
    if (std::string text = formatMessage(loaded, code); !text.empty()) return text;
  }
  return formatMessage(nullptr, code);
}

Error pathError(std::string_view op, std::string_view path, DWORD code) {
  return Error(std::string(op) + " " + std::string(path) + ": " + systemText(code));
}

namespace {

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

}  // namespace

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

std::string nativePath(std::string_view path) { return std::string(path); }

void Win32HandleTraits::close(void* handle) { CloseHandle(handle); }

Handle::Handle(void* handle) : UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}

std::wstring toWide(std::string_view text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  std::u16string wide = utf8ToUtf16(text);
  return {wide.begin(), wide.end()};
}

std::string fromWide(std::wstring_view text) {
  return utf16ToUtf8({reinterpret_cast<const char16_t*>(text.data()), text.size()});
}

}  // namespace vh::platform
