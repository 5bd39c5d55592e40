#pragma once
#include <cstdint>
#include <span>

namespace vh::installer {

// The ZIP archive that the build placed in the program image, unchanged. Read-only for the
// life of the process, so any thread may read it.
std::span<const std::uint8_t> payload();

}  // namespace vh::installer
