// Owns a console of its own, runs a program attached to it, and reports what a person would
// have seen there, for the end-to-end tests of console output:
//
//   console_host [-codepage CP] [-columns N] [-poll MS] -- PROGRAM [ARG...]
//
// It gives up the console it may have been started with, makes a new one (under Wine that
// needs a display: the console is a window), sets its code pages to CP (default 936, the
// Simplified Chinese one), optionally narrows it to N columns, and starts PROGRAM with the
// console as standard input, output and error (inherited handles, no new console). While the
// program runs it reads the cursor's row every MS ms (default 10). It answers on the standard
// output it was started with, in UTF-8, one item per line:
//
//   console CP COLUMNS     the console's output code page and width after set-up
//   seen TEXT              the cursor's row, each time it changed while the program ran
//   exit CODE              the program's exit code
//   row TEXT               every row of the screen buffer from the top to the cursor's row,
//                          as the buffer holds it (width COLUMNS, blanks included)
//
// TEXT is what ReadConsoleOutputCharacterW gives, trailing blanks removed for "seen". Exit
// status 0 when the program ran, 3 when the console or the program could not be set up.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/text.h"

namespace {

HANDLE answers = INVALID_HANDLE_VALUE;

std::string utf8(std::wstring_view text) {
  return vh::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring wide(std::string_view text) {
  std::u16string out = vh::utf8ToUtf16(text);
  return std::wstring(out.begin(), out.end());
}

void answer(const std::string& line) {
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(answers, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int failed(const std::string& what) {
  answer("error " + what + ": Windows error " + std::to_string(GetLastError()));
  return 3;
}

std::wstring readRow(HANDLE console, SHORT row, SHORT width) {
  std::wstring text(static_cast<std::size_t>(width), L' ');
  DWORD got = 0;
  if (!ReadConsoleOutputCharacterW(console, text.data(), static_cast<DWORD>(width), COORD{0, row}, &got)) return {};
  text.resize(got);
  return text;
}

std::wstring trimmed(std::wstring text) {
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  answers = GetStdHandle(STD_OUTPUT_HANDLE);
  UINT codePage = 936;
  int columns = 0;
  DWORD poll = 10;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return failed("usage");
    if (arg == L"-codepage")
      codePage = static_cast<UINT>(std::wcstoul(argv[++i], nullptr, 10));
    else if (arg == L"-columns")
      columns = static_cast<int>(std::wcstol(argv[++i], nullptr, 10));
    else if (arg == L"-poll")
      poll = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
    else
      return failed("usage");
  }
  if (i >= argc) return failed("usage: no program");

  // A process that Wine starts from a Linux shell without a terminal is attached to a console
  // that has no window and no screen buffer (AllocConsole says ERROR_ACCESS_DENIED); it is
  // left, and a real one made.
  FreeConsole();
  if (!AllocConsole()) return failed("AllocConsole");
  if (!SetConsoleOutputCP(codePage) || !SetConsoleCP(codePage)) return failed("SetConsoleOutputCP");

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  HANDLE keyboard = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE || keyboard == INVALID_HANDLE_VALUE) return failed("CreateFile CONOUT$");

  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info)) return failed("GetConsoleScreenBufferInfo");
  if (columns > 0) {
    // The window first: a buffer may not be narrower than its window.
    SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1),
                      static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top)};
    if (columns < info.dwSize.X && !SetConsoleWindowInfo(screen, TRUE, &window)) return failed("SetConsoleWindowInfo");
    if (!SetConsoleScreenBufferSize(screen, COORD{static_cast<SHORT>(columns), info.dwSize.Y})) {
      return failed("SetConsoleScreenBufferSize");
    }
    if (columns > info.dwSize.X && !SetConsoleWindowInfo(screen, TRUE, &window)) return failed("SetConsoleWindowInfo");
    if (!GetConsoleScreenBufferInfo(screen, &info)) return failed("GetConsoleScreenBufferInfo");
  }
  const SHORT width = info.dwSize.X;
  answer("console " + std::to_string(GetConsoleOutputCP()) + " " + std::to_string(width));

  std::vector<std::string> args;
  for (int k = i + 1; k < argc; ++k) args.push_back(utf8(argv[k]));
  std::wstring commandLine = wide(vh::windowsCommandLine(utf8(argv[i]), args));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = keyboard;
  start.hStdOutput = screen;
  start.hStdError = screen;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child)) {
    return failed("CreateProcess");
  }
  CloseHandle(child.hThread);

  std::wstring last;
  auto look = [&] {
    CONSOLE_SCREEN_BUFFER_INFO now{};
    if (!GetConsoleScreenBufferInfo(screen, &now)) return;
    std::wstring row = trimmed(readRow(screen, now.dwCursorPosition.Y, width));
    if (row != last && !row.empty()) answer("seen " + utf8(row));
    last = row;
  };
  while (WaitForSingleObject(child.hProcess, poll) == WAIT_TIMEOUT) look();
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  answer("exit " + std::to_string(code));

  if (!GetConsoleScreenBufferInfo(screen, &info)) return failed("GetConsoleScreenBufferInfo");
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) answer("row " + utf8(readRow(screen, row, width)));
  return 0;
}
