#include "crypto/gcrypt_init.h"

#include <gcrypt.h>

#include <mutex>

namespace vh::crypto::detail {

bool gcryptReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    // gcry_check_version must come first: it also sets up the library's internals.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return;
    // Something else in the process may have finished the set-up already; the
    // secure-memory choice is then theirs to make.
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
      // We only verify public signatures and hash public data in the programs; the
      // publisher's signing key lives on the publisher's own machine. Secure memory would
      // need locked pages (and privileges) for no gain here.
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    ready = true;
  });
  return ready;
}

}  // namespace vh::crypto::detail
