// The system's random generator on Linux.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace vh::platform {

Status systemRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("the system's random generator failed: ") + std::strerror(errno));
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vh::platform
