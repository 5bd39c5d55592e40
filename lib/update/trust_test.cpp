/*
 * Exercises the trust rules in two layers. The first tests call builtInTrust, advanceTrust,
 * parseExpiry and checkExpiry directly, on key documents that document() builds and signs in
 * memory. The AcceptManifest fixture then runs acceptManifest on a temporary install folder, with
 * strings or a 404 error in place of the served files. Keys are generated anew for each test, so
 * the expected errors speak of counts and versions and not of key values.
 */
#include "update/trust.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/file_system.h"
#include "tests/support/testutil.h"
#include "update/accept_manifest.h"

namespace vh::update {
namespace {

using namespace std::chrono_literals;

struct Key {
  Key() {
    auto pair = crypto::ed25519Generate();
    // EXPECT and not ASSERT, here and in sign(): GoogleTest's fatal assertions need a function
    // that returns void, which a constructor and a function with a result are not.
    EXPECT_TRUE(pair);
    secret = pair->secret;
    pub = pair->publicKey;
  }
  KeySignature sign(std::string_view text) const {
    auto s = crypto::ed25519Sign(secret, asBytes(text));
    EXPECT_TRUE(s);
    // The public key travels with the signature because validSigners looks the key up in its set
    // before it verifies anything.
    return {pub, *s};
  }
  std::string hex() const { return encodeHex(pub); }
  crypto::SecretKey secret{};
  crypto::PublicKey pub{};
};

// Keys a, b, c, d, e: a is the build's root in every case.
struct Keys {
  Key a, b, c, d, e;
};

// Builds a signed key document. `threshold` applies to the release keys. The signers need not be
// among the root keys, which lets the tables make documents signed by the wrong keys or by none.
KeyDocument document(std::uint64_t version, std::vector<const Key*> release, std::size_t threshold,
                     std::vector<const Key*> root, std::vector<const Key*> signers, bool expire = false) {
  KeyDocument doc;
  doc.version = version;
  for (const Key* k : release) doc.releaseKeys.push_back(k->pub);
  doc.releaseThreshold = threshold;
  for (const Key* k : root) doc.rootKeys.push_back(k->pub);
  // Fixed at 1, so a root named by one of these documents is satisfied by one signature of its
  // own.
  doc.rootThreshold = 1;
  doc.manifestsExpire = expire;
  // The body must be taken after the fields above are set, since a field changed later would leave
  // the signatures over another text.
  const std::string body = keyDocumentBody(doc);
  for (const Key* k : signers) doc.signatures.push_back(k->sign(body));
  return doc;
}

TEST(AdvanceTrust, MovesOnlyToANewerDocumentThatEnoughRootKeysSigned) {
  const Keys k;
  auto builtIn = builtInTrust({{k.a.hex()}, 1, false});
  ASSERT_TRUE(builtIn);
  // A state that already keeps version 2, the starting point for the rows with an older, an equal
  // and a newer document.
  auto atTwo = advanceTrust(*builtIn, document(2, {&k.b}, 1, {&k.a}, {&k.a}));
  ASSERT_TRUE(atTwo) << atTwo.error().message();
  struct Case {
    const char* name;
    // A reference to `builtIn` or `atTwo`, which both outlive the table. The rows do not affect
    // one another, as advanceTrust returns a new state.
    const TrustState& from;
    KeyDocument doc;
    std::string error;  // "" for success
  };
  // The arguments of document() are the version, release keys, release threshold, root keys and
  // signers. With a new root, the old root's signature alone passes the first check and fails the
  // second, hence "its own" in the message; the new root's signature alone already fails the
  // first. The kept document given again returns before any signature is counted.
  const std::vector<Case> cases{
      {"signed by the root", *builtIn, document(1, {&k.b}, 1, {&k.a}, {&k.a}), ""},
      {"signed by a release key only", *builtIn, document(1, {&k.b}, 1, {&k.a}, {&k.b}),
       "key document version 1 has valid signatures by 0 of the 1 root key(s); 1 needed"},
      {"unsigned", *builtIn, document(1, {&k.b}, 1, {&k.a}, {}), "by 0 of the 1 root key(s)"},
      {"new root signed by old and new", *builtIn, document(1, {&k.b}, 1, {&k.c}, {&k.a, &k.c}), ""},
      {"new root the new root did not sign", *builtIn, document(1, {&k.b}, 1, {&k.c}, {&k.a}),
       "by 0 of its own 1 root key(s); 1 needed"},
      {"new root the old root did not sign", *builtIn, document(1, {&k.b}, 1, {&k.c}, {&k.c}),
       "by 0 of the 1 root key(s)"},
      {"older than the kept one", *atTwo, document(1, {&k.a}, 1, {&k.a}, {&k.a}),
       "key document version 1 is older than version 2, which this install keeps: refused (an older one replayed)"},
      {"the kept one again", *atTwo, document(2, {&k.b}, 1, {&k.a}, {&k.a}), ""},
      {"same version, other keys", *atTwo, document(2, {&k.c}, 1, {&k.a}, {&k.a}),
       "key document version 2 differs from the version 2 this install keeps"},
      {"newer, after a newer one", *atTwo, document(3, {&k.c}, 1, {&k.a}, {&k.a}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = advanceTrust(c.from, c.doc);
    if (c.error.empty()) {
      ASSERT_TRUE(next) << next.error().message();
      EXPECT_EQ(next->version, c.doc.version);
      EXPECT_EQ(next->release.keys, c.doc.releaseKeys);
      EXPECT_EQ(next->root.keys, c.doc.rootKeys);
    } else {
      ASSERT_FALSE(next);
      // Looks for a part of the message, as several rows give only the piece that tells the
      // refusals apart.
      EXPECT_NE(next.error().message().find(c.error), std::string::npos) << next.error().message();
    }
  }
}

TEST(AdvanceTrust, ThresholdsCountEachKeyOnce) {
  const Keys k;
  // Three root keys of which two must sign, unlike the single root key of the test above.
  auto builtIn = builtInTrust({{k.a.hex(), k.b.hex(), k.c.hex()}, 2, false});
  ASSERT_TRUE(builtIn);
  KeyDocument twice = document(1, {&k.d}, 1, {&k.a}, {&k.a});
  twice.signatures.push_back(twice.signatures.front());  // the same key twice counts once
  // The signers count against the build's three root keys. In the third row two of the three
  // signers are not root keys, so the count is 1 and the document is refused. In the fourth, two
  // root keys signed, which gives 2; the document's own root, one key at threshold 1, is then met
  // by the first of them. The last row shows that more signers than needed, in another order, do
  // no harm.
  const std::vector<std::pair<KeyDocument, bool>> cases{
      {document(1, {&k.d}, 1, {&k.a}, {&k.a}), false},
      {twice, false},
      {document(1, {&k.d}, 1, {&k.a}, {&k.a, &k.d, &k.e}), false},
      {document(1, {&k.d}, 1, {&k.a}, {&k.a, &k.c}), true},
      {document(1, {&k.d}, 1, {&k.a}, {&k.c, &k.b, &k.a}), true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(advanceTrust(*builtIn, cases[i].first).has_value(), cases[i].second) << "case " << i;
  }
}

TEST(BuiltInTrust, RefusesWhatNoKeyCouldMeet) {
  const Keys k;
  // "00" is valid hex but only one byte, so it is the length that is refused.
  EXPECT_EQ(builtInTrust({{"00"}, 1, false}).error().message(), "invalid public key");
  // One key cannot give two different signers, so a threshold of 2 could never be met. A threshold
  // of 0 would be met by a document without signatures.
  EXPECT_FALSE(builtInTrust({{k.a.hex()}, 2, false}));
  EXPECT_FALSE(builtInTrust({{k.a.hex()}, 0, false}));
  // The second text differs only in the white space around it, so both decode to one key and the
  // set holds it once.
  auto duplicate = builtInTrust({{k.a.hex(), " " + k.a.hex() + "\n"}, 1, false});
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->root.keys.size(), 1u);
  // The blanks around the second key are trimmed and the empty field between the two commas is
  // skipped. That leaves three keys in the order given, the public key first.
  const TrustRoot root = makeTrustRoot(k.a.hex(), " " + k.b.hex() + " ,," + k.c.hex(), 2, true);
  EXPECT_EQ(root.keys, (std::vector<std::string>{k.a.hex(), k.b.hex(), k.c.hex()}));
  EXPECT_EQ(root.threshold, 2u);
  EXPECT_TRUE(root.manifestsExpire);
}

TEST(Expiry, ReadsOneFormAndAllowsADayOfClockError) {
  const auto expires = parseExpiry("2027-02-01T10:20:30Z");
  ASSERT_TRUE(expires);
  EXPECT_EQ(formatExpiry(*expires), "2027-02-01T10:20:30Z");
  EXPECT_EQ(describeExpiry(*expires), "2027-02-01 10:20:30 UTC");
  // Refused in turn are a missing time, a missing zone, a small t, a day and a month that do not
  // exist, hour 24, a numeric offset, a leading blank and a full-width digit. That digit takes
  // three bytes in UTF-8, so the text is 22 bytes long instead of 20.
  for (const char* bad :
       {"2027-02-01", "2027-02-01T10:20:30", "2027-02-01t10:20:30Z", "2027-02-30T00:00:00Z", "2027-13-01T00:00:00Z",
        "2027-02-01T24:00:00Z", "2027-02-01T10:20:30+00:00", " 2027-02-01T10:20:30Z", "２027-02-01T10:20:30Z"}) {
    EXPECT_FALSE(parseExpiry(bad)) << bad;
  }
  TrustState none, required;
  required.documentRequiresExpiry = true;
  // Gives describe() a document version to name in the error; at 0 it would speak of the built-in
  // keys.
  required.version = 4;
  struct Case {
    const TrustState& state;
    std::string expires;
    std::chrono::system_clock::time_point now;
    std::string error;
  };
  // The rows stand on both sides of the 24-hour allowance: 23 hours late passes, 24 hours and one
  // second does not. The second row's clock is 300 days before the expiry, and nothing limits how
  // far ahead an expiry may lie. The malformed one is refused although `none` requires no expiry
  // at all.
  const std::vector<Case> cases{
      {none, "", *expires, ""},
      {none, "2027-02-01T10:20:30Z", *expires - 24h * 300, ""},
      {none, "2027-02-01T10:20:30Z", *expires + 23h, ""},
      {none, "2027-02-01T10:20:30Z", *expires + 24h + 1s,
       "manifest expired on 2027-02-01 10:20:30 UTC; the publisher must sign it again"},
      {none, "soon", *expires, "manifest \"expires\" is \"soon\", not a UTC time such as 2027-02-01T00:00:00Z"},
      {required, "", *expires, "manifest has no \"expires\", but key document version 4 requires one"},
      {required, "2027-02-01T10:20:30Z", *expires, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires);
    auto checked = checkExpiry(c.state, c.expires, c.now);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.error().message().find(c.error), std::string::npos) << checked.error().message();
    }
  }
}

// The trust step over a served key document and signature file, with the install's kept
// document on disk.
class AcceptManifest : public ::testing::Test {
 protected:
  // Leaves out each field that is not asked for: manifest(1) gives
  // {"version":"1.0","keys_version":1}. A `keysVersion` of 0 means no such field, so an explicit 0
  // cannot be written this way.
  std::string manifest(std::int64_t keysVersion = 0, std::string expires = "") {
    std::string text = R"({"version":"1.0")";
    if (keysVersion) text += R"(,"keys_version":)" + std::to_string(keysVersion);
    if (!expires.empty()) text += R"(,"expires":")" + expires + "\"";
    return text + "}";
  }

