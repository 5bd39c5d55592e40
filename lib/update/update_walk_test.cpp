// A seeded random walk over what other programs, the disk and the power do to an install
// across several releases: each schedule is a few starts, each start offered some release with
// the server up or down, some events of a hostile world before some of its operations, maybe a
// kill, and then two quiet starts. The same seed gives the same schedules; a failing one prints
// its seed and steps, and VH_WALK_SEED=S VH_WALK_ONLY=N replays it (VH_WALK_TRACE=1 prints each
// counted operation and each start's outcome). VH_WALK_SCHEDULES sets how many run (make fuzz
// runs many more, from a fresh seed).
//
// Operations are counted without the writes of the new files' temporaries, which the
// extraction makes on several threads in an order of their own: the rest of a start's
// operations come in one order, so a schedule's events and kills land where they did.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/support/hostile_install.h"

namespace vh::update {
namespace {

const Version w090{"0.9.0",
                   {{"VANTERHOLME.exe", "old game"},
                    {"VANTERHOLME_Launcher.exe", "old launcher"},
                    {"data/a.dat", "kept a"},
                    {"notes.txt", "old notes"},
                    {"maps", "maps as one file"},
                    {"levels/one.lvl", "one"},
                    {"plugins/old.dll", "old plugin"}}};
const Version w091{"0.9.1",
                   {{"VANTERHOLME.exe", "game 1"},
                    {"VANTERHOLME_Launcher.exe", "launcher 1"},
                    {"data/a.dat", "kept a"},
                    {"maps/m1.map", "first map"},
                    {"levels", "levels as one file"},
                    {"readme.txt", "readme 1"}}};
const Version w092{"0.9.2",
                   {{"VANTERHOLME.exe", "game 2"},
                    {"VANTERHOLME_Launcher.exe", "launcher 1"},
                    {"data/a.dat", "a 2"},
                    {"maps/m1.map", "first map"},
                    {"maps/m2.map", "second map"},
                    {"levels/two.lvl", "two"},
                    {"notes.txt", "notes again"}}};
const Version w093{"0.9.3",
                   {{"VANTERHOLME.exe", "game 3"},
                    {"VANTERHOLME_Launcher.exe", "launcher 3"},
                    {"data/a.dat", "a 2"},
                    {"maps", "maps as one file again"},
                    {"levels/two.lvl", "two"},
                    {"logs/", ""}}};
const Version* const releases[] = {&w091, &w092, &w093};
const Tree walkPlayers = {{"saves/slot1.sav", "the player's save"}, {"plugins/mod.txt", "the player's mod"}};

// The events the walk draws from: those the table asserts in full (update_hostile_test.cpp),
// but a file made at a temporary's name: after a kill, the record names that name, and a
// start cannot tell such a file from the update's own half-written one, which it removes.
constexpr Event walkEvents[] = {Event::quarantine, Event::fileInside,      Event::fileInsideAside, Event::holdPath,
                                Event::holdFile,   Event::recordReadFails, Event::diskFills};

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

// The writes of the new files' temporaries, made on several threads: not counted.
bool counted(std::string_view op, std::string_view path) {
  if (op == "makeDirs") return false;
  return !(path.ends_with(install::updateTempSuffix) && (op == "create" || op == "write" || op == "flush"));
}

class HostileWalk : public HostileInstall {
 public:
  std::size_t keptAroundASave = 0;  // schedules that ended in the one weaker outcome

  void SetUp() override {
    HostileInstall::SetUp();
    versions = {&w090, &w091, &w092, &w093};
  }

