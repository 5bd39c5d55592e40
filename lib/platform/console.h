#pragma once
// Standard error as a person may be watching it: a Windows console or a POSIX terminal.
// A console shows text in its own code page; UTF-8 bytes written to it are mojibake on every
// Windows that is not set to UTF-8 (code page 936 on Chinese Windows), so text for a console
// goes through its wide-character interface, while a file or a pipe gets the UTF-8 bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.h"

namespace vh::platform {

// The width in cells of the console or terminal that standard error is, at this moment;
// nullopt when standard error is a file, a pipe or the null device.
std::optional<std::size_t> standardErrorColumns();

// Writes UTF-8 text to standard error in one piece: a console receives it as characters,
// anything else receives the bytes unchanged (no line-feed translation). Failures are
// ignored: there is nowhere left to report them.
void writeStandardError(std::string_view text);

// One status line on standard error, rewritten in place; it never writes anything when
// standard error is not a console or terminal (a redirected run sees only its log lines).
// The destructor erases the line, so that the next line written takes its place.
class StatusLine {
 public:
  StatusLine();
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // False when standard error was not a console or terminal at construction.
  bool active() const { return active_; }
  // Shows `text` in place of the line shown, cut to the console's current width.
  void show(std::string_view text);
  // Blanks the line; the cursor is left at its start.
  void erase();

 private:
  bool active_;
  StatusLineBytes bytes_;
};

}  // namespace vh::platform
