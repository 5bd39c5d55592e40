// The installer window: set-up from the control table, message loop, and the frame of the
// window procedure (the painted header, the static controls' colours, the end of the window).
// The install flow's cases are handed to InstallFlow.

#include "gui/run_gui.h"
#include "gui/window.h"
#include "install_dir.h"

namespace vh::gui {
namespace {

constexpr int windowWidth = 590;
constexpr int windowHeight = 410;
constexpr const char* windowClass = "VANTERHOLMEInstallerWnd";
constexpr const char* windowTitle = "《岚石前哨 VANTERHOLME》安装程序";
// The version the build packs into the payload, so the header never claims another.
constexpr const char* headerTitle = "VANTERHOLME  |  《岚石前哨》 v" VH_PAYLOAD_VERSION;
constexpr const char* headerSubtitle = "安装向导 · 含 9 阶段教学短片、多人联机客户端与 Ed25519 签名更新器";

constexpr COLORREF backgroundColour = 0x00F6F4F0;
constexpr COLORREF headerColour = 0x0020140B;
constexpr COLORREF accentColour = 0x00F2E24D;  // also the title text
constexpr COLORREF subtitleColour = 0x00DCE6EE;
constexpr COLORREF staticTextColour = 0x00222C38;

// No sizing frame and no maximise box: the layout is fixed.
constexpr DWORD windowStyle = WS_OVERLAPPED | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD commonControlClasses =
    ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_STANDARD_CLASSES;

static_assert(sizeof(WNDCLASSEXW) == 80 && sizeof(INITCOMMONCONTROLSEX) == 8);

HFONT makeFont(int height, int weight) {
  return win32::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            win32::u16("Microsoft YaHei UI").get());
}

void fillBand(HDC dc, RECT area, COLORREF colour) {
  HBRUSH brush = win32::CreateSolidBrush(colour);
  win32::FillRect(dc, &area, brush);
  win32::DeleteObject(brush);
}

void drawLine(HDC dc, HFONT font, COLORREF colour, const char* text, RECT area) {
  win32::SelectObject(dc, font);
  win32::SetTextColor(dc, colour);
  win32::DrawTextW(dc, win32::u16(text).get(), -1, &area, DT_SINGLELINE);
}

}  // namespace

HWND WindowHandles::control(int id) const {
  for (std::size_t row = 0; row < std::size(controlSpecs); ++row) {
    if (controlSpecs[row].id == id) return controls[row];
  }
  return nullptr;
}

InstallerWindow::InstallerWindow(const installer::InstallServices& services)
    : flowWindow_(handles_, statusTexts_, services), flow_(flowWindow_, statusTexts_) {}

// The whole header on every paint, whatever region asked for it. The bands are 600 pixels
// wide, more than the client area, so they always span it.
void InstallerWindow::paint(HWND window) {
  PAINTSTRUCT ps{};
  HDC dc = win32::BeginPaint(window, &ps);
  fillBand(dc, RECT{0, 0, 600, 96}, headerColour);
  fillBand(dc, RECT{0, 96, 600, 100}, accentColour);
  win32::SetBkMode(dc, TRANSPARENT);
  drawLine(dc, titleFont_, accentColour, headerTitle, RECT{24, 18, 560, 54});
  drawLine(dc, subtitleFont_, subtitleColour, headerSubtitle, RECT{24, 56, 560, 86});
  win32::EndPaint(window, &ps);
}

LRESULT CALLBACK InstallerWindow::wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The owner arrives as the creation parameter with the window's first messages; the few
  // before WM_NCCREATE find none and get the default handling, as they would anyway.
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    win32::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* owner = reinterpret_cast<InstallerWindow*>(win32::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (owner == nullptr) return win32::DefWindowProcW(window, message, wParam, lParam);
  return owner->handle(window, message, wParam, lParam);
}