  // One schedule; what went wrong, with its steps, or "".
  std::string walk(std::mt19937_64& random) {
    std::string steps;
    auto draw = [&](std::uint64_t below) { return static_cast<std::size_t>(random() % below); };
    makeInstall(w090, walkPlayers);
    const Version* offered = releases[draw(3)];
    offerVersion(nullptr, *offered);
    const std::size_t starts = 1 + draw(5);
    bool afterKill = false;
    for (std::size_t s = 0; s < starts; ++s) {
      if (draw(3) == 0) {
        offered = releases[draw(3)];
        // Now and then a cumulative archive made against 0.9.0, which another base refuses.
        if (draw(4) == 0) {
          offerVersion(&w090, *offered);
        } else {
          offerVersion(nullptr, *offered);
        }
      }
      const bool up = draw(5) != 0;
      std::map<std::size_t, Event> events;
      for (std::size_t e = draw(4); e > 0; --e) events[draw(160)] = walkEvents[draw(std::size(walkEvents))];
      const std::size_t kill = draw(3) == 0 ? draw(160) : SIZE_MAX;
      steps += "  start " + std::to_string(s + 1) + ": offer " + offered->number + (up ? "" : ", server down");
      for (const auto& [at, event] : events)
        steps += ", " + std::string(nameOf(event)) + " before " + std::to_string(at);
      if (kill != SIZE_MAX) steps += ", killed at " + std::to_string(kill);
      steps += "\n";
      std::size_t count = 0;
      bool held = false;
      world->before = [&](std::string_view op, std::string_view path) {
        if (!counted(op, path)) return;
        if (std::getenv("VH_WALK_TRACE"))
          std::printf("  %zu %s %s\n", count, std::string(op).c_str(), std::string(path).c_str());
        if (auto event = events.find(count); event != events.end() && act(event->second, path)) {
          held = held || event->second == Event::holdPath || event->second == Event::holdFile;
        }
        if (count == kill) world->allowed = world->journal.size();
        ++count;
      };
      auto outcome = start(up);
      if (std::getenv("VH_WALK_TRACE"))
        std::printf("start -> %s\n", outcome ? "ok" : outcome.error().message().c_str());
      world->before = nullptr;
      world->allowed.reset();
      world->held.clear();
      world->diskFull = false;
      // A start that could not read the record changed nothing: what a kill left stands (a
      // launcher between its two renames included) until a start reads it.
      const bool unread = !outcome && outcome.error().message().find("could not be read") != std::string::npos;
      afterKill = kill != SIZE_MAX || (afterKill && unread);
      std::string wrong = lostOrBroken(afterKill);
      if (wrong.empty() && kill == SIZE_MAX) {
        // A record kept with its refusal line (one that could not be read, or neither completed
        // nor undone) is the next start's to resolve.
        const bool record = disk->stat(recordPath(root)).has_value();
        if (!(record && !outcome && refusesOverRecord(outcome.error().message()))) {
          wrong = wholeAtOneOf(versions, record || held);
        }
      }
      if (!wrong.empty()) {
        return steps + "after start " + std::to_string(s + 1) + " (" +
               (outcome ? std::string("ok") : outcome.error().message()) + "):\n" + wrong + describe();
      }
    }
    steps += "  then a start with the server down, and one with it up\n";
    // Quiet: a read failure an event armed and no read met yet is over, as holds are.
    world->readFailsOnce.clear();
    auto quiet = start(false);
    if (std::getenv("VH_WALK_TRACE")) {
      std::printf("quiet start -> %s\n%s", quiet ? "ok" : quiet.error().message().c_str(), describe().c_str());
    }
    auto last = start(true);
    std::string wrong = lostOrBroken() + wholeAtOneOf(versions, false);
    // The one outcome no order of renames can win (update_hostile_test.cpp says why): a save
    // the game made in a folder the update made in a file's place, before the update could be
    // completed. The record stays and the start says so; once the player moves the save away,
    // one start makes the install whole.
    if (const auto saves = inAFilesPlace();
        !wrong.empty() && !last && refusesOverRecord(last.error().message()) && !saves.empty()) {
      for (const auto& save : saves) {
        if (!disk->remove(full(save))) return steps + "the player cannot move " + save + " away\n";
        playerFiles.erase(save);
      }
      auto resolved = start(true);
      wrong = lostOrBroken() + wholeAtOneOf(versions, false);
      if (wrong.empty()) {
        ++keptAroundASave;
        return {};
      }
      wrong = "once the player moved " + saves.front() + " away (" +
              (resolved ? std::string("ok") : resolved.error().message()) + "):\n" + wrong;
    }
    if (!wrong.empty()) {
      return steps + "after the last start (" + (last ? std::string("ok") : last.error().message()) + "):\n" + wrong +
             describe();
    }
    return {};
  }
};

TEST_F(HostileWalk, RandomSchedulesOfEventsAndKillsLeaveOneWholeVersion) {
#ifdef _WIN32
  constexpr std::uint64_t defaultSchedules = 600;  // every start costs more under Wine
#else
  constexpr std::uint64_t defaultSchedules = 2000;
#endif
  const std::uint64_t seed = fromEnvironment("VH_WALK_SEED", 27);
  const std::uint64_t schedules = fromEnvironment("VH_WALK_SCHEDULES", defaultSchedules);
  const std::uint64_t only = fromEnvironment("VH_WALK_ONLY", UINT64_MAX);
  const auto began = std::chrono::steady_clock::now();
  std::size_t failed = 0, ran = 0;
  for (std::uint64_t n = only == UINT64_MAX ? 0 : only; n < (only == UINT64_MAX ? schedules : only + 1); ++n) {
    std::mt19937_64 random(seed * 1000003 + n);
    ++ran;
    if (std::string wrong = walk(random); !wrong.empty()) {
      ++failed;
      ADD_FAILURE() << "seed " << seed << ", schedule " << n << " (replay: VH_WALK_SEED=" << seed
                    << " VH_WALK_ONLY=" << n << "):\n"
                    << wrong;
      if (failed >= 5) break;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("seed %llu: %zu schedules, %zu failed, %zu kept around a save, %.1f s\n",
              static_cast<unsigned long long>(seed), ran, failed, keptAroundASave, seconds);
}

}  // namespace
}  // namespace vh::update
