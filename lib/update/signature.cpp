/*
 * Decodes the key and the signature from hex, then checks the signature over the message, stopping
 * at the first step that fails so that each failure has its own error.
 */
#include "update/signature.h"

#include "core/text.h"
#include "crypto/crypto.h"

namespace vh::update {

Status verifyEd25519Signature(std::string_view keyText, std::span<const std::uint8_t> message,
                              std::string_view signatureText) {
  auto key = decodeHexArray<32>(keyText);
  if (!key) return fail("invalid public key");
  auto signature = decodeHexArray<64>(signatureText);
  if (!signature) return fail("invalid signature format");
  if (!crypto::ed25519Verify(*key, message, *signature)) return fail("ed25519 signature verification failed");
  return {};
}

}  // namespace vh::update
