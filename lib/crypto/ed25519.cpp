// Ed25519 (RFC 8032, plain variant) put together from libgcrypt's SHA-512 and its Edwards
// curve arithmetic.
//
// Why not gcry_pk_sign/gcry_pk_verify: they take the message inside an s-expression, whose
// atoms hold at most 65,535 bytes. libgcrypt 1.10 does not check that bound; longer
// messages fail or corrupt memory, and a manifest may be far longer. Hashing here takes
// any length. The tests hold the result to RFC 8032 and Wycheproof's vectors and to
// gcry_pk_sign/gcry_pk_verify on messages they can take.
//
// Two more faults of libgcrypt 1.10 stay out of the way: its Ed25519 verification accepts
// S >= L (checked here first), and its own curve-point check aborts the process on a point
// with a short coordinate (so decodePoint does that check with generic arithmetic).

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "crypto/crypto.h"
#include "crypto/gcrypt_init.h"

namespace vh::crypto {
namespace {

struct MpiRelease {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiRelease>;

struct PointRelease {
  void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
using Point = std::unique_ptr<gcry_mpi_point, PointRelease>;

struct CtxRelease {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using EcContext = std::unique_ptr<gcry_context, CtxRelease>;

struct MdClose {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using Md = std::unique_ptr<gcry_md_handle, MdClose>;

using Bytes32 = std::array<std::uint8_t, 32>;

Mpi newMpi() { return Mpi(gcry_mpi_new(0)); }

void wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian as S
// is encoded.
constexpr std::uint8_t kOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
};

// RFC 8032 5.1.7: S must satisfy 0 <= S < L, or signatures become malleable (S + L would
// verify as well).
bool scalarBelowOrder(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;  // equal to L
}

// A little-endian number (up to 64 bytes) as an MPI. A secret one is marked so, which makes
// libgcrypt multiply points by it in constant time.
Mpi fromLittleEndian(std::span<const std::uint8_t> bytes, bool secret) {
  std::array<std::uint8_t, 64> bigEndian{};
  const std::size_t n = std::min(bytes.size(), bigEndian.size());
  std::reverse_copy(bytes.begin(), bytes.begin() + n, bigEndian.begin());
  gcry_mpi_t m = nullptr;
  gcry_error_t err = gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bigEndian.data(), n, nullptr);
  wipe(bigEndian);
  if (err != 0) return nullptr;
  if (secret) gcry_mpi_set_flag(m, GCRYMPI_FLAG_SECURE);
  return Mpi(m);
}

// `value` (below 2^256) as 32 little-endian bytes.
std::optional<Bytes32> toLittleEndian(gcry_mpi_t value) {
  std::array<std::uint8_t, 32> bigEndian{};
  std::size_t n = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), &n, value) != 0) {
    return std::nullopt;
  }
  Bytes32 out{};
  for (std::size_t i = 0; i < n; ++i) out[i] = bigEndian[n - 1 - i];
  wipe(bigEndian);
  return out;
}

// The curve and its parameters, fetched once per operation.
struct Curve {
  EcContext ctx;
  Mpi p, a, d, order;
  Point base;

  static std::optional<Curve> open() {
    gcry_ctx_t raw = nullptr;
    if (gcry_mpi_ec_new(&raw, nullptr, "Ed25519") != 0) return std::nullopt;
    Curve c;
    c.ctx.reset(raw);
    c.p.reset(gcry_mpi_ec_get_mpi("p", raw, 1));
    c.a.reset(gcry_mpi_ec_get_mpi("a", raw, 1));
    c.d.reset(gcry_mpi_ec_get_mpi("b", raw, 1));  // libgcrypt's name for the curve's d
    c.order.reset(gcry_mpi_ec_get_mpi("n", raw, 1));
    c.base.reset(gcry_mpi_ec_get_point("g", raw, 1));
    if (!c.p || !c.a || !c.d || !c.order || !c.base) return std::nullopt;
    return c;
  }

