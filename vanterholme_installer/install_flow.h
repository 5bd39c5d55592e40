#pragma once
// The installer window's behaviour, without the window: the states idle, installing, failed
// and done, what the controls show in each, and the install worker that reports back only
// through the shared texts and three posted messages. The window (gui/) supplies the Win32
// side through FlowWindow and WorkerServices; tests supply recording fakes.
//
// Threads: InstallFlow lives on the window thread and is called only there (from the window
// procedure). installWorker runs on its own thread per attempt; it touches no window, stores
// texts in StatusTexts under its lock, and posts. The window thread never waits for it.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "extract.h"

namespace vh::installer {

// Application messages the worker posts to the main window (WM_APP + 1, + 2, + 3).
inline constexpr unsigned wmInstallProgress = 0x8001;  // wParam: the progress position
inline constexpr unsigned wmInstallDone = 0x8002;
inline constexpr unsigned wmInstallFailed = 0x8003;

// Control ids of the main window; the window's control table (gui/window.h) gives each id its
// control.
enum ControlId : int {
  dirEditId = 101,
  browseButtonId = 102,
  desktopCheckId = 103,
  startMenuCheckId = 104,
  progressId = 105,
  statusId = 106,
  installButtonId = 107,
  cancelButtonId = 108,
};

// The texts the flow shows.
namespace flowText {
inline constexpr std::string_view ready = "准备就绪 · 安装到本机用户目录，无需管理员权限。";
inline constexpr std::string_view install = "立即安装";
inline constexpr std::string_view cancel = "取消";
inline constexpr std::string_view installing = "安装中...";
inline constexpr std::string_view retry = "重试安装";
inline constexpr std::string_view finishAndStart = "完成并启动游戏 ▶";
inline constexpr std::string_view close = "关闭";
inline constexpr std::string_view shortcutsStep = "正在创建桌面与开始菜单快捷方式...";
inline constexpr std::string_view finished = "安装完成！已配置图标与自动更新支持。";
inline constexpr std::string_view failureCaption = "安装失败";
}  // namespace flowText

// "解压失败：<message>（若游戏正在运行请先关闭）"
std::string failureText(const Error& error);

// statusText and errorText, the only data the worker and the window thread share. The lock
// is held just long enough to store or copy one text (and, for a failure, to format it), so
// neither thread ever waits on the other for longer than that.
class StatusTexts {
 public:
  void storeStatus(std::string_view text);
  std::string status() const;
  void storeFailure(const Error& error);
  std::string failure() const;

 private:
  mutable std::mutex statusLock;
  std::string statusText{flowText::ready};
  std::string errorText;
};

// One attempt's input, copied when the attempt starts.
struct InstallRequest {
  std::string folder;
  bool desktop = false;
  bool startMenu = false;
};

// What the worker calls.
struct WorkerServices {
  // extractZipBytes over the payload.
  std::function<Status(std::string_view folder, const ProgressFn& progressFn)> extract;
  // createShortcuts; nothing comes back.
  std::function<void(std::string_view folder, bool desktop, bool startMenu)> createShortcuts;
  // PostMessageW to the main window with wParam = `position` (0 for done and failed).
  std::function<void(unsigned message, int position)> post;
};

// The body of an attempt's thread: extract (positions 4 to 92), then 95 with the shortcut
// text whether or not any shortcut is wanted, the shortcuts, 100, and done; on an extraction
// error the failure text and the failed message, and no shortcuts.
void installWorker(const InstallRequest& request, StatusTexts& texts, const WorkerServices& services);

// The window as the flow sees it, addressed by control id.
class FlowWindow {
 public:
  virtual ~FlowWindow() = default;
  virtual std::string text(int id) = 0;
  virtual void setText(int id, std::string_view text) = 0;
  virtual bool isChecked(int id) = 0;  // exactly BST_CHECKED
  virtual void enable(int id, bool enabled) = 0;
  virtual void setProgress(int position) = 0;
  virtual std::string browseFolder() = 0;                                       // empty when nothing usable was picked
  virtual void showError(std::string_view caption, std::string_view text) = 0;  // modal
  virtual void destroy() = 0;  // the main window; the program ends after it
  // A new thread running installWorker with `request`, never joined.
  virtual void startWorker(const InstallRequest& request) = 0;
  // Starts the program without waiting, working folder `workingDir`, no arguments; a
  // failure is ignored.
  virtual void startProgram(const std::string& program, const std::string& workingDir) = 0;
};

class InstallFlow {
 public:
  InstallFlow(FlowWindow& window, StatusTexts& texts) : window_(window), texts_(texts) {}

  // WM_COMMAND with the control id (the notification code does not matter: any counts as a
  // click).
  void command(int id);
  // The three posted messages.
  void progress(int position);
  void done();
  void failed();

  void startInstallWorker(std::string folder, bool desktop, bool startMenu);

  bool installing() const { return installing_; }
  bool installDone() const { return installDone_; }
  const std::string& installDir() const { return installDir_; }

 private:
  void startAttempt();
  void finishAndStart();

  FlowWindow& window_;
  StatusTexts& texts_;
  bool installing_ = false;
  bool installDone_ = false;  // never cleared
  std::string installDir_;
};

}  // namespace vh::installer
