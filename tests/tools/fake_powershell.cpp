// A stand-in for powershell.exe in tests: it records the arguments it was given and ends
// with status 0, without running anything.
//
// VH_FAKE_POWERSHELL_RECORD names a file to which one record is appended per run: each
// argument after the program name in UTF-8 followed by a NUL byte, then one more NUL and a
// line feed. NUL separators let a script with line feeds arrive in one piece. The command
// line is read as UTF-16 (GetCommandLineW), the only way Chinese characters survive.
//
// VH_FAKE_POWERSHELL_WAIT, when set, names a file whose appearance the program waits for
// (at most 120 s), so a test can hold its caller in the middle of an install.

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring envVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminator
  return out;
}

void appendRecord(const std::wstring& path) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return;
  std::string record;
  for (int i = 1; i < argc; ++i) {
    record += utf8(argv[i]);
    record += '\0';
  }
  LocalFree(argv);
  record += '\0';
  record += '\n';
  // One write with append access, so records of concurrent runs never interleave.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int main() {
  if (std::wstring record = envVar(L"VH_FAKE_POWERSHELL_RECORD"); !record.empty()) appendRecord(record);
  if (std::wstring release = envVar(L"VH_FAKE_POWERSHELL_WAIT"); !release.empty()) {
    for (int i = 0; i < 120 * 20 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  }
  return 0;
}
