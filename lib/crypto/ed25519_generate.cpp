// Key generation, for our tools and tests, in a file of its own: a program that only verifies
// (the installer) links none of it, nor the system generator it draws from.
#include "crypto/crypto.h"
#include "platform/platform.h"

namespace vh::crypto {

Result<KeyPair> ed25519Generate() {
  KeyPair pair{};
  // The system's generator, not libgcrypt's pool: on Windows the pool's first fill walks every
  // handle of every process of the machine, and under Wine that walk, while another program
  // of the prefix starts or ends, brings down the prefix's server with all its programs.
  if (auto drawn = platform::systemRandom(pair.secret); !drawn) {
    return fail(Error::wrap("cannot make an Ed25519 key pair: ", drawn.error()));
  }
  auto pub = ed25519PublicFromSecret(pair.secret);
  if (!pub) return fail(Error::wrap("cannot make an Ed25519 key pair: ", pub.error()));
  pair.publicKey = *pub;
  return pair;
}

}  // namespace vh::crypto
