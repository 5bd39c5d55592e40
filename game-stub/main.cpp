// A stand-in for the game: it does nothing but note that it ran, so tests and the demo can
// see which folder it was started in and with which arguments. The note goes to the file
// named by VANTERHOLME_GAME_RECORD (one UTF-8 line per start: working folder, then each
// argument, separated by tabs); without that variable it does nothing at all.
//
// VANTERHOLME_GAME_HOLD, beside the record, names a file whose appearance the game waits for
// after writing its line (at most 120 s), so a test can keep the game running as a player
// would: its files stay in use and a second start finds it there.

#include <windows.h>

#include <string>

namespace {

std::string toUtf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Bounded, so a test that forgets to let go never leaves the game behind for long.
void holdUntil(const wchar_t* release) {
  for (int i = 0; i < 120 * 20 && GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t record[32768];
  if (GetEnvironmentVariableW(L"VANTERHOLME_GAME_RECORD", record, 32768) == 0) return 0;
  wchar_t cwd[32768];
  DWORD n = GetCurrentDirectoryW(32768, cwd);
  std::string line = n ? toUtf8(cwd) : std::string();
  for (int i = 1; i < argc; ++i) line += "\t" + toUtf8(argv[i]);
  line += "\n";
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  wchar_t release[32768];
  if (GetEnvironmentVariableW(L"VANTERHOLME_GAME_HOLD", release, 32768) != 0) holdUntil(release);
  return 0;
}
