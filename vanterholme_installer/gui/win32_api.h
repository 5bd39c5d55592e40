#pragma once
// The Win32 functions the installer window uses, none of them imported when the program
// loads: each is looked up by its exact name at its first call, with its library loaded then
// from the system directory only (never from the folder the installer was started from,
// where a planted DLL would otherwise run), and stays bound for the rest of the run. The
// pointer types are the functions' real prototypes from the system headers, so every call is
// checked by the compiler.
//
// Call them qualified (win32::CreateWindowExW): an unqualified call can find the imported
// declaration of the same name through argument-dependent lookup, which would put the DLL
// back among the static imports (the end-to-end test of the program image catches that).
//
// Windows only.

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <string>
#include <string_view>
#include <utility>

namespace vh::gui::win32 {

enum class Dll { kernel32, user32, gdi32, comctl32, shell32, ole32 };

namespace detail {

// The function's address, or nullptr when its library or the name cannot be found.
void* lookUp(Dll dll, const char* name);

template <class Fn>
struct Call;
template <class R, class... A>
struct Call<R (*)(A...)> {
  // A function that cannot be bound answers every call with zero (a null handle, FALSE),
  // which the window code already meets as a failed call.
  static R through(void* address, A... args) {
    if (address == nullptr) return R();
    // Through void*: a FARPROC cast straight to the real prototype trips -Wcast-function-type.
    return reinterpret_cast<R (*)(A...)>(address)(args...);
  }
};

}  // namespace detail

// True once any function could not be bound: the window then cannot be what the user should
// see, and the run must not end as if the user had cancelled.
bool bindingFailed();

// win32::NAME(args...) calls NAME of `dll`, bound once at the first call.
#define VH_WIN32_BIND(dll, name)                                                                   \
  inline void* name##Address() {                                                                   \
    static void* const address = detail::lookUp(Dll::dll, #name);                                  \
    return address;                                                                                \
  }                                                                                                \
  template <class... Args>                                                                         \
  inline auto name(Args&&... args) {                                                               \
    return detail::Call<decltype(&::name)>::through(name##Address(), std::forward<Args>(args)...); \
  }

VH_WIN32_BIND(kernel32, GetModuleHandleW)

VH_WIN32_BIND(user32, RegisterClassExW)
VH_WIN32_BIND(user32, CreateWindowExW)
VH_WIN32_BIND(user32, DefWindowProcW)
VH_WIN32_BIND(user32, ShowWindow)
VH_WIN32_BIND(user32, UpdateWindow)
VH_WIN32_BIND(user32, GetMessageW)
VH_WIN32_BIND(user32, TranslateMessage)
VH_WIN32_BIND(user32, DispatchMessageW)
VH_WIN32_BIND(user32, PostQuitMessage)
VH_WIN32_BIND(user32, PostMessageW)
VH_WIN32_BIND(user32, SendMessageW)
VH_WIN32_BIND(user32, SetWindowTextW)
VH_WIN32_BIND(user32, GetWindowTextW)
VH_WIN32_BIND(user32, EnableWindow)
VH_WIN32_BIND(user32, DestroyWindow)
VH_WIN32_BIND(user32, GetSystemMetrics)
VH_WIN32_BIND(user32, LoadCursorW)
VH_WIN32_BIND(user32, LoadIconW)
VH_WIN32_BIND(user32, BeginPaint)
VH_WIN32_BIND(user32, EndPaint)
VH_WIN32_BIND(user32, FillRect)
VH_WIN32_BIND(user32, MessageBoxW)
VH_WIN32_BIND(user32, DrawTextW)
VH_WIN32_BIND(user32, SetWindowLongPtrW)
VH_WIN32_BIND(user32, GetWindowLongPtrW)

VH_WIN32_BIND(gdi32, CreateFontW)
VH_WIN32_BIND(gdi32, CreateSolidBrush)
VH_WIN32_BIND(gdi32, SetBkMode)
VH_WIN32_BIND(gdi32, SetTextColor)
VH_WIN32_BIND(gdi32, SelectObject)
VH_WIN32_BIND(gdi32, DeleteObject)

VH_WIN32_BIND(comctl32, InitCommonControlsEx)

VH_WIN32_BIND(shell32, SHBrowseForFolderW)
VH_WIN32_BIND(shell32, SHGetPathFromIDListW)

VH_WIN32_BIND(ole32, CoTaskMemFree)
VH_WIN32_BIND(ole32, CoInitializeEx)

#undef VH_WIN32_BIND

// A NUL-terminated UTF-16 copy of UTF-8 text, owned by the caller; get() is null when the
// text holds a NUL byte (it could not reach the system whole).
class WideText {
 public:
  explicit WideText(std::string_view text);
  const wchar_t* get() const { return null_ ? nullptr : text_.c_str(); }

 private:
  std::wstring text_;
  bool null_ = false;
};

inline WideText u16(std::string_view text) { return WideText(text); }

// SetWindowTextW with the UTF-16 copy; the result is ignored.
void setText(HWND window, std::string_view text);
// GetWindowTextW into 1024 units: at most 1023 units of the text, up to a NUL, as UTF-8.
std::string getText(HWND window);
// MessageBoxW(owner, text, caption, style): the system takes the text before the caption.
// The button pressed is ignored.
void msgBox(HWND owner, std::string_view caption, std::string_view text, UINT style);

}  // namespace vh::gui::win32
