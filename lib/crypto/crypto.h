#pragma once
// SHA-256 and Ed25519 (RFC 8032, plain variant) through libgcrypt, and one SHA-256 without it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"

namespace vh::crypto {

using Digest = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using SecretKey = std::array<std::uint8_t, 32>;  // the RFC 8032 seed
using Signature = std::array<std::uint8_t, 64>;

// Streaming SHA-256. Move-only. Should libgcrypt be unusable (older than the headers we
// were built with), every digest comes out as 32 zero bytes, which matches no real data, so
// a digest check fails closed.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> data);
  // The digest of everything given since construction or the previous finish(); the object
  // then starts over, empty. A moved-from object yields zeros.
  Digest finish();

 private:
  void* handle_ = nullptr;  // gcry_md_hd_t
};

Digest sha256(std::span<const std::uint8_t> data);

// True when `signature` is a valid RFC 8032 Ed25519 signature of `message` under `key`.
// A signature whose S is not below the group order is rejected (RFC 8032 5.1.7), which
// libgcrypt alone does not do, and so is a key that is not the canonical encoding of a curve
// point. Messages of any length.
bool ed25519Verify(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature);

// True when `key` is the canonical encoding of a point on the curve (RFC 8032 5.1.3:
// y below p, x recoverable, no sign bit on x = 0). Points of small order count as points.
bool ed25519PublicKeyValid(const PublicKey& key);

struct KeyPair {
  SecretKey secret;
  PublicKey publicKey;
};
// For the publisher's tool and the tests only; the launcher never signs.
Result<KeyPair> ed25519Generate();
Result<PublicKey> ed25519PublicFromSecret(const SecretKey& secret);
Result<Signature> ed25519Sign(const SecretKey& secret, std::span<const std::uint8_t> message);

}  // namespace vh::crypto
