// What is the same on every system above the console's two steps (console_win32.cpp,
// console_posix.cpp): the status line, and the launcher's log line.

#include <ctime>

#include "core/log.h"
#include "platform/console.h"

namespace vh {
namespace platform {

StatusLine::StatusLine() : active_(standardErrorColumns().has_value()) {}

StatusLine::~StatusLine() { erase(); }

void StatusLine::show(std::string_view text) {
  if (!active_) return;
  // Asked each time: the window may have been resized since.
  const std::optional<std::size_t> columns = standardErrorColumns();
  if (!columns) return;
  writeStandardError(bytes_.replace(text, *columns));
}

void StatusLine::erase() {
  if (active_ && bytes_.shown()) writeStandardError(bytes_.erase());
}

}  // namespace platform

namespace {

// The C library's re-entrant local-time call differs only in name and argument order.
bool toLocalTime(std::time_t now, std::tm& out) {
#ifdef _WIN32
  return localtime_s(&out, &now) == 0;
#else
  return localtime_r(&now, &out) != nullptr;
#endif
}

}  // namespace

std::string logLineNow(std::string_view message) {
  std::tm localTime{};
  if (!toLocalTime(std::time(nullptr), localTime)) localTime = std::tm{};
  return formatLogLine(localTime, message);
}

std::string localDateDigits() {
  std::tm localTime{};
  if (!toLocalTime(std::time(nullptr), localTime)) localTime = std::tm{};
  char digits[16];
  std::strftime(digits, sizeof digits, "%Y%m%d", &localTime);
  return digits;
}

std::string logLine(std::string_view message) {
  std::string line = logLineNow(message);
  platform::writeStandardError(line);
  return line;
}

}  // namespace vh
