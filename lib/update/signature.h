#pragma once
// The detached signature over the update manifest.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"

namespace vh::update {

// Checks an Ed25519 (RFC 8032, plain) signature over `message`, byte for byte as received.
// Both texts are hexadecimal (either case) with surrounding Unicode white space ignored; the
// key must decode to 32 bytes and the signature to 64. The key is examined first, so a bad key
// is reported as such even when the signature is malformed too. Errors: "invalid public key",
// "invalid signature format", "ed25519 signature verification failed".
Status verifyEd25519Signature(std::string_view keyText, std::span<const std::uint8_t> message,
                              std::string_view signatureText);

}  // namespace vh::update
