#pragma once
// Test helpers shared by every test binary: a temporary folder per test (kept when the test
// fails, so the evidence survives), whole-file helpers, where the conformance data lies, the
// one bounded wait for what another process does, and the end of every process a test started.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh::test {

class TempDir {
 public:
  TempDir();   // a new, empty folder under the system's temporary folder
  ~TempDir();  // removed unless the current test has failed
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder (UTF-8, the platform's own separators), or that folder joined with `rel`.
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const;

 private:
  std::string path_;
};

std::vector<std::uint8_t> bytes(std::string_view text);
// `n` bytes that deflate cannot shrink, the same on every run.
std::vector<std::uint8_t> noise(std::size_t n);
std::string readText(const std::string& path);  // "" when unreadable
void writeText(const std::string& path, std::string_view text);
bool exists(const std::string& path);
// Sets the read-only attribute (on Linux: removes every write permission).
void makeReadOnly(const std::string& path);

// Sets (or, with nullopt, removes) a variable of this process's environment.
void setEnv(const std::string& name, const std::optional<std::string>& value);

// The conformance folder `sub` below the shared data (e.g. "ed25519"), or nullopt when the
// shared data is not present on this machine (the caller then skips, saying so).
std::optional<std::string> conformanceDir(std::string_view sub);

// What another process does after our own call has returned (a server's log line, a file a
// child writes) is waited for here, never read at once: true as soon as `done` holds, looking
// every 20 ms, false once `bound` has passed without it. A passing run waits only as long as
// the other process takes; the bound is generous so that a loaded machine never makes a
// correct program fail, and only a wrong one pays it in full.
inline constexpr std::chrono::milliseconds waitBound{30'000};
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = waitBound);

// Ends the processes running `program` (a path, as handed to platform::startProcess, which
// never learns how its child ends) that this process started while the guard lived: killed
// and waited for when the guard goes, also when the test failed or returned early. Only that
// program's: under Wine a process also parents the helpers Wine starts on its behalf (the
// desktop, a console host), which other programs of the prefix go on using. Children that
// were there when the guard was made are left alone; one that ended is reaped (POSIX).
class ChildProcessGuard {
 public:
  explicit ChildProcessGuard(std::string program);
  ~ChildProcessGuard();
  ChildProcessGuard(const ChildProcessGuard&) = delete;
  ChildProcessGuard& operator=(const ChildProcessGuard&) = delete;

 private:
  std::string program_;
  std::vector<std::uint64_t> before_;  // the children of this process when the guard was made
};

}  // namespace vh::test
