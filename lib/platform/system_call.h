#pragma once
// What the platform's own files share at the system's calls: a path in the form the call
// takes, and a failure in the system's words with the operation and the path
// (system_call_win32.cpp / system_call_posix.cpp). Internal to the platform layer.

#include <string>
#include <string_view>

#include "core/error.h"

namespace vh::platform {

#ifdef _WIN32
// FormatMessageW's text for the error `code` (a DWORD), without the line end it adds.
std::string systemText(unsigned long code);
// "OP PATH: TEXT", the system's text for `code`.
Error pathError(std::string_view op, std::string_view path, unsigned long code);
// The path for the W functions, or an error: a NUL inside would silently cut it short. A long
// absolute path takes the \\?\ form, which lifts the MAX_PATH limit.
Result<std::wstring> widePath(std::string_view op, std::string_view path);
#else
// "OP PATH: TEXT", strerror's text for `err`, the path in the system's own form.
Error pathError(std::string_view op, std::string_view path, int err);
// The native path, or an error: a NUL inside would silently cut the path at the system call.
Result<std::string> sysPath(std::string_view op, std::string_view path);
#endif

}  // namespace vh::platform
