#include "install_flow.h"

#include <utility>

#include "core/path.h"
#include "core/text.h"
#include "install_dir.h"
#include "platform/platform.h"

namespace vh::installer {
namespace {

// The input controls, in the order they are disabled and enabled again.
constexpr int inputIds[] = {dirEditId, browseButtonId, desktopCheckId, startMenuCheckId};

}  // namespace

std::string failureText(const Error& error) { return "解压失败：" + error.message() + "（若游戏正在运行请先关闭）"; }

void StatusTexts::storeStatus(std::string_view text) {
  std::lock_guard lock(statusLock);
  statusText.assign(text);
}

std::string StatusTexts::status() const {
  std::lock_guard lock(statusLock);
  return statusText;
}

void StatusTexts::storeFailure(const Error& error) {
  std::lock_guard lock(statusLock);
  errorText = failureText(error);
}

std::string StatusTexts::failure() const {
  std::lock_guard lock(statusLock);
  return errorText;
}

void installWorker(const InstallRequest& request, StatusTexts& texts, const WorkerServices& services) {
  // The position travels in the message, the text in statusText: the window shows whatever
  // text is current when it handles the message, which is never older than the position.
  const ProgressFn progressFn = [&](int position, std::string_view text) {
    texts.storeStatus(text);
    services.post(wmInstallProgress, position);
  };
  if (auto extracted = services.extract(request.folder, progressFn); !extracted) {
    texts.storeFailure(extracted.error());
    services.post(wmInstallFailed, 0);
    return;
  }
  progressFn(95, flowText::shortcutsStep);
  services.createShortcuts(request.folder, request.desktop, request.startMenu);
  progressFn(100, flowText::finished);
  services.post(wmInstallDone, 0);
}

void InstallFlow::command(int id) {
  switch (id) {
    case browseButtonId:
      if (installing_) return;
      if (std::string folder = window_.browseFolder(); !folder.empty()) window_.setText(dirEditId, folder);
      return;
    case installButtonId:
      // Done comes first: after success the button starts the game, whatever else holds.
      if (installDone_) {
        finishAndStart();
      } else if (!installing_) {
        startAttempt();
      }
      return;
    case cancelButtonId:
      if (!installing_) window_.destroy();
      return;
    default:
      return;  // the folder box's notifications; the check boxes tick themselves
  }
}

void InstallFlow::startAttempt() {
  std::string folder(trimSpace(window_.text(dirEditId)));
  if (folder.empty()) {
    folder = defaultInstallDir();
    window_.setText(dirEditId, folder);
  }
  const bool desktop = window_.isChecked(desktopCheckId);
  const bool startMenu = window_.isChecked(startMenuCheckId);
  startInstallWorker(std::move(folder), desktop, startMenu);
}

void InstallFlow::startInstallWorker(std::string folder, bool desktop, bool startMenu) {
  installing_ = true;
  installDir_ = folder;
  for (int id : inputIds) window_.enable(id, false);
  window_.enable(installButtonId, false);
  window_.setText(installButtonId, flowText::installing);
  // The cancel button stays as it is (ignored while installing), and the status line and
  // progress bar keep the last attempt's failure until this attempt's first report.
  window_.startWorker(InstallRequest{std::move(folder), desktop, startMenu});
}

void InstallFlow::progress(int position) {
  window_.setProgress(position);
  window_.setText(statusId, texts_.status());
}

void InstallFlow::done() {
  installing_ = false;
  installDone_ = true;
  window_.setProgress(100);
  window_.setText(statusId, texts_.status());
  window_.enable(installButtonId, true);
  window_.setText(installButtonId, flowText::finishAndStart);
  window_.setText(cancelButtonId, flowText::close);
  // The inputs stay disabled for good: the install they describe has happened.
}

void InstallFlow::failed() {
  installing_ = false;
  const std::string text = texts_.failure();
  window_.setText(statusId, text);
  for (int id : inputIds) window_.enable(id, true);
  window_.enable(installButtonId, true);
  window_.setText(installButtonId, flowText::retry);
  window_.showError(flowText::failureCaption, text);
}

void InstallFlow::finishAndStart() {
  window_.startProgram(gameOrLauncher(installDir_), installDir_);
  window_.destroy();
}

}  // namespace vh::installer
