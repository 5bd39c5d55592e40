#pragma once
// The update's progress as one line on the player's console, rewritten in place: bytes,
// percent, rate and time left while downloading, files while extracting. Nothing at all when
// standard error is not a console, so a redirected run sees only its log lines.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/progress.h"
#include "platform/console.h"
#include "update/update_progress.h"

namespace vh::update {

class ConsoleProgress : public UpdateProgress {
 public:
  // The labels that begin the line while bytes arrive and while files are counted: each program
  // names itself ("[launcher] downloading"), and the publisher's tool reuses the line for its
  // own long work.
  ConsoleProgress(std::string transferLabel, std::string countLabel)
      : transferLabel_(std::move(transferLabel)), countLabel_(std::move(countLabel)) {}

  // The receiver for UpdateSystem::progress: this, or null when there is no console to draw
  // on (then nothing is formatted either).
  UpdateProgress* receiver() { return line_.active() ? this : nullptr; }

  void onDownload(std::uint64_t received, std::optional<std::uint64_t> total) override;
  void onExtract(std::size_t current, std::size_t total, std::string_view name) override;

  // Erases the line, so that the outcome line takes its place; the destructor does it too.
  void finish() { line_.erase(); }

 private:
  enum class Phase { none, download, extract };
  // A new phase is shown at once; within one, at most ten lines a second.
  bool due(Phase phase, ProgressThrottle::Clock::time_point now);

  std::string transferLabel_, countLabel_;
  platform::StatusLine line_;
  ProgressThrottle throttle_;
  Phase phase_ = Phase::none;
  ProgressThrottle::Clock::time_point downloadStart_;
  std::optional<std::uint64_t> downloadBefore_;
};

}  // namespace vh::update
