#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "crypto/crypto.h"
#include "crypto/gcrypt_init.h"
#include "tests/support/testutil.h"

namespace vh::crypto {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view hex) {
  auto bytes = decodeHex(hex);
  std::array<std::uint8_t, N> out{};
  EXPECT_TRUE(bytes && bytes->size() == N) << hex;
  if (bytes && bytes->size() == N) std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::vector<std::uint8_t> hexBytes(std::string_view hex) {
  auto bytes = decodeHex(hex);
  EXPECT_TRUE(bytes) << hex;
  return bytes.value_or(std::vector<std::uint8_t>{});
}

struct Vector {
  const char* name;
  const char* secret;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1 (TEST 1024 is in the conformance test), plus a secret that starts
// with zero bytes, which a careless big-number conversion would shorten (values from an
// independent implementation).
const Vector kVectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
    {"leading zero secret", "00000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e",
     "c955740507c0730f6ecd9907dca92f42c03ce697401b75ed10e44ae0f7db18a7",
     "6c656164696e67207a65726f206279746573",  // "leading zero bytes"
     "170a4d84f5579491c2250aeb97d539862340e3fdea68dbfbca3da316a41b5ae0"
     "a784cf4d87d0944b71b37eb58d51a2c91e065ee1bc6f4f042340f7f8632c6e09"},
};

TEST(Ed25519, KnownVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto secret = fixed<32>(v.secret);
    auto pub = fixed<32>(v.publicKey);
    auto message = hexBytes(v.message);
    auto signature = fixed<64>(v.signature);

    auto derived = ed25519PublicFromSecret(secret);
    ASSERT_TRUE(derived) << derived.error().message();
    EXPECT_EQ(encodeHex(*derived), v.publicKey);

    auto signed_ = ed25519Sign(secret, message);
    ASSERT_TRUE(signed_) << signed_.error().message();
    EXPECT_EQ(encodeHex(*signed_), v.signature);

    EXPECT_TRUE(ed25519Verify(pub, message, signature));
  }
}

// Every single-bit change to the signature, one to the message and one to the key must
// fail. Flipping the top bits of S also lands in the S >= L check.
TEST(Ed25519, AnyChangeFailsVerification) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto pub = fixed<32>(v.publicKey);
    auto message = hexBytes(v.message);
    auto signature = fixed<64>(v.signature);

    for (std::size_t i = 0; i < signature.size(); ++i) {
      for (int bit : {0, 7}) {
        auto bad = signature;
        bad[i] ^= static_cast<std::uint8_t>(1u << bit);
        EXPECT_FALSE(ed25519Verify(pub, message, bad)) << "signature byte " << i << " bit " << bit;
      }
    }

    auto longer = message;
    longer.push_back(0);
    EXPECT_FALSE(ed25519Verify(pub, longer, signature)) << "message with a byte added";
    if (!message.empty()) {
      auto changed = message;
      changed.back() ^= 0x01;
      EXPECT_FALSE(ed25519Verify(pub, changed, signature)) << "message with its last byte changed";
      std::span<const std::uint8_t> shorter(message.data(), message.size() - 1);
      EXPECT_FALSE(ed25519Verify(pub, shorter, signature)) << "message with a byte dropped";
    }

    auto otherKey = pub;
    otherKey[0] ^= 0x01;
    EXPECT_FALSE(ed25519Verify(otherKey, message, signature)) << "another key";
  }
}

// Adds L to the little-endian S half of `signature`. The sum still fits 256 bits for any
// S < L, and equals the same scalar modulo L, so only the range check can tell.
Signature addOrderToS(Signature signature) {
  static const std::uint8_t order[32] = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
  };
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return signature;
}

TEST(Ed25519, RejectsSNotBelowTheGroupOrder) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto pub = fixed<32>(v.publicKey);
    auto message = hexBytes(v.message);
    EXPECT_FALSE(ed25519Verify(pub, message, addOrderToS(fixed<64>(v.signature))));
  }
  // S equal to L itself, and all ones: the comparison's two edges.
  auto pub = fixed<32>(kVectors[0].publicKey);
  Signature sig = addOrderToS(Signature{});
  EXPECT_FALSE(ed25519Verify(pub, {}, sig));
  sig.fill(0xff);
  EXPECT_FALSE(ed25519Verify(pub, {}, sig));
}

struct KeyCase {
  const char* name;
  const char* key;
  bool valid;
};

