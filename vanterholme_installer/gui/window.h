#pragma once
// What the window's files share. Windows only.

#include "gui/win32_api.h"
#include "install_flow.h"

#include <string>

namespace vh::gui {

// The main window and its controls. Written once by runGUI on the window thread, before any
// install worker exists, and only read afterwards; the worker reads hwndMain to post to it.
inline HWND hwndMain = nullptr;
inline HWND hwndDirEdit = nullptr;         // id 101
inline HWND hwndBrowseButton = nullptr;    // id 102
inline HWND hwndDesktopCheck = nullptr;    // id 103
inline HWND hwndStartMenuCheck = nullptr;  // id 104
inline HWND hwndProgress = nullptr;        // id 105
inline HWND hwndStatus = nullptr;          // id 106
inline HWND hwndInstallButton = nullptr;   // id 107
inline HWND hwndCancelButton = nullptr;    // id 108

// The window procedure registered with the window class.
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The shell's folder dialog, modal to `owner`; the install folder made of the pick, or empty
// when nothing usable was picked.
std::string browseFolder(HWND owner);

// The flow's view of the window: the controls above, the folder dialog, the message box, and
// the worker thread and program start.
class Win32FlowWindow : public installer::FlowWindow {
 public:
  explicit Win32FlowWindow(installer::StatusTexts& texts) : texts_(texts) {}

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
  installer::StatusTexts& texts_;
};

}  // namespace vh::gui
