/*
 * Builds the text of a progress line and the bytes that redraw it. Figures are scaled to a decimal
 * unit, joined after the label, and cut by fitColumns when still too wide. Widths count console
 * cells, not bytes, so wide characters are measured properly. The formatters keep no state; the
 * throttle remembers when it last admitted, and the line writer how many cells it last drew.
 */
#include "core/progress.h"

#include <cmath>
#include <vector>

#include "core/format.h"
#include "core/text.h"

namespace vh {
namespace {

constexpr std::string_view ellipsis = "...";

// A decimal unit and how many decimals it is shown with.
struct Unit {
  double divisor;
  const char* name;
  int decimals;
};

constexpr Unit units[] = {{1, "B", 0}, {1e3, "KB", 1}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};

// The largest unit that `bytes` fills at least once, or the next one up when the figure would
// round to 1000 of it: 999,999 bytes read "1.0 MB", not "1000.0 KB".
const Unit& unitFor(double bytes) {
  // Steps down from the largest unit and stops at plain bytes, so 0 gets a unit too.
  std::size_t i = std::size(units) - 1;
  while (i > 0 && bytes < units[i].divisor) --i;
  const double scale = std::pow(10.0, units[i].decimals);
  // Rounds as the display will: 999,950 is 999.95 KB, which rounds to 1000.0 and moves on to MB,
  // while 999,949 stays at 999.9 KB. The last unit has no successor.
  if (i + 1 < std::size(units) && std::round(bytes / units[i].divisor * scale) / scale >= 1000.0) ++i;
  return units[i];
}

std::string inUnit(double bytes, const Unit& unit) { return strprintf("%.*f", unit.decimals, bytes / unit.divisor); }

std::string joinParts(std::string_view head, const std::vector<std::string>& parts) {
  std::string line(head);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    line += i == 0 ? " " : "  ";
    line += parts[i];
  }
  return line;
}

}  // namespace

std::string formatMegabytes(std::uint64_t bytes, bool roundUp) {
  constexpr std::uint64_t mega = 1'000'000;
  // Adding the extra one after the division cannot overflow, as adding to `bytes` first could.
  const std::uint64_t whole = bytes / mega + (roundUp && bytes % mega != 0 ? 1 : 0);
  std::string digits = std::to_string(whole);
  // Works from the right, so positions still to come do not shift: 1234567 becomes 1234,567, then
  // 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string fitColumns(std::string_view text, std::size_t columns) {
  if (textColumns(text) <= columns) return std::string(text);
  const bool marked = columns >= ellipsis.size();
  const std::size_t room = marked ? columns - ellipsis.size() : columns;
  std::string out;
  std::size_t used = 0;
  while (!text.empty()) {
    Utf8Rune rune = decodeUtf8(text);
    std::size_t width = static_cast<std::size_t>(columnWidth(rune.value));
    // A two-cell character that meets one free cell ends the text there. Combining marks have
    // width 0 and still join their base when the room is used up.
    if (used + width > room) break;
    out.append(text.substr(0, rune.length));
    used += width;
    text.remove_prefix(rune.length);
  }
  if (marked) out += ellipsis;
  return out;
}

std::string formatByteCount(std::uint64_t bytes) {
  const Unit& unit = unitFor(static_cast<double>(bytes));
  return inUnit(static_cast<double>(bytes), unit) + " " + unit.name;
}

std::string formatDuration(double seconds) {
  if (!(seconds > 0)) seconds = 0;         // NaN too
  if (seconds > 359999) seconds = 359999;  // 99:59:59; a longer wait is no estimate
  // The limits above keep this conversion in range. Rounding up shows 0.2 seconds left as 0:01,
  // not 0:00.
  auto total = static_cast<long long>(std::ceil(seconds));
  long long hours = total / 3600, minutes = total / 60 % 60, secs = total % 60;
  if (hours > 0) return strprintf("%lld:%02lld:%02lld", hours, minutes, secs);
  return strprintf("%lld:%02lld", minutes, secs);
}

