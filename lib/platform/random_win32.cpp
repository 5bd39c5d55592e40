// The system's random generator on Windows, in a file of its own: only a program that draws
// from it imports bcrypt.dll (the installer must import nothing beyond KERNEL32 and msvcrt).
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace vh::platform {

Status systemRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 20));
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return fail("the system's random generator failed (status " + std::to_string(status) + ")");
    out = out.subspan(n);
  }
  return {};
}

}  // namespace vh::platform
