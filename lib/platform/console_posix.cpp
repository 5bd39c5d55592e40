// POSIX side of the console: a terminal takes UTF-8 as it is, so only the width is asked.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace vh::platform {

std::optional<std::size_t> standardErrorColumns() {
  if (!::isatty(2)) return std::nullopt;
  winsize size{};
  // A terminal that does not tell its size (a serial line) is taken as the classic 80.
  if (::ioctl(2, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

void writeStandardError(std::string_view text) {
  // Straight to the descriptor, so that the text goes out in one write whatever the stdio
  // buffering of standard error is (a partial write is continued, not repeated).
  while (!text.empty()) {
    ssize_t written = ::write(2, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace vh::platform
