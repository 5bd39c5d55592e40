#pragma once
// Retrying one file step that another process blocks for a moment. On Windows a file that was
// just written is often opened at once by a virus scanner or the search indexer, without
// delete sharing; a rename over it, or its deletion, then fails with a sharing violation or
// "access denied" until the scanner lets go, usually within a second. The step is tried again
// after short pauses, about two seconds in all, before its failure counts. A step that works
// the first time costs nothing more: the pauses only follow a failure.
//
// The loop is portable so that its schedule can be tested anywhere; which failures count as
// such a hold is the system's to say (platform_win32.cpp).

#include <array>
#include <chrono>

namespace vh::platform {

// The pauses between tries: doubling from 10 ms, none longer than 250 ms (a hold that ends is
// noticed soon), 2 s together.
inline constexpr std::array<std::chrono::milliseconds, 12> holdRetryPauses = {
    std::chrono::milliseconds(10),  std::chrono::milliseconds(20),  std::chrono::milliseconds(40),
    std::chrono::milliseconds(80),  std::chrono::milliseconds(160), std::chrono::milliseconds(250),
    std::chrono::milliseconds(250), std::chrono::milliseconds(250), std::chrono::milliseconds(250),
    std::chrono::milliseconds(250), std::chrono::milliseconds(250), std::chrono::milliseconds(190)};

// Calls `attempt`, which returns the system's error code of one try (0 for success), until it
// succeeds, fails with a code that `held` does not take for a passing hold, or the pauses run
// out; `sleep` waits out each pause. Returns the last try's code, which the caller reports as
// it would have reported a single try's.
template <typename Code, typename Attempt, typename Held, typename Sleep>
Code retryWhileHeld(Attempt attempt, Held held, Sleep sleep) {
  Code code = attempt();
  for (std::chrono::milliseconds pause : holdRetryPauses) {
    if (code == Code{} || !held(code)) break;
    sleep(pause);
    code = attempt();
  }
  return code;
}

}  // namespace vh::platform