  // Runs acceptManifest with what the fixture holds at that moment, so a test must set `keys` and
  // `sigs` before the call. A root without keys stands for the usual one, a single key at
  // threshold 1.
  Result<AcceptedManifest> accept(const std::string& text, const std::string& sigText, TrustRoot root = {}) {
    if (root.keys.empty()) root = {{k.a.hex()}, 1, false};
    auto served = [](const std::optional<std::string>& body, const char* name) {
      // The inner lambda holds copies of the body and name, so it does not depend on the arguments
      // of `served` after that returns. An unset body becomes the error text that the table looks
      // for after ".sigs:" and ".keys:".
      return [body, name]() -> Result<std::vector<std::uint8_t>> {
        if (!body) return fail(std::string("unexpected status 404 for ") + name);
        return test::bytes(*body);
      };
    };
    const TrustDocuments documents{served(keys, "m.keys"), served(sigs, "m.sigs")};
    return acceptManifest(root, asBytes(text), sigText, documents, install.path(), platform::realFileSystem(), now,
                          unobserved());
  }

  // The hex of a bare signature, with no key beside it, while sigsOf hands pairs of key and
  // signature to formatSignatureFile.
  static std::string sigOf(const Key& key, const std::string& text) { return encodeHex(key.sign(text).signature); }
  static std::string sigsOf(std::vector<const Key*> signers, const std::string& text) {
    std::vector<KeySignature> out;
    for (const Key* s : signers) out.push_back(s->sign(text));
    return formatSignatureFile(out);
  }

