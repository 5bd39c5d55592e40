#include "platform/hold_retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace vh::platform {
namespace {

using std::chrono::milliseconds;

constexpr int held = 32;  // stands for a code the system calls a passing hold
constexpr int other = 2;  // and one it does not

// A run of retryWhileHeld over a script of codes, one per try (the last repeats), recording
// the tries made and the pauses slept.
struct ScriptedStep {
  std::vector<int> script;
  int tries = 0;
  std::vector<milliseconds> slept;
  HoldBudget* budget = nullptr;

  int go() {
    return retryWhileHeld<int>([&] { return script[std::min<std::size_t>(tries++, script.size() - 1)]; },
                               [](int code) { return code == held; },
                               [&](milliseconds pause) { slept.push_back(pause); }, budget);
  }
};

TEST(HoldRetry, ThePausesDoubleFromTenMillisecondsToAboutTwoSecondsInAll) {
  milliseconds total{0};
  for (std::size_t i = 0; i < holdRetryPauses.size(); ++i) {
    total += holdRetryPauses[i];
    EXPECT_LE(holdRetryPauses[i], milliseconds(250));
    if (i > 0 && holdRetryPauses[i - 1] < milliseconds(125)) {
      EXPECT_EQ(holdRetryPauses[i], holdRetryPauses[i - 1] * 2) << i;
    }
  }
  EXPECT_EQ(holdRetryPauses.front(), milliseconds(10));
  EXPECT_EQ(total, milliseconds(2000));
}

TEST(HoldRetry, TriesAgainOnlyWhileHeld) {
  struct Case {
    const char* what;
    std::vector<int> script;
    int result;
    int tries;
  };
  const Case cases[] = {
      {"success at once: no pause at all", {0}, 0, 1},
      {"another failure is reported at once", {other}, other, 1},
      {"a hold that passes", {held, held, held, 0}, 0, 4},
      {"a hold that turns into another failure", {held, other}, other, 2},
      {"a hold that never passes: every pause, then the hold's code",
       {held},
       held,
       static_cast<int>(holdRetryPauses.size()) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedStep run{c.script, 0, {}};
    EXPECT_EQ(run.go(), c.result);
    EXPECT_EQ(run.tries, c.tries);
    // The pauses slept are the schedule's first ones, one before each try after the first.
    ASSERT_EQ(run.slept.size(), static_cast<std::size_t>(c.tries - 1));
    for (std::size_t i = 0; i < run.slept.size(); ++i) EXPECT_EQ(run.slept[i], holdRetryPauses[i]);
  }
}

// Steps under one budget share it: the first hold takes what it needs, the next finds less,
// and a spent budget fails a hold at once; a step given another budget leaves this one alone.
TEST(HoldRetry, StepsUnderOneBudgetShareIt) {
  HoldBudget budget(milliseconds(500));
  ScriptedStep first{{held, held, held, 0}, 0, {}, &budget};
  EXPECT_EQ(first.go(), 0);
  EXPECT_EQ(budget.remaining(), milliseconds(500 - 10 - 20 - 40));

  ScriptedStep never{{held}, 0, {}, &budget};
  EXPECT_EQ(never.go(), held);
  milliseconds slept{0};
  for (auto pause : never.slept) slept += pause;
  EXPECT_EQ(slept, milliseconds(430));  // the rest of the budget, past the 2 s schedule's first pauses
  EXPECT_EQ(budget.remaining(), milliseconds(0));

  ScriptedStep spent{{held, 0}, 0, {}, &budget};
  EXPECT_EQ(spent.go(), held);
  EXPECT_EQ(spent.tries, 1);

  HoldBudget other(milliseconds(100));
  ScriptedStep elsewhere{{held, 0}, 0, {}, &other};
  EXPECT_EQ(elsewhere.go(), 0);
  EXPECT_EQ(other.remaining(), milliseconds(90));
  EXPECT_EQ(budget.remaining(), milliseconds(0));
}

// A budget longer than the schedule keeps pausing 250 ms at a time.
TEST(HoldRetry, ALongBudgetOutlastsTheSchedule) {
  HoldBudget budget(milliseconds(3000));
  ScriptedStep run{{held}, 0, {}, &budget};
  EXPECT_EQ(run.go(), held);
  milliseconds slept{0};
  for (auto pause : run.slept) slept += pause;
  EXPECT_EQ(slept, milliseconds(3000));
  EXPECT_EQ(run.slept.size(), holdRetryPauses.size() + 4);  // then 4 x 250 ms
  EXPECT_EQ(run.slept.back(), milliseconds(250));
}

}  // namespace
}  // namespace vh::platform
