#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/strings.h"
#include "crypto/crypto.h"
#include "crypto/gcrypt_init.h"

namespace vh::crypto {
namespace {

struct SexpRelease {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpRelease>;

struct CtxRelease {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using EcContext = std::unique_ptr<gcry_context, CtxRelease>;

struct MpiRelease {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiRelease>;

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian as S
// is encoded.
constexpr std::uint8_t kOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
};

// RFC 8032 5.1.7 asks for 0 <= S < L. libgcrypt 1.10 reduces S modulo L instead, so S + L
// would verify too and signatures would be malleable.
bool scalarBelowOrder(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;  // equal to L
}

// libgcrypt's "%b" takes an int length; a byte that stays valid stands in for an empty span.
const void* bytesOf(std::span<const std::uint8_t> data) {
  static const std::uint8_t none = 0;
  return data.empty() ? &none : data.data();
}

Result<Sexp> build(const char* what, const char* format, int length, const void* data) {
  gcry_sexp_t s = nullptr;
  if (gcry_error_t err = gcry_sexp_build(&s, nullptr, format, length, data)) {
    return fail(strprintf("cannot build the Ed25519 %s: %s", what, gcry_strerror(err)));
  }
  return Sexp(s);
}

Result<Sexp> messageSexp(std::span<const std::uint8_t> message) {
  if (message.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(strprintf("message of %zu bytes is too long to sign", message.size()));
  }
  return build("message", "(data (flags eddsa) (hash-algo sha512) (value %b))",
               static_cast<int>(message.size()), bytesOf(message));
}

Result<Sexp> secretKeySexp(const SecretKey& secret) {
  return build("secret key", "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
               static_cast<int>(secret.size()), secret.data());
}

// Copies the 32-byte value of `token` (the signature's "r" or "s") inside `sexp`.
Result<std::array<std::uint8_t, 32>> take32(gcry_sexp_t sexp, const char* token) {
  Sexp found(gcry_sexp_find_token(sexp, token, 0));
  if (!found) return fail(strprintf("libgcrypt's answer has no \"%s\"", token));
  std::size_t length = 0;
  const char* data = gcry_sexp_nth_data(found.get(), 1, &length);
  if (data == nullptr || length != 32) {
    return fail(strprintf("libgcrypt's \"%s\" has %zu bytes, not 32", token, length));
  }
  std::array<std::uint8_t, 32> out;
  std::memcpy(out.data(), data, out.size());
  return out;
}

}  // namespace

bool ed25519Verify(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature) {
  if (!scalarBelowOrder(signature.data() + 32)) return false;
  if (!detail::gcryptReady()) return false;
  auto data = messageSexp(message);
  auto pub = build("public key", "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                   static_cast<int>(key.size()), key.data());
  gcry_sexp_t sig = nullptr;
  if (!data || !pub ||
      gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  Sexp sigOwner(sig);
  // Any refusal counts as "not valid": a key that is no curve point, an R that does not
  // decode, a mismatch.
  return gcry_pk_verify(sig, data->get(), pub->get()) == 0;
}

Result<PublicKey> ed25519PublicFromSecret(const SecretKey& secret) {
  if (!detail::gcryptReady()) return fail("libgcrypt is older than the version this program needs");
  auto key = secretKeySexp(secret);
  if (!key) return fail(key.error());
  gcry_ctx_t raw = nullptr;
  if (gcry_error_t err = gcry_mpi_ec_new(&raw, key->get(), nullptr)) {
    return fail(strprintf("cannot load the Ed25519 secret key: %s", gcry_strerror(err)));
  }
  EcContext ctx(raw);
  // "q@eddsa" makes libgcrypt derive the point from d and give it in the RFC 8032 encoding.
  Mpi q(gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1));
  if (!q) return fail("libgcrypt derived no Ed25519 public key");
  unsigned int bits = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(gcry_mpi_get_opaque(q.get(), &bits));
  std::size_t length = (bits + 7) / 8;
  // libgcrypt may mark a compressed point with a leading 0x40 byte (its SEC1-like prefix).
  if (bytes != nullptr && length == 33 && bytes[0] == 0x40) {
    ++bytes;
    --length;
  }
  if (bytes == nullptr || length != 32) {
    return fail(strprintf("libgcrypt's Ed25519 public key has %zu bytes, not 32", length));
  }
  PublicKey out;
  std::memcpy(out.data(), bytes, out.size());
  return out;
}

Result<KeyPair> ed25519Generate() {
  if (!detail::gcryptReady()) return fail("libgcrypt is older than the version this program needs");
  // The RFC 8032 secret is 32 random bytes; this is what gcry_pk_genkey does inside, and
  // deriving the public half ourselves keeps one code path for fresh and loaded keys.
  KeyPair pair{};
  gcry_randomize(pair.secret.data(), pair.secret.size(), GCRY_VERY_STRONG_RANDOM);
  auto pub = ed25519PublicFromSecret(pair.secret);
  if (!pub) return fail(Error::wrap("cannot make an Ed25519 key pair: ", pub.error()));
  pair.publicKey = *pub;
  return pair;
}

Result<Signature> ed25519Sign(const SecretKey& secret, std::span<const std::uint8_t> message) {
  if (!detail::gcryptReady()) return fail("libgcrypt is older than the version this program needs");
  auto key = secretKeySexp(secret);
  if (!key) return fail(key.error());
  auto data = messageSexp(message);
  if (!data) return fail(data.error());
  gcry_sexp_t raw = nullptr;
  if (gcry_error_t err = gcry_pk_sign(&raw, data->get(), key->get())) {
    return fail(strprintf("Ed25519 signing failed: %s", gcry_strerror(err)));
  }
  Sexp sig(raw);
  auto r = take32(sig.get(), "r");
  if (!r) return fail(r.error());
  auto s = take32(sig.get(), "s");
  if (!s) return fail(s.error());
  Signature out;
  std::copy(r->begin(), r->end(), out.begin());
  std::copy(s->begin(), s->end(), out.begin() + 32);
  return out;
}

}  // namespace vh::crypto
