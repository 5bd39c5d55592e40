// The POSIX system's words and paths, shared by the platform's POSIX files: strerror's text,
// paths with "/" for "\", and the descriptor owner's close.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/handle.h"
#include "platform/platform.h"
#include "platform/system_call.h"

namespace vh::platform {

// Paths in messages are in the system's own form, as a user would type them here.
Error pathError(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + nativePath(path) + ": " + std::strerror(err));
}

// The native path, or an error: a NUL inside would silently cut the path at the system call.
Result<std::string> sysPath(std::string_view op, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(pathError(op, path, EINVAL));
  return nativePath(path);
}

std::string nativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void FdTraits::close(int fd) { ::close(fd); }

}  // namespace vh::platform
