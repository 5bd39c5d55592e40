#pragma once
// The installer window: its controls as one table, the object that owns the window's handles,
// fonts and flow, and the flow's view of it. Windows only.

#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "gui/win32_api.h"
#include "install_flow.h"
#include "platform/file_system.h"

namespace vh::gui {

// Where a control's first text comes from.
enum class FirstText {
  fixed,              // ControlSpec::text
  defaultInstallDir,  // defaultInstallDir(), whatever -dir said: that option does not reach the window
  currentStatus,      // the shared status text, "ready" until an attempt reports
};

// What a control needs right after it is made.
enum class SetUp { none, checked, percentRange };

// Where a control sits, in client coordinates of the main window.
struct Place {
  int x, y, width, height;
};

// One child control of the main window, as it is made.
struct ControlSpec {
  int id;  // the child id WM_COMMAND reports; 0 for the label, which nothing addresses
  const char* className;
  DWORD style;
  Place place;
  FirstText firstText;
  std::string_view text;  // with FirstText::fixed
  SetUp setUp = SetUp::none;
};

inline constexpr DWORD childStyle = WS_CHILD | WS_VISIBLE;
inline constexpr DWORD buttonStyle = childStyle | WS_TABSTOP;

// The controls in creation order: the status line before the progress bar, the cancel button
// before the install button. The ids are the flow's (install_flow.h).
// clang-format off
inline constexpr ControlSpec controlSpecs[] = {
    {0, "STATIC", childStyle | SS_LEFT,
     {26, 120, 200, 22}, FirstText::fixed, "安装目标位置："},
    {installer::dirEditId, "EDIT", childStyle | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
     {26, 146, 420, 28}, FirstText::defaultInstallDir, ""},
    {installer::browseButtonId, "BUTTON", buttonStyle | BS_PUSHBUTTON,
     {456, 145, 102, 30}, FirstText::fixed, "浏览目录..."},
    {installer::desktopCheckId, "BUTTON", buttonStyle | BS_AUTOCHECKBOX,
     {26, 192, 460, 24}, FirstText::fixed, "创建桌面快捷方式（含定制图标，点击秒开游戏）", SetUp::checked},
    {installer::startMenuCheckId, "BUTTON", buttonStyle | BS_AUTOCHECKBOX,
     {26, 222, 460, 24}, FirstText::fixed, "创建开始菜单程序组快捷方式", SetUp::checked},
    {installer::statusId, "STATIC", childStyle | SS_LEFT,
     {26, 266, 532, 22}, FirstText::currentStatus, ""},
    {installer::progressId, "msctls_progress32", childStyle,
     {26, 294, 532, 24}, FirstText::fixed, "", SetUp::percentRange},
    {installer::cancelButtonId, "BUTTON", buttonStyle | BS_PUSHBUTTON,
     {26, 336, 100, 34}, FirstText::fixed, installer::flowText::cancel},
    {installer::installButtonId, "BUTTON", buttonStyle | BS_DEFPUSHBUTTON,
     {408, 336, 150, 34}, FirstText::fixed, installer::flowText::install},
};
// clang-format on

// The main window and its controls, by row of controlSpecs. Written while the window is built,
// on the window thread and before any install worker exists, and only read afterwards; the
// worker reads hwndMain to post to it.
struct WindowHandles {
  HWND hwndMain = nullptr;
  std::array<HWND, std::size(controlSpecs)> controls{};

  // The control with child id `id`; null for an id that no control has.
  HWND control(int id) const;
};

// The shell's folder dialog, modal to `owner`; the install folder made of the pick, or empty
// when nothing usable was picked.
std::string browseFolder(HWND owner);

// The flow's view of the window: the controls by id, the folder dialog, the message box, and
// the worker thread (which installs through `services`) and program start.
class Win32FlowWindow : public installer::FlowWindow {
 public:
  Win32FlowWindow(const WindowHandles& handles, installer::StatusTexts& texts,
                  const installer::InstallServices& services);

  std::string text(int id) override;
  void setText(int id, std::string_view text) override;
  bool isChecked(int id) override;
  void enable(int id, bool enabled) override;
  void setProgress(int position) override;
  std::string browseFolder() override;
  void showError(std::string_view caption, std::string_view text) override;
  void destroy() override;
  void startWorker(const installer::InstallRequest& request) override;
  void startProgram(const std::string& program, const std::string& workingDir) override;

 private:
  const WindowHandles& handles_;
  installer::StatusTexts& texts_;
  const installer::WorkerServices workerServices_;
};

// The installer window, one per run: it builds the window and its controls, runs the message
// loop, and answers the window procedure, which reaches it through the main window's
// GWLP_USERDATA. It must outlive every install worker, which shares its texts: the process
// ends while it still exists (runGUI).
class InstallerWindow {
 public:
  explicit InstallerWindow(const installer::InstallServices& services);
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;

  // Builds the window on the calling thread and runs its message loop until the window is
  // gone: 0, or 1 when a system function could not be bound.
  int run();

 private:
  static LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void createControls(HINSTANCE module);
  void paint(HWND window);

  WindowHandles handles_;
  HFONT titleFont_ = nullptr;
  HFONT subtitleFont_ = nullptr;
  HFONT controlFont_ = nullptr;
  HBRUSH backgroundBrush_ = nullptr;
  installer::StatusTexts statusTexts_;
  Win32FlowWindow flowWindow_;
  installer::InstallFlow flow_;
};

}  // namespace vh::gui