  Point multiply(gcry_mpi_t scalar, gcry_mpi_point_t point) const {
    Point out(gcry_mpi_point_new(0));
    gcry_mpi_ec_mul(out.get(), scalar, point, ctx.get());
    return out;
  }
};

// RFC 8032 5.1.2: y little-endian, the top bit holding the parity of x.
std::optional<Bytes32> encodePoint(const Curve& c, gcry_mpi_point_t point) {
  Mpi x = newMpi(), y = newMpi();
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), point, c.ctx.get()) != 0) return std::nullopt;
  auto out = toLittleEndian(y.get());
  if (out && gcry_mpi_test_bit(x.get(), 0)) (*out)[31] |= 0x80;
  return out;
}

// RFC 8032 5.1.3, strictly: y below p, x recoverable, x = 0 only with a clear sign bit.
// libgcrypt computes a candidate x but does not say when y has none (it leaves that to a
// later curve-point check), so the curve equation is checked here. Not with
// gcry_mpi_ec_curve_point: that one (also inside gcry_pk_verify) aborts the process when a
// coordinate is below 2^192, and such keys are easy to write on purpose.
Point decodePoint(const Curve& c, const PublicKey& key) {
  Mpi encoded(gcry_mpi_set_opaque_copy(nullptr, key.data(), 8 * key.size()));
  Point point(gcry_mpi_point_new(0));
  if (!encoded || gcry_mpi_ec_decode_point(point.get(), encoded.get(), c.ctx.get()) != 0) return nullptr;
  Mpi x = newMpi(), y = newMpi(), z = newMpi();
  gcry_mpi_point_get(x.get(), y.get(), z.get(), point.get());
  // libgcrypt keeps a y >= p as given (its arithmetic then works modulo p), turns "x = 0
  // with the sign bit set" into x = p, and for y = 0 hands back a negative x.
  if (gcry_mpi_is_neg(x.get()) || gcry_mpi_cmp(x.get(), c.p.get()) >= 0 || gcry_mpi_cmp(y.get(), c.p.get()) >= 0 ||
      gcry_mpi_cmp_ui(z.get(), 1) != 0) {
    return nullptr;
  }
  // a·x² + y² = 1 + d·x²·y² (mod p)
  Mpi xx = newMpi(), yy = newMpi(), left = newMpi(), right = newMpi();
  gcry_mpi_mulm(xx.get(), x.get(), x.get(), c.p.get());
  gcry_mpi_mulm(yy.get(), y.get(), y.get(), c.p.get());
  gcry_mpi_mulm(left.get(), c.a.get(), xx.get(), c.p.get());
  gcry_mpi_addm(left.get(), left.get(), yy.get(), c.p.get());
  gcry_mpi_mulm(right.get(), c.d.get(), xx.get(), c.p.get());
  gcry_mpi_mulm(right.get(), right.get(), yy.get(), c.p.get());
  gcry_mpi_add_ui(right.get(), right.get(), 1);
  gcry_mpi_mod(right.get(), right.get(), c.p.get());
  if (gcry_mpi_cmp(left.get(), right.get()) != 0) return nullptr;
  return point;
}

// SHA-512 over the concatenation of `parts`.
std::optional<std::array<std::uint8_t, 64>> sha512(std::initializer_list<std::span<const std::uint8_t>> parts) {
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, GCRY_MD_SHA512, GCRY_MD_FLAG_SECURE) != 0) return std::nullopt;
  Md md(raw);
  for (auto part : parts) {
    if (!part.empty()) gcry_md_write(raw, part.data(), part.size());
  }
  const unsigned char* digest = gcry_md_read(raw, GCRY_MD_SHA512);
  if (digest == nullptr) return std::nullopt;
  std::array<std::uint8_t, 64> out;
  std::memcpy(out.data(), digest, out.size());
  return out;
}

// SHA-512 of `parts` read little-endian and reduced modulo L.
Mpi hashToScalar(const Curve& c, std::initializer_list<std::span<const std::uint8_t>> parts, bool secret) {
  auto digest = sha512(parts);
  if (!digest) return nullptr;
  Mpi value = fromLittleEndian(*digest, secret);
  wipe(*digest);
  if (value) gcry_mpi_mod(value.get(), value.get(), c.order.get());
  return value;
}

