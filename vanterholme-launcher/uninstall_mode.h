#pragma once
// The launcher's -uninstall mode: the questions in Chinese, the hand-over to a copy of the
// launcher outside the install, and the uninstall itself (update/uninstall.h).
//
// A program cannot remove its own running file on Windows (Wine lets it, so only the order of
// steps shows it here): a launcher started from the install folder copies itself to the
// temporary folder, starts the copy with the same request while it holds the install's update
// lock, and ends; the copy waits for that lock, which the first one's end frees, and does the
// work.

#include <functional>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "update/uninstall.h"

namespace vh::launcher {

namespace uninstallText {
inline constexpr std::string_view caption = "卸载《岚石前哨 VANTERHOLME》";
inline constexpr std::string_view confirm = "确定要卸载《岚石前哨 VANTERHOLME》吗？";
inline constexpr std::string_view playerFiles =
    "是否同时删除您自己的文件（存档、截图、设置等）？选择“否”将保留它们，位置：";
inline constexpr std::string_view done = "卸载完成。";
inline constexpr std::string_view kept = "您自己的文件保留在：";
inline constexpr std::string_view withoutList = "此安装没有文件清单：只删除了安装程序放入的文件。";
inline constexpr std::string_view failed = "卸载失败：";
}  // namespace uninstallText

// The player's side: the questions and the notices (platform/desktop.h), replaceable in tests.
struct UninstallPrompts {
  std::function<platform::Answer(std::string_view text, bool defaultNo)> ask;
  std::function<void(std::string_view text, bool isError)> tell;
};

// The uninstall of the install in the full path `folder`, as the player answers (or, `quiet`,
// asking nothing and keeping the player's files): the exit status, 0 when it was done or the
// player declined, 1 when it failed or was refused (the message told, and in quiet mode only
// written to standard error).
int runUninstall(std::string_view folder, bool quiet, const update::UninstallSystem& system,
                 const UninstallPrompts& prompts);

// Whether `exe` (the running launcher) lies in the install `folder`, and so must hand over.
bool mustHandOver(std::string_view exe, std::string_view folder);

// Copies the launcher `exe` to the temporary folder and starts the copy with `-uninstall`,
// `-target-dir folder` (and `-quiet`), holding the install's update lock until this process
// ends; refused, with nothing made, while a launcher of this install runs.
Status handOver(std::string_view exe, std::string_view folder, bool quiet, platform::FileSystem& files);

// The copy's wait for the launcher that handed over to end (its lock freed), within 30 s.
void awaitHandOver(std::string_view folder, platform::FileSystem& files);

}  // namespace vh::launcher
