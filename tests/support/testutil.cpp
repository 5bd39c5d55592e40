/*
 * Gives tests temporary folders, file helpers, bounded waiting and a guard that ends leftover
 * child processes. The guard notes the children alive when it is made and, when destroyed,
 * compares them with a fresh listing, so it has to exist before the test starts its program. A
 * guard declared after a TempDir is destroyed first, which ends those programs before their folder
 * is removed. File helpers that cannot write report a test failure and let the test go on.
 */
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "core/text.h"
#include "platform/handle.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#endif

namespace vh::test {
namespace {

// A variable that is set but empty counts as unset, since it would put the folders at the root.
std::string tempRoot() {
#ifdef _WIN32
  for (const char* name : {"TEMP", "TMP"}) {
    if (auto v = platform::getEnv(name); v && !v->empty()) return *v;
  }
  return "C:\\windows\\temp";
#else
  if (auto v = platform::getEnv("TMPDIR"); v && !v->empty()) return *v;
  return "/tmp";
#endif
}

char sep() {
#ifdef _WIN32
  return '\\';
#else
  return '/';
#endif
}

// A process whose parent is this one: its id, the program it runs (on Windows the file name,
// on POSIX the first argument as started) and, on POSIX, whether it has ended unreaped.
struct Child {
  std::uint64_t pid;
  std::string program;
  bool ended = false;
};

// Lists direct children only, not their descendants. If the process list cannot be opened the
// result is empty, which the guard cannot tell from having no children.
std::vector<Child> children() {
  std::vector<Child> found;
#ifdef _WIN32
  platform::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId()) {
      found.push_back({entry.th32ProcessID, platform::fromWide(entry.szExeFile)});
    }
  }
#else
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* item = ::readdir(proc)) {
    const std::string pid = item->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    // A process that went away since the folder was listed leaves `stat` empty and is skipped
    // here.
    if (close == std::string::npos) continue;
    std::string state, parent;
    // Starting after the last parenthesis, "42 (a) b) S 7" yields state S and parent 7.
    std::istringstream rest(stat.substr(close + 1));
    if (!(rest >> state >> parent) || parent != self) continue;
    std::string argv0;
    std::ifstream command("/proc/" + pid + "/cmdline");
    // The arguments are separated by zero bytes, so this reads just the first. A zombie's command
    // line is empty, which is why the guard tests `ended` besides the program.
    std::getline(command, argv0, '\0');
    found.push_back({std::stoull(pid), argv0, state == "Z"});
  }
  ::closedir(proc);
#endif
  return found;
}

bool runs(const Child& child, const std::string& program) {
#ifdef _WIN32
  // Without a separator find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
  // name.
  const std::string name = program.substr(program.find_last_of("\\/") + 1);
  return toLowerAscii(child.program) == toLowerAscii(name);
#else
  return child.program == program;
#endif
}

void end(const Child& child) {
#ifdef _WIN32
  platform::Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid)));
  if (!process) return;  // ended on its own meanwhile
  TerminateProcess(process.get(), 1);
  // TerminateProcess returns before the process is gone, so its files may still be in use until
  // this wait ends.
  WaitForSingleObject(process.get(), static_cast<DWORD>(waitBound.count()));
#else
  if (!child.ended) ::kill(static_cast<pid_t>(child.pid), SIGKILL);
  // Reaps the child so that no zombie stays behind; a signal that interrupts the wait repeats it,
  // while another error, such as the child being reaped already, ends the loop.
  while (::waitpid(static_cast<pid_t>(child.pid), nullptr, 0) < 0 && errno == EINTR) {
  }
#endif
}

}  // namespace

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    // Asks once more after the deadline, so a condition that came true during the last sleep still
    // counts. The bound does not interrupt `done` itself.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ChildProcessGuard::ChildProcessGuard(std::string program) : program_(std::move(program)) {
  for (const Child& child : children()) before_.push_back(child.pid);
}

ChildProcessGuard::~ChildProcessGuard() {
  for (const Child& child : children()) {
    // Children that were there before the guard are left alone, even if they run the same program.
    if (std::find(before_.begin(), before_.end(), child.pid) != before_.end()) continue;
    // An ended child is reaped whatever it ran; a live one is killed only if it runs the guarded
    // program.
    if (child.ended || runs(child, program_)) end(child);
  }
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "vhtest";
  // Names of parameterized tests contain slashes, which would otherwise make nested folders.
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The counter keeps folders apart within one process even when two get the same clock value.
  path_ = tempRoot() + sep() + "vh-" + name + "-" + std::to_string(stamp) + "-" + std::to_string(counter++);
  auto made = platform::makeDirs(path_);
  if (!made) ADD_FAILURE() << "cannot make temporary folder: " << made.error().message();
}

TempDir::~TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Keeps the folder of a failed test for inspection. Only failures recorded before this
  // destructor runs count, and outside a test the folder is removed.
  if (info && info->result()->Failed()) {
    std::fprintf(stderr, "kept temporary folder %s\n", path_.c_str());
    return;
  }
  (void)platform::removeTree(path_);
}

std::string TempDir::operator/(std::string_view rel) const {
  std::string p = path_ + sep();
  // Accepts both kinds of slash: "a/b" becomes "a\b" on Windows.
  for (char c : rel) p += (c == '/' || c == '\\') ? sep() : c;
  return p;
}

std::vector<std::uint8_t> noise(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  // The fixed seed makes each run produce the same bytes, and a shorter result is a prefix of a
  // longer one. It must not be zero, because xorshift would then yield only zeros.
  std::uint64_t x = 88172645463325252ull;  // xorshift64
  for (auto& b : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string readText(const std::string& path) {
  auto data = platform::readFile(path);
  // A file that cannot be read gives the same empty string as an empty file; use exists() to tell
  // a missing one apart.
  if (!data) return {};
  return std::string(data->begin(), data->end());
}

void writeText(const std::string& path, std::string_view text) {
  auto done = platform::writeFile(path, bytes(text), 0644);
  if (!done) ADD_FAILURE() << done.error().message();
}

bool exists(const std::string& path) { return platform::stat(path).has_value(); }

void makeReadOnly(const std::string& path) {
#ifdef _WIN32
  const bool done = SetFileAttributesW(platform::toWide(path).c_str(), FILE_ATTRIBUTE_READONLY);
#else
  const bool done = ::chmod(path.c_str(), 0444) == 0;
#endif
  if (!done) ADD_FAILURE() << "cannot make " << path << " read-only";
}

// No value removes the variable, while an empty string is passed on as a value. The change holds
// for the whole process, so a test has to restore it.
void setEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::wstring wideValue = value ? platform::toWide(*value) : std::wstring();
  SetEnvironmentVariableW(platform::toWide(name).c_str(), value ? wideValue.c_str() : nullptr);
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

// Returns nothing when the folder is absent or is a file, leaving the caller to decide what that
// means.
std::optional<std::string> conformanceDir(std::string_view sub) {
  std::string dir = std::string(VH_SHARED_DIR) + "/conformance/" + std::string(sub);
  auto info = platform::stat(dir);
  if (!info || !info->isDirectory) return std::nullopt;
  return dir;
}

}  // namespace vh::test
