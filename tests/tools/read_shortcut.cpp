// Reads a shortcut file back through the system's shell link object, for the end-to-end tests
// of the shortcuts the installer has made: three UTF-8 lines on standard output, the target,
// the working folder, and the icon's path, a comma and its index. Exit status 1 when the file
// is not a shortcut the system can load.
//
// The target comes from the file's item ID list, which the shell resolves when the shortcut is
// opened and which keeps every character. Wine also writes the target's path as ANSI text in
// the file's link info and gives that back from GetPath, with "?" for every character outside
// the ANSI code page (a Chinese folder under an English locale); the ID list is used when it
// names a file-system path.

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

int readShortcut(const wchar_t* path) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return 1;
  IPersistFile* file = nullptr;
  int status = 1;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(path, STGM_READ))) {
      wchar_t target[MAX_PATH] = {}, folder[MAX_PATH] = {}, icon[MAX_PATH] = {};
      int index = 0;
      PIDLIST_ABSOLUTE items = nullptr;
      if (FAILED(link->GetIDList(&items)) || !items || !SHGetPathFromIDListW(items, target)) {
        link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
      }
      CoTaskMemFree(items);
      link->GetWorkingDirectory(folder, MAX_PATH);
      link->GetIconLocation(icon, MAX_PATH, &index);
      std::printf("%s\n%s\n%s,%d\n", utf8(target).c_str(), utf8(folder).c_str(), utf8(icon).c_str(), index);
      status = 0;
    }
    file->Release();
  }
  link->Release();
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_shortcut FILE.lnk\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int status = readShortcut(argv[1]);
  CoUninitialize();
  return status;
}
