#include "payload.h"

// The archive is assembled straight into the read-only data of the image: no resource (the
// program's only resource is its icon) and no copy at start-up. VH_PAYLOAD_FILE is the
// archive's path, given by the build.
#ifdef _WIN32
#define VH_RODATA ".section .rdata,\"dr\"\n"
#else
#define VH_RODATA ".section .rodata\n"
#endif

__asm__(VH_RODATA
        ".balign 16\n"
        ".globl vh_payload_data\n"
        "vh_payload_data:\n"
        ".incbin \"" VH_PAYLOAD_FILE
        "\"\n"
        "vh_payload_end:\n"
        ".balign 8\n"
        ".globl vh_payload_size\n"
        "vh_payload_size:\n"
        ".quad vh_payload_end - vh_payload_data\n"
        ".text\n");

extern "C" const std::uint8_t vh_payload_data[];
extern "C" const std::uint64_t vh_payload_size;

namespace vh::installer {

std::span<const std::uint8_t> payload() { return {vh_payload_data, static_cast<std::size_t>(vh_payload_size)}; }

}  // namespace vh::installer
