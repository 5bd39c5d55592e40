// Processes and the environment on Win32: starting a program with only the null device
// inherited, the program's wide arguments, its own path, the current folder and environment
// variables, all through the W functions.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include <memory>
#include <type_traits>
#include <vector>

#include "core/cmdline.h"
#include "platform/platform.h"
#include "platform/platform_steps.h"
#include "platform/system_call.h"

namespace vh::platform {

Result<int> steps::launch(const ProcessStart& start, bool wait) {
  VH_TRY_ASSIGN(program, widePath("start", start.program));
  std::wstring commandLine = toWide(windowsCommandLine(start.program, start.args));
  std::wstring workingDir = toWide(start.workingDir);

  // The null device must be inheritable to serve as the child's standard handles, but the
  // child gets it alone: the list below keeps every other inheritable handle of ours (a
  // caller's redirected output, say) from reaching a game that outlives us, which would leave
  // whoever reads our output waiting for the game to end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul) return fail(pathError("open", "NUL", GetLastError()));
  HANDLE inherited[] = {nul.get()};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBuffer(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
    return fail(pathError("start", start.program, GetLastError()));
  }
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, decltype(&DeleteProcThreadAttributeList)>
      listOwner(list, &DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited), nullptr,
                                 nullptr)) {
    return fail(pathError("start", start.program, GetLastError()));
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (start.hideWindow ? STARTF_USESHOWWINDOW : 0);
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul.get();
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  // The application name is passed so the system does not search for the program again.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, workingDir.empty() ? nullptr : workingDir.c_str(), &si.StartupInfo, &pi)) {
    return fail(pathError("start", start.program, GetLastError()));
  }
  Handle thread(pi.hThread);
  Handle process(pi.hProcess);
  if (!wait) return 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return fail(pathError("wait", start.program, GetLastError()));
  }
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.get(), &exitCode)) return fail(pathError("wait", start.program, GetLastError()));
  return static_cast<int>(exitCode);
}

std::vector<std::string> programArgs(int argc, wchar_t** argv) {
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(fromWide(argv[i]));
  return args;
}

std::string executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A full buffer means the name was cut short.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fromWide(buffer);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string currentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // The size asked for includes the terminator; another thread may change the folder
    // between the two calls, hence the loop.
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return fromWide(buffer);
    }
    buffer.resize(n);
  }
}

std::optional<std::string> getEnv(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || name.size() > 32767) return std::nullopt;
  std::wstring wideName = toWide(name);
  std::wstring value(128, L'\0');
  for (;;) {
    // A variable set to "" also returns 0; only the last error tells it from an unset one.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_SUCCESS) return std::string();
      return std::nullopt;
    }
    if (n < value.size()) {
      value.resize(n);
      return fromWide(value);
    }
    value.resize(n);  // the size asked for, terminator included; it may change before the retry
  }
}

}  // namespace vh::platform
