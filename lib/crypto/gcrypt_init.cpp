#include "crypto/gcrypt_init.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vh::crypto::detail {
namespace {

// Decoding an Ed25519 point makes libgcrypt build a few constants on first use, in plain
// statics without a lock. Doing it once here, under the once-flag, means threads that
// verify later only ever read them. This key (RFC 8032 TEST 1) takes the square-root branch
// that needs the most of them.
void warmUpPointDecoding() {
  static const unsigned char key[32] = {
      0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
      0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a,
  };
  gcry_sexp_t sexp = nullptr;
  if (gcry_sexp_build(&sexp, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(sizeof key), key) != 0) {
    return;
  }
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, sexp, nullptr) == 0) gcry_ctx_release(ctx);
  gcry_sexp_release(sexp);
}

// libgcrypt's notes (on Windows its entropy gatherer asks for "diskperf -y" when the disk
// counters are off, as under Wine) would land in the programs' output; warnings and worse
// still reach stderr.
void logHandler(void*, int level, const char* format, va_list args) {
  if (level >= GCRY_LOG_WARN && level <= GCRY_LOG_BUG) std::vfprintf(stderr, format, args);
}

}  // namespace

bool gcryptReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    // gcry_check_version must come first: it also sets up the library's internals.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return;
    // Something else in the process may have finished the set-up already; the
    // secure-memory choice is then theirs to make.
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
      // The programs verify public signatures and hash public data; the publisher's signing
      // key lives on the publisher's own machine. Secure memory would need locked pages
      // (and privileges) for no gain here.
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_set_log_handler(logHandler, nullptr);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    warmUpPointDecoding();
    ready = true;
  });
  return ready;
}

}  // namespace vh::crypto::detail
