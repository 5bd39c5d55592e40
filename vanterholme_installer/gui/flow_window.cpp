// The install flow's window side: the controls by id, the worker thread and the program start.

#include <system_error>
#include <thread>

#include "extract.h"
#include "gui/window.h"
#include "payload.h"
#include "platform/platform.h"
#include "shortcuts.h"

namespace vh::gui {
namespace {

// The worker talks to the window only by posting: it never waits on the window thread.
installer::WorkerServices makeWorkerServices(const WindowHandles& handles, platform::FileSystem& files) {
  return {[&files](std::string_view folder, const installer::ProgressFn& progressFn) -> Status {
            VH_TRY_ASSIGN(payload, installer::openPayload(files, platform::executablePath(), installer::builtLayout(),
                                                          progressFn));
            return installer::extractPayload(payload, folder, files, progressFn);
          },
          [](std::string_view folder, bool desktop, bool startMenu) {
            installer::createShortcuts(folder, desktop, startMenu);
          },
          [&handles](unsigned message, int position) {
            win32::PostMessageW(handles.hwndMain, message, static_cast<WPARAM>(position), 0);
          }};
}

}  // namespace

Win32FlowWindow::Win32FlowWindow(const WindowHandles& handles, installer::StatusTexts& texts,
                                 platform::FileSystem& files)
    : handles_(handles), texts_(texts), workerServices_(makeWorkerServices(handles, files)) {}

std::string Win32FlowWindow::text(int id) { return win32::getText(handles_.control(id)); }

void Win32FlowWindow::setText(int id, std::string_view text) { win32::setText(handles_.control(id), text); }

bool Win32FlowWindow::isChecked(int id) {
  return win32::SendMessageW(handles_.control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32FlowWindow::enable(int id, bool enabled) {
  win32::EnableWindow(handles_.control(id), enabled ? TRUE : FALSE);
}

void Win32FlowWindow::setProgress(int position) {
  win32::SendMessageW(handles_.control(installer::progressId), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

std::string Win32FlowWindow::browseFolder() { return gui::browseFolder(handles_.hwndMain); }

void Win32FlowWindow::showError(std::string_view caption, std::string_view text) {
  win32::msgBox(handles_.hwndMain, caption, text, MB_ICONERROR);
}

void Win32FlowWindow::destroy() { win32::DestroyWindow(handles_.hwndMain); }

void Win32FlowWindow::startWorker(const installer::InstallRequest& request) {
  installer::StatusTexts& texts = texts_;
  const installer::WorkerServices& services = workerServices_;
  try {
    // Detached: closing the window ends the process without waiting for it.
    std::thread([request, &texts, &services] { installer::installWorker(request, texts, services); }).detach();
  } catch (const std::system_error& error) {
    // No thread, no attempt: the window goes to the failed state and a retry is possible.
    texts.storeFailure(Error(std::string("start install thread: ") + error.what()));
    win32::PostMessageW(handles_.hwndMain, installer::wmInstallFailed, 0, 0);
  }
}

void Win32FlowWindow::startProgram(const std::string& program, const std::string& workingDir) {
  // Not waited for and not reported: the window closes either way.
  (void)platform::startProcess({.program = program, .args = {}, .workingDir = workingDir});
}

}  // namespace vh::gui