// RFC 8032 5.1.5: the secret scalar a, the prefix for the nonce, and A = [a]B.
struct ExpandedKey {
  ExpandedKey() = default;
  ExpandedKey(ExpandedKey&&) = default;
  Mpi scalar;
  Bytes32 prefix{};
  PublicKey publicKey{};
  ~ExpandedKey() { wipe(prefix); }
};

Result<ExpandedKey> expand(const Curve& c, const SecretKey& secret) {
  auto h = sha512({secret});
  if (!h) return fail("cannot hash the Ed25519 secret key");
  (*h)[0] &= 248;
  (*h)[31] &= 127;
  (*h)[31] |= 64;
  ExpandedKey key;
  key.scalar = fromLittleEndian(std::span(*h).first(32), true);
  std::copy(h->begin() + 32, h->end(), key.prefix.begin());
  wipe(*h);
  if (!key.scalar) return fail("cannot read the Ed25519 secret scalar");
  auto encoded = encodePoint(c, c.multiply(key.scalar.get(), c.base.get()).get());
  if (!encoded) return fail("cannot encode the Ed25519 public key");
  key.publicKey = *encoded;
  return key;
}

constexpr const char* kNoLibrary = "libgcrypt is older than the version this program needs";

Result<Curve> openCurve() {
  if (!detail::gcryptReady()) return fail(kNoLibrary);
  auto c = Curve::open();
  if (!c) return fail("libgcrypt has no Ed25519 curve");
  return std::move(*c);
}

}  // namespace

bool ed25519Verify(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature) {
  const auto r = std::span(signature).first(32);
  const auto s = std::span(signature).last(32);
  if (!scalarBelowOrder(s.data())) return false;
  auto c = openCurve();
  if (!c) return false;
  Point a = decodePoint(*c, key);
  if (!a) return false;
  Mpi k = hashToScalar(*c, {r, key, message}, false);
  Mpi sValue = fromLittleEndian(s, false);
  if (!k || !sValue) return false;
  // [S]B - [k]A must encode to R (the check libgcrypt makes too; an R that is no canonical
  // encoding never matches).
  Point sb = c->multiply(sValue.get(), c->base.get());
  Point ka = c->multiply(k.get(), a.get());
  gcry_mpi_ec_sub(sb.get(), sb.get(), ka.get(), c->ctx.get());
  auto encoded = encodePoint(*c, sb.get());
  return encoded && std::equal(encoded->begin(), encoded->end(), r.begin());
}

bool ed25519PublicKeyValid(const PublicKey& key) {
  auto c = openCurve();
  return c && decodePoint(*c, key) != nullptr;
}

Result<PublicKey> ed25519PublicFromSecret(const SecretKey& secret) {
  VH_TRY_ASSIGN(c, openCurve());
  VH_TRY_ASSIGN(key, expand(c, secret));
  return key.publicKey;
}

Result<Signature> ed25519Sign(const SecretKey& secret, std::span<const std::uint8_t> message) {
  VH_TRY_ASSIGN(c, openCurve());
  VH_TRY_ASSIGN(key, expand(c, secret));
  // RFC 8032 5.1.6: r = H(prefix || M), R = [r]B, k = H(R || A || M), S = r + k·a mod L.
  Mpi r = hashToScalar(c, {key.prefix, message}, true);
  if (!r) return fail("cannot hash the message");
  auto rEncoded = encodePoint(c, c.multiply(r.get(), c.base.get()).get());
  if (!rEncoded) return fail("cannot encode R");
  Mpi k = hashToScalar(c, {*rEncoded, key.publicKey, message}, false);
  if (!k) return fail("cannot hash the message");
  Mpi s(gcry_mpi_snew(0));
  gcry_mpi_mulm(s.get(), k.get(), key.scalar.get(), c.order.get());
  gcry_mpi_addm(s.get(), s.get(), r.get(), c.order.get());
  auto sBytes = toLittleEndian(s.get());
  if (!sBytes) return fail("cannot encode S");
  Signature out;
  std::copy(rEncoded->begin(), rEncoded->end(), out.begin());
  std::copy(sBytes->begin(), sBytes->end(), out.begin() + 32);
  return out;
}

}  // namespace vh::crypto
