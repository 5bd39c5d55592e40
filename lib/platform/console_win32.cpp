// Win32 side of the console. Whether standard error is a console is asked of its handle
// (GetConsoleMode succeeds only on a console); a console gets UTF-16 through WriteConsoleW,
// which shows every character whatever the console's code page, and anything else the UTF-8
// bytes through the C runtime's descriptor 2 in binary mode.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/console.h"
#include "platform/platform.h"

namespace vh::platform {
namespace {

HANDLE consoleOfStandardError() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

void writeConsole(HANDLE console, std::wstring_view text) {
  // In pieces: old consoles refuse one large write. A piece never ends between the two
  // halves of a surrogate pair.
  constexpr std::size_t pieceSize = 4096;
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), pieceSize);
    if (n < text.size() && n > 1 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(n), &written, nullptr) || written == 0) return;
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
}

void writeBytes(std::string_view text) {
  while (!text.empty()) {
    int written = _write(2, text.data(), static_cast<unsigned>(std::min<std::size_t>(text.size(), 1u << 30)));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to report a failing standard error
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::optional<std::size_t> standardErrorColumns() {
  HANDLE console = consoleOfStandardError();
  if (!console) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return 80;
  // The visible window, which can be narrower than the buffer: a line wider than the window
  // would scroll it sideways.
  const int window = info.srWindow.Right - info.srWindow.Left + 1;
  const int columns = std::min<int>(window > 0 ? window : info.dwSize.X, info.dwSize.X);
  return columns > 0 ? static_cast<std::size_t>(columns) : 80;
}

void writeStandardError(std::string_view text) {
  if (HANDLE console = consoleOfStandardError()) {
    writeConsole(console, toWide(text));
    return;
  }
  // The C runtime's text mode would turn the line feed into CR LF; the text ends in LF alone.
  int oldMode = _setmode(2, _O_BINARY);
  writeBytes(text);
  if (oldMode != -1) _setmode(2, oldMode);
}

}  // namespace vh::platform
