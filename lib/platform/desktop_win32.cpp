#include <windows.h>
#include <shlobj.h>

#include "core/text.h"
#include "platform/desktop.h"

namespace vh::platform {
namespace {

// user32.dll and shell32.dll stay out of the programs' imports (KERNEL32.dll and msvcrt.dll
// only): each function is bound by its exact name at its first call, from the system
// directory only, never from the folder the program was started from.
void* bind(const wchar_t* dll, const char* name) {
  HMODULE library = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return library == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(library, name));
}

template <class Fn>
Fn bound(const wchar_t* dll, const char* name) {
  // Through void*: a FARPROC cast straight to the real prototype trips -Wcast-function-type.
  return reinterpret_cast<Fn>(bind(dll, name));
}

std::wstring wide(std::string_view text) {
  // A NUL would cut the text short at the system: it ends there here too, visibly.
  const std::u16string converted = utf8ToUtf16(text.substr(0, text.find('\0')));
  return std::wstring(converted.begin(), converted.end());
}

int messageBox(std::string_view caption, std::string_view text, UINT style) {
  static const auto box = bound<decltype(&::MessageBoxW)>(L"user32.dll", "MessageBoxW");
  if (box == nullptr) return 0;
  return box(nullptr, wide(text).c_str(), wide(caption).c_str(), style | MB_SETFOREGROUND | MB_TASKMODAL);
}

}  // namespace

Answer askYesNo(std::string_view caption, std::string_view text, bool defaultNo) {
  const int pressed = messageBox(caption, text, MB_YESNO | MB_ICONQUESTION | (defaultNo ? MB_DEFBUTTON2 : 0));
  if (pressed == IDYES) return Answer::yes;
  if (pressed == IDNO) return Answer::no;
  return Answer::unanswered;
}

void tell(std::string_view caption, std::string_view text, bool isError) {
  (void)messageBox(caption, text, MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

std::vector<std::string> shortcutFolders() {
  static const auto folderPath = bound<decltype(&::SHGetFolderPathW)>(L"shell32.dll", "SHGetFolderPathW");
  std::vector<std::string> found;
  if (folderPath == nullptr) return found;
  for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS}) {
    wchar_t path[MAX_PATH] = {};
    if (folderPath(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) continue;
    const std::wstring_view text(path);
    found.push_back(utf16ToUtf8(std::u16string(text.begin(), text.end())));
  }
  return found;
}

}  // namespace vh::platform
