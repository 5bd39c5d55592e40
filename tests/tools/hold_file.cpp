// Plays the virus scanner or indexer that opens a fresh file for a moment: opens a file for
// reading with read sharing only (no delete or write sharing, so it can be neither renamed
// over, renamed away, deleted nor truncated meanwhile), holds it, then lets go.
//
//   hold_file FILE SECONDS [START] [delete|exclusive]
//
// A FILE that is not there yet, or that its writer still has open, is waited for (bounded),
// so a file the program under test is about to write can be held as soon as it is closed.
// Prints "holding" once the file is open. The hold lasts SECONDS (a decimal) counted from
// when the file START exists, or from the start without it; then the program closes the file,
// prints "released" and, with START, whether START was still there when the hold ended
// ("released, start present" or "released, start gone"), and ends with status 0 (1 when FILE
// cannot be opened). A test gives as START a file that the program under test removes right
// after the step that meets the hold: still there means the step was waiting for the hold.
// With "delete", the holder removes FILE through its own handle when the hold ends, as a
// scanner that quarantines a fresh file does: whoever waited for it finds it gone. With
// "exclusive" it shares nothing, so that not even a reader can open the file meanwhile.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) {
    std::fprintf(stderr, "usage: hold_file FILE SECONDS [START]\n");
    return 2;
  }
  const bool removes = argc > 4 && std::wcscmp(argv[4], L"delete") == 0;
  const bool exclusive = argc > 4 && std::wcscmp(argv[4], L"exclusive") == 0;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 120 * 1000; ++i) {
    file = CreateFileW(argv[1], GENERIC_READ | (removes ? DELETE : 0), exclusive ? 0 : FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    const DWORD code = GetLastError();
    if (file != INVALID_HANDLE_VALUE || (code != ERROR_FILE_NOT_FOUND && code != ERROR_SHARING_VIOLATION)) break;
    Sleep(1);
  }
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open the file: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  // Waiting for START is bounded, so that a test that goes wrong never leaves a hold behind.
  if (argc > 3) {
    for (int i = 0; i < 120 * 200 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(5);
  }
  Sleep(static_cast<DWORD>(std::wcstod(argv[2], nullptr) * 1000));
  const bool startPresent = argc > 3 && GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES;
  if (removes) {
    FILE_DISPOSITION_INFO gone{TRUE};
    if (!SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone)) {
      std::fprintf(stderr, "hold_file: cannot delete the file: error %lu\n", GetLastError());
    }
  }
  CloseHandle(file);
  std::printf(argc > 3 ? (startPresent ? "released, start present\n" : "released, start gone\n") : "released\n");
  std::fflush(stdout);
  return 0;
}
