/*
 * Checks verifyEd25519Signature, which takes the key and signature as hex text and the message as
 * raw bytes. The fixture makes a new key pair for each test and signs both a small JSON text and
 * an empty message with it. The tests then vary the two texts, the message bytes and the empty
 * message, and compare the error text where the kind of refusal matters.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/text.h"
#include "crypto/crypto.h"
#include "tests/support/testutil.h"

namespace vh::update {
namespace {

using vh::test::bytes;

std::string upper(std::string text) {
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF, which a signed char can give.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

class VerifySignature : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = crypto::ed25519Generate();
    ASSERT_TRUE(pair) << pair.error().message();
    key = encodeHex(pair->publicKey);
    auto sig = crypto::ed25519Sign(pair->secret, message);
    ASSERT_TRUE(sig) << sig.error().message();
    signature = encodeHex(*sig);
    auto emptySig = crypto::ed25519Sign(pair->secret, {});
    ASSERT_TRUE(emptySig) << emptySig.error().message();
    emptySignature = encodeHex(*emptySig);
  }

  std::vector<std::uint8_t> message = bytes("{\n  \"version\": \"0.9.1\"\n}\n");
  std::string key, signature, emptySignature;
};

TEST_F(VerifySignature, TextForms) {
  struct Case {
    std::string name, key, signature, want;  // want "" for success
  };
  const std::string badKey = "invalid public key";
  const std::string badSig = "invalid signature format";
  // A 64-byte signature is 128 digits and a 32-byte key 64, so 127 is an odd count, while 126 and
  // 130 are whole bytes of the wrong length. The last row swaps the key's first byte for 00, or
  // for 01 when it is 00 already: the key surely differs but keeps its form, so the refusal comes
  // from the verification.
  const Case cases[] = {
      {"plain", key, signature, ""},
      {"trailing line feed", key, signature + "\n", ""},
      {"capitals", upper(key), upper(signature), ""},
      {"Unicode white space around both", "\u3000" + key + "\r\n", "\u00a0" + signature + "\u2029", ""},
      {"127 digits", key, signature.substr(0, 127), badSig},
      {"130 digits", key, signature + "00", badSig},
      {"126 digits", key, signature.substr(0, 126), badSig},
      {"non-hex character", key, "g" + signature.substr(1), badSig},
      {"blank inside", key, signature.substr(0, 64) + " " + signature.substr(64), badSig},
      {"byte-order mark is not white space", key, "\xef\xbb\xbf" + signature, badSig},
      {"empty signature", key, "", badSig},
      {"62-digit key", key.substr(0, 62), signature, badKey},
      {"66-digit key", key + "00", signature, badKey},
      {"empty key", "", signature, badKey},
      {"key reported before signature", key.substr(0, 62), "xyz", badKey},
      {"other key", std::string(key).replace(0, 2, key.starts_with("00") ? "01" : "00"), signature,
       "ed25519 signature verification failed"},
  };
  for (const auto& c : cases) {
    const Status got = verifyEd25519Signature(c.key, message, c.signature);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST_F(VerifySignature, MessageIsExactBytes) {
  // Converting one line ending to CR LF after signing is a changed message.
  std::vector<std::uint8_t> crlf = message;
  // Only the first line feed gets a carriage return, so the message differs from the signed one by
  // a single byte.
  crlf.insert(std::find(crlf.begin(), crlf.end(), '\n'), '\r');
  const Status got = verifyEd25519Signature(key, crlf, signature);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "ed25519 signature verification failed");

  // Trailing white space in the message is part of it, unlike in the texts.
  std::vector<std::uint8_t> trimmed(message.begin(), message.end() - 1);
  EXPECT_FALSE(verifyEd25519Signature(key, trimmed, signature));
}

TEST_F(VerifySignature, EmptyMessage) {
  EXPECT_TRUE(verifyEd25519Signature(key, {}, emptySignature));
  // A real signature over other bytes must fail here, which shows that an empty message is
  // verified and not simply accepted.
  EXPECT_FALSE(verifyEd25519Signature(key, {}, signature));
}

}  // namespace
}  // namespace vh::update
