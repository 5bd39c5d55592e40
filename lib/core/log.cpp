#include "core/log.h"

#include <cerrno>

#include "core/entry_name.h"
#include "core/format.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vh {
namespace {

// The C library's re-entrant local-time call differs only in name and argument order.
bool toLocalTime(std::time_t now, std::tm& out) {
#ifdef _WIN32
  return localtime_s(&out, &now) == 0;
#else
  return localtime_r(&now, &out) != nullptr;
#endif
}

// Straight to the descriptor, so that the line goes out in one write whatever the stdio
// buffering of standard error is (a partial write is continued, not repeated).
void writeAll(std::string_view text) {
  while (!text.empty()) {
#ifdef _WIN32
    int written = _write(2, text.data(), static_cast<unsigned>(text.size()));
#else
    ssize_t written = ::write(2, text.data(), text.size());
#endif
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to report a failing standard error
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void writeToStandardError(std::string_view text) {
#ifdef _WIN32
  // The C runtime's text mode would turn the line feed into CR LF; the line ends in LF alone.
  int oldMode = _setmode(2, _O_BINARY);
  writeAll(text);
  if (oldMode != -1) _setmode(2, oldMode);
#else
  writeAll(text);
#endif
}

}  // namespace

std::string formatLogLine(const std::tm& localTime, std::string_view message) {
  std::string line = strprintf("%04d/%02d/%02d %02d:%02d:%02d ", localTime.tm_year + 1900, localTime.tm_mon + 1,
                               localTime.tm_mday, localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
  // A message carries text from outside (entry names, server replies): its control
  // characters are made visible so that it can never start a second, forged line.
  line += escapeControls(message);
  line += '\n';
  return line;
}

std::string logLine(std::string_view message) {
  std::tm localTime{};
  if (!toLocalTime(std::time(nullptr), localTime)) localTime = std::tm{};
  std::string line = formatLogLine(localTime, message);
  writeToStandardError(line);
  return line;
}

}  // namespace vh
