#pragma once
// SHA-256 for a program whose static imports must stay KERNEL32.dll and msvcrt.dll (the
// installer: anything else is bound by name from the system folder, so that a DLL planted
// beside it is never loaded). On Windows it is the system's own provider (CNG's bcrypt.dll,
// bound at first use), which libgcrypt's start-up (its random gatherer imports ADVAPI32,
// USER32 and WS2_32) would not allow; elsewhere it is Sha256. Same contract as Sha256:
// should the provider be unusable, every digest is 32 zero bytes, which matches no real data.

#include <span>

#include "crypto/crypto.h"

namespace vh::crypto {

class SystemSha256 {
 public:
  SystemSha256();
  ~SystemSha256();
  SystemSha256(const SystemSha256&) = delete;
  SystemSha256& operator=(const SystemSha256&) = delete;

  void update(std::span<const std::uint8_t> data);
  // The digest of everything given since construction; the object is spent afterwards.
  Digest finish();

 private:
  void* state_ = nullptr;
  bool failed_ = false;
};

}  // namespace vh::crypto