std::string formatTransferLine(std::string_view label, const TransferProgress& progress, std::size_t columns) {
  std::vector<std::string> parts;
  // A total of 0 is handled as unknown, which also keeps the percentage from dividing by zero.
  const bool hasTotal = progress.total && *progress.total > 0;
  if (hasTotal) {
    const std::uint64_t total = *progress.total;
    // Only the percentage is capped; the counts below show the real figure, as in "100%  120/100
    // B".
    const std::uint64_t done = std::min(progress.done, total);
    // Whole percent, never rounded up: 100% only once everything is there.
    parts.push_back(strprintf("%d%%", static_cast<int>(static_cast<double>(done) * 100 / static_cast<double>(total))));
    // Both figures share the unit of the total, so 300,000 of 100,000,000 reads "0.3/100.0 MB".
    const Unit& unit = unitFor(static_cast<double>(total));
    parts.push_back(inUnit(static_cast<double>(progress.done), unit) + "/" + inUnit(static_cast<double>(total), unit) +
                    " " + unit.name);
  } else {
    parts.push_back(formatByteCount(progress.done));
  }
  // The first moments say nothing about the rate (connection set-up, a first burst from a
  // buffer); a wild figure that settles later is worse than none.
  constexpr double settle = 0.5;
  // The inner minimum stops the unsigned subtraction from wrapping when `before` exceeds `done`.
  const std::uint64_t arrived = progress.done - std::min(progress.before, progress.done);
  if (progress.seconds >= settle && arrived > 0) {
    const double rate = static_cast<double>(arrived) / progress.seconds;
    parts.push_back(formatByteCount(static_cast<std::uint64_t>(rate)) + "/s");
    // The strict comparison keeps the subtraction below from wrapping, and `arrived` > 0 keeps
    // `rate` above zero.
    if (hasTotal && progress.done < *progress.total) {
      parts.push_back(formatDuration(static_cast<double>(*progress.total - progress.done) / rate) + " left");
    }
  }
  std::string line = joinParts(label, parts);
  // The first part stays whatever the width; fitColumns then cuts the line as a whole.
  while (textColumns(line) > columns && parts.size() > 1) {
    parts.pop_back();
    line = joinParts(label, parts);
  }
  return fitColumns(line, columns);
}

std::string formatCountLine(std::string_view label, std::size_t current, std::size_t total, std::string_view item,
                            std::size_t columns) {
  std::string line = std::string(label) + strprintf(" %zu/%zu files", current, total);
  if (item.empty()) return fitColumns(line, columns);
  line += ": ";
  const std::size_t used = textColumns(line);
  // Fewer cells than this show nothing recognisable of a name.
  constexpr std::size_t leastUseful = ellipsis.size() + 3;
  // Drops the trailing ": " along with the item. This exit also guarantees that `columns - used`
  // below does not wrap.
  if (used + leastUseful > columns) return fitColumns(line.substr(0, line.size() - 2), columns);
  return line + fitColumns(item, columns - used);
}

bool ProgressThrottle::admit(Clock::time_point now) {
  // A refusal leaves `last_` alone, so frequent calls cannot postpone the next update.
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

std::string StatusLineBytes::replace(std::string_view text, std::size_t columns) {
  const std::string fitted = fitColumns(text, columns > 0 ? columns - 1 : 0);
  const std::size_t width = textColumns(fitted);
  std::string out = "\r" + fitted;
  // "done 5" after "downloading 10%" is 6 cells over 15, so 9 blanks follow.
  if (shownColumns_ > width) out.append(shownColumns_ - width, ' ');
  // Stores the width without the blanks, since those cells are already empty for the next call.
  shownColumns_ = width;
  return out;
}

std::string StatusLineBytes::erase() {
  if (shownColumns_ == 0) return {};
  std::string out = "\r" + std::string(shownColumns_, ' ') + "\r";
  shownColumns_ = 0;
  return out;
}

}  // namespace vh
