// The update with keys that change and manifests that expire, against the scripted server: what
// is fetched, what the install keeps, and that the update goes on only with a manifest believed.

#include <gtest/gtest.h>

#include "update/accept_manifest.h"
#include "update/key_document.h"
#include "install/install_layout.h"
#include "tests/support/run_update_fixture.h"

namespace vh::update {
namespace {

// Drives whole updates against the scripted server under a root key and a separate release key,
// and checks the requests made, the files left in the install and the verdicts an observer hears.
// The fixture's own key signs the key document and the manifest's .sig, while a key pair made in
// SetUp signs .sigs, so the outcome shows which key was believed. Tests that loop over cases call
// SetUp again for each one, which replaces that pair; documents and signatures must therefore be
// made after it.
class RunUpdateWithKeys : public RunUpdate {
 public:
  void SetUp() override {
    RunUpdate::SetUp();
    auto pair = crypto::ed25519Generate();
    ASSERT_TRUE(pair);
    newSecret = pair->secret;
    newKey = pair->publicKey;
  }

  // The fixture's key stays the root; release key: the new one.
  std::string keyDocument(std::uint64_t version, bool expire = false) {
    KeyDocument d;
    d.version = version;
    d.releaseKeys = {newKey};
    d.releaseThreshold = 1;
    auto root = decodeHexArray<32>(publicKey);
    d.rootKeys = {*root};
    d.rootThreshold = 1;
    d.manifestsExpire = expire;
    // The body is signed before the signatures are filled in. Ed25519 is deterministic, so within
    // one SetUp the same arguments give the same text again, and a test can compare a kept file
    // with a second call.
    auto s = crypto::ed25519Sign(secret, asBytes(keyDocumentBody(d)));
    d.signatures = {{*root, *s}};
    return formatKeyDocument(d);
  }

  // The manifest with `extra` JSON members, .sig by the fixture's key, .sigs by the new one.
  void publishSigned(const std::string& extra) {
    std::string text =
        manifestFor("0.9.1", "/downloads/game-0.9.1.zip", encodeHex(crypto::sha256(test::bytes(archive))));
    // The members go in before the last character, which must be the closing brace, and `extra`
    // must bring its own leading comma: {"a":1} with ,"b":2 becomes {"a":1,"b":2}. This comes
    // before any signing, so both signatures cover the final text.
    text.insert(text.size() - 1, extra);
    publish(text);
    auto s = crypto::ed25519Sign(newSecret, test::bytes(text));
    ASSERT_TRUE(s);
    const std::vector<KeySignature> sigs{{newKey, *s}};
    server.serve(std::string(manifestUrl) + ".sigs", test::answer(formatSignatureFile(sigs)));
  }

  crypto::SecretKey newSecret{};
  crypto::PublicKey newKey{};
};

TEST_F(RunUpdateWithKeys, AManifestNamingANewerDocumentFetchesKeepsAndObeysIt) {
  server.serve(std::string(manifestUrl) + ".keys", test::answer(keyDocument(1)));
  publishSigned(R"(,"keys_version":1)");
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->updated);
  // The order is part of the check. The manifest and .sig come first, under the built-in key;
  // "keys_version":1 then leads to .keys, whose only release key is the new one, so .sigs is
  // needed before the archive is asked for.
  const std::vector<std::string> asked{manifestUrl, std::string(manifestUrl) + ".sig",
                                       std::string(manifestUrl) + ".keys", std::string(manifestUrl) + ".sigs",
                                       archiveUrl};
  EXPECT_EQ(server.requests(), asked);
  EXPECT_EQ(test::readText(keptKeyDocumentPath(install)), keyDocument(1));

  // From now on the old key alone is refused, whatever the server says, and nothing changes.
  test::writeText(install + "/version.txt", "0.9.0\n");
  server.serve(std::string(manifestUrl) + ".keys", test::statusOnly(404));
  server.serve(std::string(manifestUrl) + ".sigs", test::statusOnly(404));
  outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message().find("manifest signed by 0 of the 1 release key(s) of key document version 1"),
            std::string::npos)
      << outcome.error().message();
  EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
}

TEST_F(RunUpdateWithKeys, AKeptDocumentThatCannotBeWrittenIsStillObeyedThisStart) {
  server.serve(std::string(manifestUrl) + ".keys", test::answer(keyDocument(1)));
  publishSigned(R"(,"keys_version":1)");
  // Matching on part of the path fails the create of the temporary as well as of the kept file
  // itself, since both names contain keys.txt. Neither may be left behind.
  files.failWhen = [](std::string_view op, std::string_view path) {
    return op == "create" && path.find("keys.txt") != std::string_view::npos;
  };
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_FALSE(test::exists(keptKeyDocumentPath(install)));
  EXPECT_FALSE(test::exists(keptKeyDocumentPath(install) + std::string(install::rewriteTempSuffix)));
}