LRESULT InstallerWindow::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_CTLCOLORSTATIC: {
      // The same for every static control: the label, the status line, the check boxes and
      // the folder box while it is disabled.
      HDC dc = reinterpret_cast<HDC>(wParam);
      win32::SetBkMode(dc, TRANSPARENT);
      win32::SetTextColor(dc, staticTextColour);
      return reinterpret_cast<LRESULT>(backgroundBrush_);
    }
    case WM_DESTROY:
      win32::PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      // Only the id counts: any notification from a button is a click.
      flow_.command(LOWORD(wParam));
      return 0;
    case installer::wmInstallProgress:
      flow_.progress(static_cast<int>(wParam));
      return 0;
    case installer::wmInstallDone:
      flow_.done();
      return 0;
    case installer::wmInstallFailed:
      flow_.failed();
      return 0;
    default:
      // WM_CLOSE included: the close box ends the window in every state.
      return win32::DefWindowProcW(window, message, wParam, lParam);
  }
}

// Each control gets the control font, also when its creation failed (the message then goes
// nowhere).
void InstallerWindow::createControls(HINSTANCE module) {
  for (std::size_t row = 0; row < std::size(controlSpecs); ++row) {
    const ControlSpec& spec = controlSpecs[row];
    std::string text(spec.text);
    if (spec.firstText == FirstText::defaultInstallDir) text = installer::defaultInstallDir();
    if (spec.firstText == FirstText::currentStatus) text = statusTexts_.status();
    HWND control =
        win32::CreateWindowExW(0, win32::u16(spec.className).get(), win32::u16(text).get(), spec.style, spec.place.x,
                               spec.place.y, spec.place.width, spec.place.height, handles_.hwndMain,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), module, nullptr);
    win32::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont_), TRUE);
    if (spec.setUp == SetUp::checked) win32::SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
    if (spec.setUp == SetUp::percentRange) win32::SendMessageW(control, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    handles_.controls[row] = control;
  }
}

int InstallerWindow::run() {
  // The folder dialog needs a single-threaded apartment on this, the window thread.
  win32::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), commonControlClasses};
  win32::InitCommonControlsEx(&controls);

  HINSTANCE module = win32::GetModuleHandleW(nullptr);
  HICON icon = win32::LoadIconW(module, MAKEINTRESOURCEW(1));
  HCURSOR arrow = win32::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  backgroundBrush_ = win32::CreateSolidBrush(backgroundColour);
  titleFont_ = makeFont(-23, FW_BOLD);
  subtitleFont_ = makeFont(-13, FW_NORMAL);
  controlFont_ = makeFont(-14, FW_NORMAL);

  const auto className = win32::u16(windowClass);
  WNDCLASSEXW windowClassRecord{};
  windowClassRecord.cbSize = sizeof(WNDCLASSEXW);
  windowClassRecord.lpfnWndProc = wndProc;
  windowClassRecord.hInstance = module;
  windowClassRecord.hIcon = icon;
  windowClassRecord.hCursor = arrow;
  windowClassRecord.hbrBackground = backgroundBrush_;
  windowClassRecord.lpszClassName = className.get();
  windowClassRecord.hIconSm = icon;
  win32::RegisterClassExW(&windowClassRecord);

  const int screenWidth = win32::GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = win32::GetSystemMetrics(SM_CYSCREEN);
  handles_.hwndMain = win32::CreateWindowExW(0, className.get(), win32::u16(windowTitle).get(), windowStyle,
                                             (screenWidth - windowWidth) / 2, (screenHeight - windowHeight) / 2,
                                             windowWidth, windowHeight, nullptr, nullptr, module, this);
  if (icon != nullptr) {
    win32::SendMessageW(handles_.hwndMain, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    win32::SendMessageW(handles_.hwndMain, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  }
  createControls(module);

  // A window missing a function would be shown half-made, or not at all while the loop
  // below waited for a message that never comes.
  if (win32::bindingFailed() || handles_.hwndMain == nullptr) return 1;

  win32::ShowWindow(handles_.hwndMain, SW_SHOW);
  win32::UpdateWindow(handles_.hwndMain);

  // Exactly these three calls: no dialog-style keyboard handling (Tab, Enter).
  MSG message{};
  while (static_cast<int>(win32::GetMessageW(&message, nullptr, 0, 0)) > 0) {
    win32::TranslateMessage(&message);
    win32::DispatchMessageW(&message);
  }
  return win32::bindingFailed() ? 1 : 0;
}

void runGUI(const installer::InstallServices& services) {
  // Ended from inside this frame, so the window outlives any install worker still running
  // when it closes: the worker writes the window's texts, and nothing is torn down under it.
  InstallerWindow window(services);
  ExitProcess(static_cast<UINT>(window.run()));
}

}  // namespace vh::gui
