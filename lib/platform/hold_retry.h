#pragma once
// Retrying one file step that another process blocks for a moment. On Windows a file that was
// just written is often opened at once by a virus scanner or the search indexer, without
// delete sharing; a rename over it, or its deletion, then fails with a sharing violation or
// "access denied" until the scanner lets go, usually within a second. The step is tried again
// after short pauses, about two seconds in all, before its failure counts. A step that works
// the first time costs nothing more: the pauses only follow a failure.
//
// The loop is portable so that its schedule can be tested anywhere; which failures count as
// such a hold is the system's to say (files_win32.cpp).

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>

namespace vh::platform {

// The pauses between tries: doubling from 10 ms, none longer than 250 ms (a hold that ends is
// noticed soon), 2 s together.
inline constexpr std::array<std::chrono::milliseconds, 12> holdRetryPauses = {
    std::chrono::milliseconds(10),  std::chrono::milliseconds(20),  std::chrono::milliseconds(40),
    std::chrono::milliseconds(80),  std::chrono::milliseconds(160), std::chrono::milliseconds(250),
    std::chrono::milliseconds(250), std::chrono::milliseconds(250), std::chrono::milliseconds(250),
    std::chrono::milliseconds(250), std::chrono::milliseconds(250), std::chrono::milliseconds(190)};

// A budget of waiting that several steps share: an update waits out holds for a few seconds
// in all, not a few seconds per file, so that a failure among N files does not cost N waits.
// A file system carries the budget its steps draw on (file_system.h): each retried step takes
// its pauses from it (the schedule above, then 250 ms pauses) until it is spent; a step given
// none has the schedule above to itself. A budget of zero makes every step fail at its first
// hold. Threads that work for one update share its one budget through the file system they
// are given.
class HoldBudget {
 public:
  explicit HoldBudget(std::chrono::milliseconds total) : remaining_(total.count()) {}
  HoldBudget(const HoldBudget&) = delete;
  HoldBudget& operator=(const HoldBudget&) = delete;

  std::chrono::milliseconds remaining() const { return std::chrono::milliseconds(remaining_.load()); }
  // Up to `pause` of what is left, which shrinks by as much; several threads may take at once.
  std::chrono::milliseconds take(std::chrono::milliseconds pause) {
    auto left = remaining_.load();
    std::chrono::milliseconds::rep granted = 0;
    do {
      granted = std::min<std::chrono::milliseconds::rep>(pause.count(), left);
    } while (!remaining_.compare_exchange_weak(left, left - granted));
    return std::chrono::milliseconds(granted);
  }

 private:
  std::atomic<std::chrono::milliseconds::rep> remaining_;
};

// Calls `attempt`, which returns the system's error code of one try (0 for success), until it
// succeeds, fails with a code that `held` does not take for a passing hold, or the pauses run
// out (`budget`'s, or the schedule's when it is null); `sleep` waits out each pause. Returns the
// last try's code, which the caller reports as it would have reported a single try's.
template <typename Code, typename Attempt, typename Held, typename Sleep>
Code retryWhileHeld(Attempt attempt, Held held, Sleep sleep, HoldBudget* budget) {
  Code code = attempt();
  for (std::size_t i = 0; code != Code{} && held(code); ++i) {
    std::chrono::milliseconds pause = i < holdRetryPauses.size() ? holdRetryPauses[i] : std::chrono::milliseconds(250);
    if (budget) {
      pause = budget->take(pause);
      if (pause.count() == 0) break;
    } else if (i >= holdRetryPauses.size()) {
      break;
    }
    sleep(pause);
    code = attempt();
  }
  return code;
}

}  // namespace vh::platform