TEST_F(RunUpdateWithKeys, ExpiryIsCheckedBeforeTheVersionAndNothingIsFetchedPastIt) {
  struct Case {
    const char* name;
    std::string extra;
    const char* now;
    std::string error;  // "" for an applied update
  };
  // The first refusal for age is 48 hours past the expiry, while 23 hours past still applies. The
  // malformed values are refused although their clock stands weeks before the date they seem to
  // mean.
  const std::vector<Case> cases{
      {"within its time", R"(,"expires":"2027-02-01T00:00:00Z")", "2027-01-04T00:00:00Z", ""},
      {"a day past: the clock may be ahead", R"(,"expires":"2027-02-01T00:00:00Z")", "2027-02-01T23:00:00Z", ""},
      {"expired", R"(,"expires":"2027-02-01T00:00:00Z")", "2027-02-03T00:00:00Z",
       "manifest expired on 2027-02-01 00:00:00 UTC; the publisher must sign it again"},
      {"not a time", R"(,"expires":"2027-02-01")", "2027-01-04T00:00:00Z", "manifest \"expires\" is \"2027-02-01\""},
      {"a number", R"(,"expires":20270201)", "2027-01-04T00:00:00Z", "manifest: expires: expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    publishSigned(c.extra);
    const auto now = *parseExpiry(c.now);
    UpdateSystem system(files);
    system.makeClient = [this](std::chrono::nanoseconds t) { return server.client(t); };
    system.now = [now] { return now; };
    // Counted from here, so requests logged by earlier cases cannot enter the difference.
    const std::size_t asked = server.requests().size();
    auto outcome = runUpdate(manifestUrl, publicKey, install, system);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_TRUE(outcome->updated);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error().message().find(c.error), std::string::npos) << outcome.error().message();
      EXPECT_EQ(server.requests().size() - asked, 2u);  // the manifest and its .sig, never the archive
      EXPECT_EQ(test::readText(install + "/version.txt"), "0.9.0\n");
    }
  }
}

// What a watcher hears of the trust step: each verdict as the run reached it, with the key
// document version it stood under, and nothing past the step that refused.
struct HeardTrust : UpdateObserver {
  void onSignatureChecked(const Status& verdict) override {
    heard.push_back(verdict ? "signatures ok" : "signatures: " + verdict.error().message());
  }
  void onTrustState(const TrustState& state) override { heard.push_back("under " + state.describe()); }
  // `state` is the one in force after the check, so a newer document just taken up already shows
  // here, while onTrustState reported the one before it.
  void onKeysVersionChecked(const Status& verdict, const TrustState& state) override {
    heard.push_back((verdict ? "keys_version ok" : "keys_version: " + verdict.error().message()) + ", now under " +
                    state.describe());
  }
  void onExpiryChecked(const Status& verdict) override {
    heard.push_back(verdict ? "expiry ok" : "expiry: " + verdict.error().message());
  }
  std::vector<std::string> heard;
};

TEST_F(RunUpdateWithKeys, TheObserverHearsTheVerdictsTheUpdateActsOn) {
  // substr(6) below drops the leading "under ", since the expected line supplies its own "now
  // under ".
  const std::string builtIn = "under this launcher's built-in keys";
  struct Case {
    const char* name;
    // A function rather than ready text: the table is built once, but each case's SetUp makes a
    // new key pair, and the documents must be signed for that one.
    std::function<void(RunUpdateWithKeys&)> arrange;
    std::vector<std::string> heard;
  };
  // The second case puts the document straight into the install, so the run starts under version 1
  // and .sig by the old key counts for nothing. Its list ends at the trust state, because a
  // refused signature stops the run before the keys_version and expiry checks.
  const std::vector<Case> cases{
      {"a newer document named",
       [](RunUpdateWithKeys& t) {
         t.server.serve(std::string(manifestUrl) + ".keys", test::answer(t.keyDocument(1)));
         t.publishSigned(R"(,"keys_version":1)");
       },
       {"signatures ok", builtIn, "keys_version ok, now under key document version 1", "expiry ok"}},
      {"the old key after the document is kept",
       [](RunUpdateWithKeys& t) { t.put(".vanterholme/keys.txt", t.keyDocument(1)); },
       {"signatures: manifest signed by 0 of the 1 release key(s) of key document version 1; 1 needed; .sig: no "
        "release key verifies it; .sigs: unexpected status 404 for " +
            std::string(manifestUrl) + ".sigs; .keys: unexpected status 404 for " + std::string(manifestUrl) + ".keys",
        "under key document version 1"}},
      {"expired",
       [](RunUpdateWithKeys& t) { t.publishSigned(R"(,"expires":"2020-02-01T00:00:00Z")"); },
       {"signatures ok", builtIn, "keys_version ok, now under " + builtIn.substr(6),
        "expiry: manifest expired on 2020-02-01 00:00:00 UTC; the publisher must sign it again"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Each case from a new install and neither document published, whatever the last one left.
    (void)platform::realFileSystem().remove(keptKeyDocumentPath(install));
    server.serve(std::string(manifestUrl) + ".keys", test::statusOnly(404));
    server.serve(std::string(manifestUrl) + ".sigs", test::statusOnly(404));
    // After the 404 answers, so that what a case publishes replaces them.
    c.arrange(*this);
    HeardTrust seen;
    UpdateSystem system(files);
    system.makeClient = [this](std::chrono::nanoseconds t) { return server.client(t); };
    system.observer = seen;
    const auto outcome = runUpdate(manifestUrl, publicKey, install, system);
    EXPECT_EQ(seen.heard, c.heard);
    // Expiry is the last verdict heard, so the update may succeed exactly when the list ends in
    // "expiry ok"; a list cut short or ending in a refusal must go with a failed outcome.
    EXPECT_EQ(static_cast<bool>(outcome), c.heard.back() == "expiry ok");
  }
}

}  // namespace
}  // namespace vh::update
