#pragma once
// Test helpers shared by every test binary: a temporary folder per test (kept when the test
// fails, so the evidence survives), whole-file helpers, and where the conformance data lies.

#include <cstddef>
#include <cstdint>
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

}  // namespace vh::test
