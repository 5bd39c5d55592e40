/*
 * Checks an Ed25519 signature over a message, with key and signature given as hexadecimal text.
 */
#include "signature.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/text.h"
#include "crypto/crypto.h"

namespace vh::launcher {
namespace {

// The hexadecimal text, trimmed, as exactly N bytes; nullopt for anything else.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decodeFixed(std::string_view text) {
  auto bytes = decodeHex(trimSpace(text));
  // The size must match before the copy, since the array has room for exactly N bytes; a 32-byte
  // key is 64 hex digits.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

Status verifyEd25519Signature(std::string_view keyText, std::span<const std::uint8_t> message,
                              std::string_view signatureText) {
  // The key is decoded first, so when both texts are malformed the error names the key.
  auto key = decodeFixed<32>(keyText);
  if (!key) return fail("invalid public key");
  auto signature = decodeFixed<64>(signatureText);
  if (!signature) return fail("invalid signature format");
  if (!crypto::ed25519Verify(*key, message, *signature)) return fail("ed25519 signature verification failed");
  return {};
}

}  // namespace vh::launcher
