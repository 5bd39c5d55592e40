#include "gui/win32_api.h"

#include <atomic>

#include "core/text.h"

namespace vh::gui::win32 {
namespace {

// Set by the window thread and the worker alike.
std::atomic<bool> unbound{false};

}  // namespace

namespace detail {

void* lookUp(Dll dll, const char* name) {
  static const wchar_t* const libraries[] = {L"kernel32.dll", L"user32.dll",  L"gdi32.dll",
                                             L"comctl32.dll", L"shell32.dll", L"ole32.dll"};
  // Loading again only adds a reference to the loaded library, and each function is looked
  // up once, so there is no cache to guard across the window and worker threads.
  HMODULE library = LoadLibraryExW(libraries[static_cast<int>(dll)], nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  void* address = library == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(library, name));
  if (address == nullptr) unbound = true;
  return address;
}

}  // namespace detail

bool bindingFailed() { return unbound; }

WideText::WideText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    null_ = true;
    return;
  }
  const std::u16string wide = utf8ToUtf16(text);
  text_.assign(wide.begin(), wide.end());
}

void setText(HWND window, std::string_view text) { win32::SetWindowTextW(window, u16(text).get()); }

std::string getText(HWND window) {
  wchar_t buffer[1024] = {};
  const int count = win32::GetWindowTextW(window, buffer, 1024);
  std::u16string text;
  for (int i = 0; i < count && i < 1024 && buffer[i] != L'\0'; ++i) text.push_back(static_cast<char16_t>(buffer[i]));
  return utf16ToUtf8(text);
}

void msgBox(HWND owner, std::string_view caption, std::string_view text, UINT style) {
  win32::MessageBoxW(owner, u16(text).get(), u16(caption).get(), style);
}

}  // namespace vh::gui::win32
