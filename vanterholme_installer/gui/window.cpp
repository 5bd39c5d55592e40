// The installer window: set-up, message loop, and the frame of the window procedure (the
// painted header, the static controls' colours, the end of the window). The install flow's
// cases are handed to InstallFlow.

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

constexpr DWORD windowStyle = 0x10CA0000;  // visible, caption, system menu, minimise box
constexpr DWORD staticStyle = 0x50000000;
constexpr DWORD editStyle = 0x50810080;
constexpr DWORD pushButtonStyle = 0x50010000;
constexpr DWORD checkBoxStyle = 0x50010003;
constexpr DWORD defaultButtonStyle = 0x50010001;

static_assert(sizeof(WNDCLASSEXW) == 80 && sizeof(INITCOMMONCONTROLSEX) == 8);

HFONT titleFont = nullptr;
HFONT subtitleFont = nullptr;
HFONT controlFont = nullptr;
HBRUSH backgroundBrush = nullptr;

// The texts the worker and the window share, and the flow. They live as long as the process,
// which ends without destroying them (endProcess).
installer::StatusTexts statusTexts;
Win32FlowWindow flowWindow(statusTexts);
installer::InstallFlow flow(flowWindow, statusTexts);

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

// The whole header on every paint, whatever region asked for it. The bands are 600 pixels
// wide, more than the client area, so they always span it.
void paint(HWND window) {
  PAINTSTRUCT ps{};
  HDC dc = win32::BeginPaint(window, &ps);
  fillBand(dc, RECT{0, 0, 600, 96}, headerColour);
  fillBand(dc, RECT{0, 96, 600, 100}, accentColour);
  win32::SetBkMode(dc, TRANSPARENT);
  drawLine(dc, titleFont, accentColour, headerTitle, RECT{24, 18, 560, 54});
  drawLine(dc, subtitleFont, subtitleColour, headerSubtitle, RECT{24, 56, 560, 86});
  win32::EndPaint(window, &ps);
}

}  // namespace

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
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
      return reinterpret_cast<LRESULT>(backgroundBrush);
    }
    case WM_DESTROY:
      win32::PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      // Only the id counts: any notification from a button is a click.
      flow.command(LOWORD(wParam));
      return 0;
    case installer::wmInstallProgress:
      flow.progress(static_cast<int>(wParam));
      return 0;
    case installer::wmInstallDone:
      flow.done();
      return 0;
    case installer::wmInstallFailed:
      flow.failed();
      return 0;
    default:
      // WM_CLOSE included: the close box ends the window in every state.
      return win32::DefWindowProcW(window, message, wParam, lParam);
  }
}

int runGUI() {
  // The folder dialog needs a single-threaded apartment on this, the window thread.
  win32::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0x400F};
  win32::InitCommonControlsEx(&controls);

  HINSTANCE module = win32::GetModuleHandleW(nullptr);
  HICON icon = win32::LoadIconW(module, MAKEINTRESOURCEW(1));
  HCURSOR arrow = win32::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  backgroundBrush = win32::CreateSolidBrush(backgroundColour);
  titleFont = makeFont(-23, FW_BOLD);
  subtitleFont = makeFont(-13, FW_NORMAL);
  controlFont = makeFont(-14, FW_NORMAL);

  const auto className = win32::u16(windowClass);
  WNDCLASSEXW windowClassRecord{};
  windowClassRecord.cbSize = sizeof(WNDCLASSEXW);
  windowClassRecord.lpfnWndProc = wndProc;
  windowClassRecord.hInstance = module;
  windowClassRecord.hIcon = icon;
  windowClassRecord.hCursor = arrow;
  windowClassRecord.hbrBackground = backgroundBrush;
  windowClassRecord.lpszClassName = className.get();
  windowClassRecord.hIconSm = icon;
  win32::RegisterClassExW(&windowClassRecord);

  const int screenWidth = win32::GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = win32::GetSystemMetrics(SM_CYSCREEN);
  hwndMain = win32::CreateWindowExW(0, className.get(), win32::u16(windowTitle).get(), windowStyle,
                                    (screenWidth - windowWidth) / 2, (screenHeight - windowHeight) / 2, windowWidth,
                                    windowHeight, nullptr, nullptr, module, nullptr);
  if (icon != nullptr) {
    win32::SendMessageW(hwndMain, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    win32::SendMessageW(hwndMain, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  }

  auto createControl = [module](const char* controlClass, std::string_view text, DWORD style, int x, int y, int width,
                                int height, int id) {
    HWND control =
        win32::CreateWindowExW(0, win32::u16(controlClass).get(), win32::u16(text).get(), style, x, y, width, height,
                               hwndMain, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module, nullptr);
    win32::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont), 1);
    return control;
  };
  using namespace installer;
  createControl("STATIC", "安装目标位置：", staticStyle, 26, 120, 200, 22, 0);
  hwndDirEdit = createControl("EDIT", defaultInstallDir(), editStyle, 26, 146, 420, 28, dirEditId);
  hwndBrowseButton = createControl("BUTTON", "浏览目录...", pushButtonStyle, 456, 145, 102, 30, browseButtonId);
  hwndDesktopCheck = createControl("BUTTON", "创建桌面快捷方式（含定制图标，点击秒开游戏）", checkBoxStyle, 26, 192,
                                   460, 24, desktopCheckId);
  win32::SendMessageW(hwndDesktopCheck, BM_SETCHECK, BST_CHECKED, 0);
  hwndStartMenuCheck =
      createControl("BUTTON", "创建开始菜单程序组快捷方式", checkBoxStyle, 26, 222, 460, 24, startMenuCheckId);
  win32::SendMessageW(hwndStartMenuCheck, BM_SETCHECK, BST_CHECKED, 0);
  hwndStatus = createControl("STATIC", statusTexts.status(), staticStyle, 26, 266, 532, 22, statusId);
  hwndProgress = createControl("msctls_progress32", "", staticStyle, 26, 294, 532, 24, progressId);
  win32::SendMessageW(hwndProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  hwndCancelButton = createControl("BUTTON", flowText::cancel, pushButtonStyle, 26, 336, 100, 34, cancelButtonId);
  hwndInstallButton =
      createControl("BUTTON", flowText::install, defaultButtonStyle, 408, 336, 150, 34, installButtonId);

  // A window missing a function would be shown half-made, or not at all while the loop
  // below waited for a message that never comes.
  if (win32::bindingFailed() || hwndMain == nullptr) return 1;

  win32::ShowWindow(hwndMain, SW_SHOW);
  win32::UpdateWindow(hwndMain);

  // Exactly these three calls: no dialog-style keyboard handling (Tab, Enter).
  MSG message{};
  while (static_cast<int>(win32::GetMessageW(&message, nullptr, 0, 0)) > 0) {
    win32::TranslateMessage(&message);
    win32::DispatchMessageW(&message);
  }
  return win32::bindingFailed() ? 1 : 0;
}

void endProcess(unsigned status) { ExitProcess(status); }

}  // namespace vh::gui
