#pragma once
// The status line that a long job rewrites in place on an interactive console or terminal:
// its text for given numbers and width, how often it may change, and the bytes that rewrite
// and erase it. Nothing here looks at a clock or a console: the caller hands in the time and
// the width and writes the bytes (lib/platform/console.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// The longest start of `text` (whole code points) that takes at most `columns` cells
// (textColumns); a text that had to be cut ends in "..." within the same width.
std::string fitColumns(std::string_view text, std::size_t columns);

// A byte count for people, in decimal units: "512 B", "12.3 KB", "4.1 MB", "1.25 GB".
std::string formatByteCount(std::uint64_t bytes);
// Whole decimal megabytes with thousands separators, for messages that compare sizes:
// "0", "640", "1,024". `roundUp` for what is needed (a byte more than a megabyte needs two),
// down for what is there (never more than is kept or free).
std::string formatMegabytes(std::uint64_t bytes, bool roundUp);
// A duration rounded up to whole seconds: "0:09", "12:05", "1:02:03".
std::string formatDuration(double seconds);

// How far a transfer is: `done` bytes after `seconds`, of `total` when it is known.
struct TransferProgress {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  double seconds = 0;
  // Of `done`, what was there before the clock started (a download going on from what an
  // earlier start kept): shown, but not counted in the rate.
  std::uint64_t before = 0;
};

// "<label> 12%  12.3/100.0 MB  4.1 MB/s  0:21 left" within `columns` cells. Without a total:
// "<label> 12.3 MB  4.1 MB/s". The rate is the average since the start (of what arrived since)
// and is left out until
// some time has passed; the time left needs a total and a rate. When the line is too wide the
// parts at its end go first (time left, rate), then it is cut.
std::string formatTransferLine(std::string_view label, const TransferProgress& progress, std::size_t columns);

// "<label> 3/20 files: <item>" within `columns` cells, the item cut first; no item, no colon.
std::string formatCountLine(std::string_view label, std::size_t current, std::size_t total, std::string_view item,
                            std::size_t columns);

// At most one update per `interval`: a person cannot read faster, and a console that is
// written to on every network read slows the work it reports.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : interval_(interval) {}
  // True for the first call, then for the first call at least `interval` after the last true.
  bool admit(Clock::time_point now);

 private:
  std::chrono::milliseconds interval_;
  std::optional<Clock::time_point> last_;
};

// The bytes that keep one line rewritten in place: a carriage return, the new text, and
// blanks over what is left of the longer text before it.
class StatusLineBytes {
 public:
  // The text fitted to `columns` - 1 cells: a character in the last column makes a Windows
  // console move the cursor to the next row, and the line would no longer be rewritten.
  std::string replace(std::string_view text, std::size_t columns);
  // Blanks over the line shown and the cursor back at its start, so that the next line
  // written takes its place; empty when nothing is shown.
  std::string erase();
  bool shown() const { return shownColumns_ > 0; }

 private:
  std::size_t shownColumns_ = 0;
};

}  // namespace vh
