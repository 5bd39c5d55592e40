// Ed25519 against the shared conformance data: Wycheproof's verification vectors (valid
// ones verify, invalid ones do not, "acceptable" ones may go either way) and RFC 8032's
// own vectors, TEST 1024 included, for key derivation and signing.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/text.h"
#include "crypto/crypto.h"
#include "tests/support/testutil.h"

namespace vh::crypto {
namespace {

using nlohmann::json;

// Gives nullopt for empty text as well as for malformed JSON, so callers need a single check. With
// exceptions off, the parser reports an error as a discarded value.
std::optional<json> loadJson(const std::string& path) {
  std::string text = test::readText(path);
  if (text.empty()) return std::nullopt;
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// Bad hexadecimal records a failure and yields an empty vector, so the caller runs on.
// `ASSERT_TRUE` cannot be used here, as it needs a function returning void. A missing key throws
// from `at`.
std::vector<std::uint8_t> hexField(const json& object, const char* key) {
  auto bytes = decodeHex(object.at(key).get<std::string>());
  EXPECT_TRUE(bytes) << key << " is not hexadecimal";
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// A wrong length gives nullopt; nothing is cut or padded to fit.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> asFixed(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST(Ed25519Conformance, Wycheproof) {
  auto dir = test::conformanceDir("ed25519");
  // Missing data skips the test, but a directory without a readable file in it fails below.
  if (!dir) GTEST_SKIP() << "no Ed25519 conformance data on this machine";
  auto doc = loadJson(*dir + "/ed25519_test.json");
  ASSERT_TRUE(doc) << "cannot read " << *dir << "/ed25519_test.json";

  int checked = 0;
  for (const auto& group : doc->at("testGroups")) {
    auto key = asFixed<32>(hexField(group.at("publicKey"), "pk"));
    ASSERT_TRUE(key) << "a test group's key is not 32 bytes";
    EXPECT_TRUE(ed25519PublicKeyValid(*key)) << group.at("publicKey").at("pk").get<std::string>();
    for (const auto& t : group.at("tests")) {
      const int id = t.at("tcId").get<int>();
      const std::string result = t.at("result").get<std::string>();
      auto message = hexField(t, "msg");
      // Our signatures are exactly 64 bytes by type; any other length is refused before it
      // could reach the verifier, which is the expected outcome for those vectors.
      auto signature = asFixed<64>(hexField(t, "sig"));
      // The `&&` keeps an empty `signature` from being dereferenced and leaves `verified` false.
      bool verified = signature && ed25519Verify(*key, message, *signature);
      if (result == "valid") {
        EXPECT_TRUE(verified) << "tcId " << id << ": " << t.at("comment").get<std::string>();
      } else if (result == "invalid") {
        EXPECT_FALSE(verified) << "tcId " << id << ": " << t.at("comment").get<std::string>();
      }
      // Counts vectors of every result, so the total can be held against the file's own number; a
      // loop that ran over too few would otherwise pass unnoticed.
      ++checked;
    }
  }
  EXPECT_EQ(checked, doc->at("numberOfTests").get<int>());
}

TEST(Ed25519Conformance, Rfc8032) {
  auto dir = test::conformanceDir("ed25519");
  if (!dir) GTEST_SKIP() << "no Ed25519 conformance data on this machine";
  auto doc = loadJson(*dir + "/rfc8032.json");
  ASSERT_TRUE(doc) << "cannot read " << *dir << "/rfc8032.json";
  // An empty array would pass without checking anything.
  ASSERT_TRUE(doc->is_array() && !doc->empty());

  for (const auto& v : *doc) {
    SCOPED_TRACE(v.at("name").get<std::string>());
    auto secret = asFixed<32>(hexField(v, "secret_key"));
    auto pub = asFixed<32>(hexField(v, "public_key"));
    auto signature = asFixed<64>(hexField(v, "signature"));
    // Must come before the dereferences below.
    ASSERT_TRUE(secret && pub && signature);
    auto message = hexField(v, "message");

    auto derived = ed25519PublicFromSecret(*secret);
    ASSERT_TRUE(derived) << derived.error().message();
    EXPECT_EQ(*derived, *pub);
    // Ed25519 signing is deterministic, the nonce being hashed from key and message, so the
    // signature can be compared byte for byte.
    auto made = ed25519Sign(*secret, message);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, *signature);
    // Uses the vector's own key and signature, so verification is judged apart from derivation and
    // signing.
    EXPECT_TRUE(ed25519Verify(*pub, message, *signature));
  }
}

}  // namespace
}  // namespace vh::crypto
