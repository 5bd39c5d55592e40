// A stand-in for powershell.exe in tests: it records the arguments it was given and ends
// with status 0. Of the shortcut script it runs only what the installer's script does, and
// only when asked (VH_FAKE_POWERSHELL_SHORTCUTS).
//
// VH_FAKE_POWERSHELL_RECORD names a file to which one record is appended per run: each
// argument after the program name in UTF-8 followed by a NUL byte, then one more NUL and a
// line feed. NUL separators let a script with line feeds arrive in one piece. The command
// line is read as UTF-16 (GetCommandLineW), the only way Chinese characters survive.
//
// VH_FAKE_POWERSHELL_WAIT, when set, names a file whose appearance the program waits for
// (at most 120 s), so a test can hold its caller in the middle of an install.
//
// VH_FAKE_POWERSHELL_SHORTCUTS, when set, names a folder standing in for the user's profile:
// the shortcuts the script asks for are saved as real shortcut files through the system's
// shell link object (what WScript.Shell uses), in FOLDER\Desktop and FOLDER\Programs, each
// only when that folder exists, as the script's Test-Path decides. A folder of the test's own,
// not the prefix's desktop: tests running side by side would replace each other's shortcut.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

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

std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

bool isQuoteMark(wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); }

// What the script asks for, read from its lines as PowerShell would take the single-quoted
// values: a doubled quotation mark stands for one.
struct ShortcutAsk {
  bool desktop = false, programs = false;
  std::wstring target, folder, icon;
};

std::wstring quotedValue(const std::wstring& line) {
  std::size_t open = line.find(L"= '");
  std::size_t close = line.rfind(L'\'');
  if (open == std::wstring::npos || close <= open + 2) return {};
  std::wstring inner = line.substr(open + 3, close - open - 3), out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (isQuoteMark(inner[i]) && i + 1 < inner.size() && inner[i + 1] == inner[i]) ++i;
  }
  return out;
}

ShortcutAsk readScript(const std::wstring& script) {
  ShortcutAsk ask;
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find(L'\n', start);
    if (end == std::wstring::npos) end = script.size();
    std::wstring line = script.substr(start, end - start);
    start = end + 1;
    const bool on = line.starts_with(L"if ($true)");
    if (line.find(L"GetFolderPath('Desktop')") != std::wstring::npos) ask.desktop = on;
    if (line.find(L"'Programs'") != std::wstring::npos) ask.programs = on;
    if (line.find(L"$lnk.TargetPath = ") != std::wstring::npos) ask.target = quotedValue(line);
    if (line.find(L"$lnk.WorkingDirectory = ") != std::wstring::npos) ask.folder = quotedValue(line);
    if (line.find(L"$lnk.IconLocation = ") != std::wstring::npos) ask.icon = quotedValue(line);
  }
  if (ask.icon.ends_with(L",0")) ask.icon.resize(ask.icon.size() - 2);
  return ask;
}

void saveShortcut(const std::wstring& path, const ShortcutAsk& ask) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return;
  link->SetPath(ask.target.c_str());
  link->SetWorkingDirectory(ask.folder.c_str());
  link->SetIconLocation(ask.icon.c_str(), 0);
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    file->Save(path.c_str(), TRUE);
    file->Release();
  }
  link->Release();
}

void makeShortcuts(const std::wstring& profile) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return;
  std::wstring script = argc > 1 ? argv[argc - 1] : L"";
  LocalFree(argv);
  const ShortcutAsk ask = readScript(script);
  std::vector<std::wstring> folders;
  if (ask.desktop) folders.push_back(profile + L"\\Desktop");
  if (ask.programs) folders.push_back(profile + L"\\Programs");
  if (folders.empty()) return;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
  for (const std::wstring& folder : folders) {
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    saveShortcut(folder + L"\\" + wide("岚石前哨 VANTERHOLME.lnk"), ask);
  }
  CoUninitialize();
}

}  // namespace

int main() {
  if (std::wstring record = envVar(L"VH_FAKE_POWERSHELL_RECORD"); !record.empty()) appendRecord(record);
  if (std::wstring profile = envVar(L"VH_FAKE_POWERSHELL_SHORTCUTS"); !profile.empty()) makeShortcuts(profile);
  if (std::wstring release = envVar(L"VH_FAKE_POWERSHELL_WAIT"); !release.empty()) {
    for (int i = 0; i < 120 * 20 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  }
  return 0;
}
