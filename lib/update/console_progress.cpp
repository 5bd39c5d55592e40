#include "update/console_progress.h"

#include "core/entry_name.h"
#include "platform/console.h"

namespace vh::update {

bool ConsoleProgress::due(Phase phase, ProgressThrottle::Clock::time_point now) {
  if (phase != phase_) {
    phase_ = phase;
    throttle_ = ProgressThrottle();
    if (phase == Phase::download) {
      downloadStart_ = now;
      downloadBefore_.reset();
    }
  }
  return throttle_.admit(now);
}

void ConsoleProgress::onDownload(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!line_.active()) return;
  const auto now = ProgressThrottle::Clock::now();
  const bool shown = due(Phase::download, now);
  // The first report says what was there before this start (a resumed download), and the
  // rate counts only what arrives after it.
  if (!downloadBefore_) downloadBefore_ = received;
  if (!shown) return;
  const double seconds = std::chrono::duration<double>(now - downloadStart_).count();
  const std::size_t columns = platform::standardErrorColumns().value_or(80);
  line_.show(formatTransferLine(transferLabel_, {received, total, seconds, *downloadBefore_}, columns));
}

void ConsoleProgress::onExtract(std::size_t current, std::size_t total, std::string_view name) {
  if (!line_.active()) return;
  if (!due(Phase::extract, ProgressThrottle::Clock::now())) return;
  const std::size_t columns = platform::standardErrorColumns().value_or(80);
  // A name from the archive: its control characters shown, never obeyed.
  line_.show(formatCountLine(countLabel_, current, total, escapeControls(name), columns));
}

}  // namespace vh::update