  Keys k;
  test::TempDir install;
  std::optional<std::string> keys, sigs;  // served, or 404
  // A fixed clock, so that the expiry results do not change with the day the tests run.
  std::chrono::system_clock::time_point now = *parseExpiry("2027-01-04T12:00:00Z");
};

TEST_F(AcceptManifest, OneKeyAndNothingPublishedReportsAsTheSingleSignatureDid) {
  const std::string text = manifest();
  EXPECT_TRUE(accept(text, sigOf(k.a, text) + "\n"));
  // With no key document kept or served, the error is the plain one, without the count of release
  // keys that the table below expects once a document is in force.
  EXPECT_EQ(accept(text, sigOf(k.b, text)).error().message(), "ed25519 signature verification failed");
  EXPECT_EQ(accept(text, "abc").error().message(), "invalid signature format");
  EXPECT_EQ(accept(text, sigOf(k.a, text), {{"00"}, 1, false}).error().message(), "invalid public key");
  // Nothing was served, so even the accepted manifest must leave no key document behind.
  EXPECT_FALSE(test::exists(keptKeyDocumentPath(install.path())));
}

TEST_F(AcceptManifest, Table) {
  // Moves the release key from the build's root key to another, so a manifest signed by the root
  // key alone no longer counts. The second document asks for two signatures, both by new keys.
  const std::string v1 = formatKeyDocument(document(1, {&k.b}, 1, {&k.a}, {&k.a}));
  const std::string v2 = formatKeyDocument(document(2, {&k.c, &k.d}, 2, {&k.a}, {&k.a}));
  const std::string v3Expire = formatKeyDocument(document(3, {&k.b}, 1, {&k.a}, {&k.a}, true));
  // Despite its name it carries a signature, but by its release key, which is no root key and so
  // counts as 0 of 1.
  const std::string unsignedV1 = formatKeyDocument(document(1, {&k.b}, 1, {&k.a}, {&k.b}));
  const std::string plain = manifest(), named1 = manifest(1), named2 = manifest(2), named3 = manifest(3);
  struct Case {
    const char* name;
    std::optional<std::string> kept;  // the install's key document beforehand
    std::optional<std::string> keys;  // served
    std::string text;
    std::string sig;
    // A function because the signatures cover the row's own manifest text, which is known only
    // once the row is built.
    std::function<std::optional<std::string>(const std::string&)> sigs;  // served, from the manifest text
    std::string error;                                                   // part of it; "" for success
    // Checked on refusal as well. A manifest signed by 1 of 2 release keys is refused, yet the
    // valid document served with it is kept. When the manifest names version 3 and the served
    // document holds 1, nothing is kept.
    std::uint64_t keptAfter;                                             // the kept version; 0 for none
  };
  auto none = [](const std::string&) { return std::optional<std::string>(); };
  auto by = [](std::vector<const Key*> signers) {
    // The signer list is copied into the lambda, which is called long after by() has returned; the
    // pointers lead into the fixture's keys and stay valid for the whole test.
    return [signers](const std::string& text) { return std::optional<std::string>(sigsOf(signers, text)); };
  };
  // Signatures from .sig and .sigs are counted together. In "two of two" the .sig is by the old
  // key and adds nothing, while the two in .sigs meet the threshold of 2. Where one key signed
  // both files it counts once, which leaves 1 of 2.
  const std::vector<Case> cases{
      {"new key before the document names it",
       {},
       {},
       plain,
       sigOf(k.b, plain),
       none,
       "ed25519 signature verification failed",
       0},
      {"new key with the document published", {}, v1, plain, sigOf(k.b, plain), none, "", 1},
      {"old .sig, new key in .sigs, document named", {}, v1, named1, sigOf(k.a, named1), by({&k.b}), "", 1},
      {"document kept: the removed key is refused",
       v1,
       {},
       plain,
       sigOf(k.a, plain),
       none,
       "manifest signed by 0 of the 1 release key(s) of key document version 1; 1 needed; .sig: no release key "
       "verifies it; .sigs: unexpected status 404 for m.sigs; .keys: unexpected status 404 for m.keys",
       1},
      {"document kept: the removed key in .sigs counts no more", v1, v1, plain, sigOf(k.a, plain), by({&k.a}),
       ".sigs: 1 signature(s), none more by a release key", 1},
      {"too few of two", {}, v2, named2, sigOf(k.c, named2), none, "manifest signed by 1 of the 2 release key(s)", 2},
      {"two of two", {}, v2, named2, sigOf(k.a, named2), by({&k.c, &k.d}), "", 2},
      {"two signatures by one key count once",
       {},
       v2,
       named2,
       sigOf(k.c, named2),
       by({&k.c}),
       "manifest signed by 1 of the 2",
       2},
      {"document signed by too few root keys",
       {},
       unsignedV1,
       plain,
       sigOf(k.b, plain),
       none,
       ".keys: key document version 1 has valid signatures by 0 of the 1 root key(s); 1 needed",
       0},
      {"older document replayed after a newer one", v2, v1, plain, sigOf(k.b, plain), none,
       ".keys: key document version 1 is older than version 2, which this install keeps", 2},
      {"another document under the kept version", v1, formatKeyDocument(document(1, {&k.c}, 1, {&k.a}, {&k.a})), plain,
       sigOf(k.c, plain), none, ".keys: key document version 1 differs from the version 1 this install keeps: refused",
       1},
      {"manifest names a newer document than is published",
       {},
       v1,
       named3,
       sigOf(k.a, named3),
       none,
       "the manifest names key document version 3, newer than this launcher's built-in keys: the key document "
       "published holds version 1",
       0},
      {"manifest names a document with a new key it lacks",
       {},
       v1,
       named1,
       sigOf(k.a, named1),
       none,
       "manifest signed by 0 of the 1 release key(s) of key document version 1",
       1},
      {"document requires expiry, manifest has none",
       {},
       v3Expire,
       named3,
       sigOf(k.a, named3),
       by({&k.b}),
       "manifest has no \"expires\", but key document version 3 requires one",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one install folder, so the bookkeeping folder is removed before each row.
    // Otherwise a document kept by one row would be the starting state of the next.
    const std::string kept = keptKeyDocumentPath(install.path());
    (void)platform::removeTree(install / ".vanterholme");
    if (c.kept) {
      ASSERT_TRUE(platform::makeDirs(install / ".vanterholme"));
      test::writeText(kept, *c.kept);
    }
    keys = c.keys;
    sigs = c.sigs(c.text);
    auto accepted = accept(c.text, c.sig);
    if (c.error.empty()) {
      EXPECT_TRUE(accepted) << accepted.error().message();
    } else {
      ASSERT_FALSE(accepted);
      EXPECT_NE(accepted.error().message().find(c.error), std::string::npos) << accepted.error().message();
    }
    auto keptNow = parseKeyDocument(test::readText(kept));
    // A kept file that does not parse reads as version 0, the value for rows that expect none.
    EXPECT_EQ(keptNow ? keptNow->version : 0, c.keptAfter);
  }
}

TEST_F(AcceptManifest, ExpiryUnderTheBuildsPolicy) {
  // The clock stands at noon on 2027-01-04, so the first expiry is 15 and a half days ahead and
  // the second as far back, well beyond the 24-hour allowance.
  const std::string within = manifest(0, "2027-01-20T00:00:00Z"), past = manifest(0, "2026-12-20T00:00:00Z");
  const std::string bare = manifest();
  EXPECT_TRUE(accept(within, sigOf(k.a, within)));
  EXPECT_EQ(accept(past, sigOf(k.a, past)).error().message(),
            "manifest expired on 2026-12-20 00:00:00 UTC; the publisher must sign it again");
  // The same text and signature are refused below under `expiring`, so only the build's flag makes
  // the difference.
  EXPECT_TRUE(accept(bare, sigOf(k.a, bare)));
  const TrustRoot expiring{{k.a.hex()}, 1, true};
  EXPECT_TRUE(accept(within, sigOf(k.a, within), expiring));
  // No key document is in force here, so the message must name the build as the source of the
  // demand.
  EXPECT_NE(accept(bare, sigOf(k.a, bare), expiring).error().message().find("this launcher's build requires one"),
            std::string::npos);
}

}  // namespace
}  // namespace vh::update
