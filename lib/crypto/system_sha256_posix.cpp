#include "crypto/system_sha256.h"

namespace vh::crypto {

// Here the system's provider is libgcrypt itself.
SystemSha256::SystemSha256() : state_(new Sha256) {}

SystemSha256::~SystemSha256() { delete static_cast<Sha256*>(state_); }

void SystemSha256::update(std::span<const std::uint8_t> data) {
  if (!failed_) static_cast<Sha256*>(state_)->update(data);
}

Digest SystemSha256::finish() {
  if (failed_) return Digest{};
  failed_ = true;  // spent, as on Windows
  return static_cast<Sha256*>(state_)->finish();
}

}  // namespace vh::crypto