// Keys that are no curve point or not canonical, and curve points with a short coordinate
// (on which libgcrypt's own point check would abort the process).
const KeyCase kKeys[] = {
    {"TEST 1's key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
    {"y = 1, the neutral point", "0100000000000000000000000000000000000000000000000000000000000000", true},
    // A point of order 4, refused because libgcrypt 1.10 recovers a wrong x for it (which
    // then fails the curve equation). Nothing can be signed under such a key anyway.
    {"y = 0", "0000000000000000000000000000000000000000000000000000000000000000", false},
    {"y = p - 1, x = 0", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
    {"x = 2", "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf431a", true},
    {"x = 6", "aa9239e819ad147f9f634c535d82d85717a872ef0ae6c71c72571510cc4ba362", true},
    {"y = 2, no curve point", "0200000000000000000000000000000000000000000000000000000000000000", false},
    {"y = 2^192, no curve point", "0000000000000000000000000000000000000000000000000100000000000000", false},
    {"y = 1, x = 0 with the sign bit set", "0100000000000000000000000000000000000000000000000000000000000080", false},
    {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"y = p + 1, the neutral point not reduced", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     false},
    {"all ones", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
};

TEST(Ed25519, PublicKeyValidity) {
  for (const auto& c : kKeys) EXPECT_EQ(ed25519PublicKeyValid(fixed<32>(c.key)), c.valid) << c.name;
}

// None of those keys may verify another key's signature, and none may crash.
TEST(Ed25519, OddKeysNeitherVerifyNorCrash) {
  auto message = hexBytes(kVectors[0].message);
  auto signature = fixed<64>(kVectors[0].signature);
  for (const auto& c : kKeys) {
    if (std::string_view(c.key) == kVectors[0].publicKey) continue;
    EXPECT_FALSE(ed25519Verify(fixed<32>(c.key), message, signature)) << c.name;
  }

  // And a zero R or an all-zero signature under a good key.
  auto pub = fixed<32>(kVectors[0].publicKey);
  Signature zeroR = signature;
  std::fill(zeroR.begin(), zeroR.begin() + 32, std::uint8_t{0});
  EXPECT_FALSE(ed25519Verify(pub, message, zeroR));
  EXPECT_FALSE(ed25519Verify(pub, message, Signature{}));
}

// With the neutral point as the key, [k]A vanishes, so R = B and S = 1 is a valid signature
// of every message: RFC 8032 accepts it when the key is encoded canonically, and only then.
// That isolates the decoding rules from the rest of the check.
TEST(Ed25519, DecodesKeysByTheStrictRules) {
  const auto signature = fixed<64>(
      "5866666666666666666666666666666666666666666666666666666666666666"
      "0100000000000000000000000000000000000000000000000000000000000000");
  const auto message = test::bytes("any message");
  EXPECT_TRUE(
      ed25519Verify(fixed<32>("0100000000000000000000000000000000000000000000000000000000000000"), message, signature));
  EXPECT_FALSE(
      ed25519Verify(fixed<32>("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), message, signature))
      << "y = p + 1, the neutral point's non-canonical twin";
  EXPECT_FALSE(
      ed25519Verify(fixed<32>("0100000000000000000000000000000000000000000000000000000000000080"), message, signature))
      << "x = 0 with the sign bit set";
}

// Far beyond the 65,535 bytes that libgcrypt's s-expressions can carry. The signature comes
// from an independent implementation.
TEST(Ed25519, LongMessages) {
  std::vector<std::uint8_t> message(200000);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i % 251);
  const auto secret = fixed<32>(kVectors[0].secret);
  const auto pub = fixed<32>(kVectors[0].publicKey);
  const char* expected =
      "fe1e16dfa41a8bf7b9fe2a745b6fde3aee36e6667d439541855102b9a8d5facb"
      "07ff17f8053d4d1798c1ce8db6ebe8594853e22a5d5f4e1156ca9f5e700a2e0c";

  auto signature = ed25519Sign(secret, message);
  ASSERT_TRUE(signature) << signature.error().message();
  EXPECT_EQ(encodeHex(*signature), expected);
  EXPECT_TRUE(ed25519Verify(pub, message, fixed<64>(expected)));
  message[150000] ^= 0x01;
  EXPECT_FALSE(ed25519Verify(pub, message, fixed<64>(expected)));
}

// libgcrypt's own high-level interface as a second opinion, on messages it can take.
TEST(Ed25519, AgreesWithLibgcryptsSignAndVerify) {
  ASSERT_TRUE(detail::gcryptReady());
  const auto secret = fixed<32>(kVectors[2].secret);
  const auto pub = fixed<32>(kVectors[2].publicKey);
  for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 1000u, 65000u}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> message(length);
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const void* data = message.empty() ? static_cast<const void*>("") : message.data();

    gcry_sexp_t key = nullptr, value = nullptr, result = nullptr;
    ASSERT_EQ(
        gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", 32, secret.data()),
        0);
    ASSERT_EQ(gcry_sexp_build(&value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                              static_cast<int>(length), data),
              0);
    ASSERT_EQ(gcry_pk_sign(&result, value, key), 0);
    Signature theirs{};
    for (const char* part : {"r", "s"}) {
      gcry_sexp_t found = gcry_sexp_find_token(result, part, 0);
      std::size_t n = 0;
      const char* bytes = gcry_sexp_nth_data(found, 1, &n);
      ASSERT_EQ(n, 32u);
      std::memcpy(theirs.data() + (part[0] == 's' ? 32 : 0), bytes, 32);
      gcry_sexp_release(found);
    }
    gcry_sexp_release(result);
    gcry_sexp_release(value);
    gcry_sexp_release(key);

    auto ours = ed25519Sign(secret, message);
    ASSERT_TRUE(ours) << ours.error().message();
    EXPECT_EQ(encodeHex(*ours), encodeHex(theirs));
    EXPECT_TRUE(ed25519Verify(pub, message, theirs));
  }
}

TEST(Ed25519, GeneratedKeysSignAndVerify) {
  auto first = ed25519Generate();
  ASSERT_TRUE(first) << first.error().message();
  auto second = ed25519Generate();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(first->secret, second->secret);
  EXPECT_NE(first->publicKey, second->publicKey);

  auto derived = ed25519PublicFromSecret(first->secret);
  ASSERT_TRUE(derived) << derived.error().message();
  EXPECT_EQ(*derived, first->publicKey);

  for (const auto& text : {std::string(), std::string("release manifest"), std::string(100000, 'x')}) {
    auto message = test::bytes(text);
    auto signature = ed25519Sign(first->secret, message);
    ASSERT_TRUE(signature) << signature.error().message();
    EXPECT_TRUE(ed25519Verify(first->publicKey, message, *signature)) << text.size();
    EXPECT_FALSE(ed25519Verify(second->publicKey, message, *signature)) << text.size();
  }
}

}  // namespace
}  // namespace vh::crypto
