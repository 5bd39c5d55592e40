/*
 * Computes SHA-256 with libgcrypt, either piece by piece or over one buffer. The streaming object
 * owns a digest handle that update feeds and finish reads and then resets, so one object can hash
 * several messages in turn. If libgcrypt cannot be set up, no handle is opened: update does
 * nothing and both routes return an all-zero digest.
 */
#include <gcrypt.h>

#include <cstring>
#include <utility>

#include "crypto/crypto.h"
#include "crypto/gcrypt_init.h"

namespace vh::crypto {
namespace {

gcry_md_hd_t md(void* handle) { return static_cast<gcry_md_hd_t>(handle); }

}  // namespace

Sha256::Sha256() {
  if (!detail::gcryptReady()) return;
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA256, 0) == 0) handle_ = h;
}

Sha256::~Sha256() {
  if (handle_ != nullptr) gcry_md_close(md(handle_));
}

// Nulling the source leaves a single owner, so the handle is closed once.
Sha256::Sha256(Sha256&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) gcry_md_close(md(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> data) {
  if (handle_ == nullptr || data.empty()) return;
  gcry_md_write(md(handle_), data.data(), data.size());
}

Digest Sha256::finish() {
  Digest out{};
  if (handle_ == nullptr) return out;
  const unsigned char* value = gcry_md_read(md(handle_), GCRY_MD_SHA256);
  if (value != nullptr) std::memcpy(out.data(), value, out.size());
  // libgcrypt refuses writes after the final block; starting over keeps the object usable.
  gcry_md_reset(md(handle_));
  return out;
}

Digest sha256(std::span<const std::uint8_t> data) {
  Digest out{};
  if (!detail::gcryptReady()) return out;
  static const std::uint8_t none = 0;
  // An empty span may hold a null pointer, so a real address goes in with length 0.
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.empty() ? &none : data.data(), data.size());
  return out;
}

}  // namespace vh::crypto
