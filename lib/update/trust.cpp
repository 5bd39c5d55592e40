/*
 * Decides which keys are believed and whether a manifest's expiry time still allows it. Key texts
 * are gathered by makeTrustRoot and decoded by builtInTrust into a first state, which advanceTrust
 * moves to a newer key document once enough root keys signed it; adoptKept lays a stored document
 * over the built-in state without checking signatures. Both root checks count through
 * validSigners, and checkExpiry reads the expiry flags of the resulting state. States come in by
 * const reference and go out as new values, so a refused document leaves the caller's state as it
 * was.
 */
#include "update/trust.h"

#include <algorithm>

#include "core/format.h"
#include "core/text.h"

namespace vh::update {
namespace {

bool contains(const std::vector<crypto::PublicKey>& keys, const crypto::PublicKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Passes when at least `set.threshold` different keys of `set` signed the text keyDocumentBody
// gives for the document. `whose` only words the message: "the" for the current root, "its own"
// for the root the document names.
Status enoughSigners(const char* whose, const KeySet& set, const KeyDocument& document) {
  const std::string body = keyDocumentBody(document);
  const std::size_t got = validSigners(set, asBytes(body), document.signatures).size();
  if (got >= set.threshold) return {};
  return fail(strprintf("key document version %llu has valid signatures by %zu of %s %zu root key(s); %zu needed",
                        static_cast<unsigned long long>(document.version), got, whose, set.keys.size(), set.threshold));
}

// Two digits at `at`, or -1.
int twoDigits(std::string_view text, std::size_t at) {
  // There is no bounds check: the caller must know that `at + 1` lies inside the text, as
  // parseExpiry does from its size test.
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

TrustRoot makeTrustRoot(std::string_view publicKey, std::string_view moreRootKeys, std::size_t threshold,
                        bool manifestsExpire) {
  // The public key goes in first and as it stands, even when blank, so a bad one is refused by
  // builtInTrust and not dropped here.
  TrustRoot root{{std::string(publicKey)}, threshold, manifestsExpire};
  for (std::string_view key : splitFields(moreRootKeys, ',')) {
    if (!trimSpace(key).empty()) root.keys.emplace_back(trimSpace(key));
  }
  return root;
}

std::string TrustState::describe() const {
  if (version == 0) return "this launcher's built-in keys";
  return "key document version " + std::to_string(version);
}

Result<TrustState> builtInTrust(const TrustRoot& root) {
  TrustState state;
  for (const std::string& text : root.keys) {
    auto key = decodeHexArray<32>(text);
    if (!key) return fail("invalid public key");
    // Duplicates are dropped after decoding, so one key written in capitals and in small letters
    // is one key. The threshold is then held against the distinct keys: the same key given twice
    // with a threshold of 2 is refused.
    if (!contains(state.root.keys, *key)) state.root.keys.push_back(*key);
  }
  if (root.threshold == 0 || root.threshold > state.root.keys.size()) {
    return fail(strprintf("root threshold %zu with %zu root key(s): it must be 1 to the number of keys", root.threshold,
                          state.root.keys.size()));
  }
  state.root.threshold = root.threshold;
  state.release = state.root;
  state.buildRequiresExpiry = root.manifestsExpire;
  return state;
}

Result<TrustState> advanceTrust(const TrustState& current, const KeyDocument& document) {
  const auto version = static_cast<unsigned long long>(document.version);
  if (document.version < current.version) {
    return fail(
        strprintf("key document version %llu is older than version %llu, which this install keeps: refused "
                  "(an older one replayed)",
                  version, static_cast<unsigned long long>(current.version)));
  }
  // Only the bodies are compared, so the same content under other signatures is still the same
  // document. Without a kept document an equal version, 0 against the built-in state, goes on to
  // the signature checks.
  if (document.version == current.version && current.document) {
    if (keyDocumentBody(document) == keyDocumentBody(*current.document)) return current;
    return fail(strprintf("key document version %llu differs from the version %llu this install keeps: refused",
                          version, version));
  }
  VH_TRY(enoughSigners("the", current.root, document));
  // Starting from a copy keeps buildRequiresExpiry, so a document can add the demand for an expiry
  // but cannot lift the build's.
  TrustState next = current;
  next.root = {document.rootKeys, document.rootThreshold};
  // A root the document changes must sign it too: a new key mistyped or lost would
  // otherwise leave every launcher with no way to believe the next document.
  VH_TRY(enoughSigners("its own", next.root, document));
  next.release = {document.releaseKeys, document.releaseThreshold};
  next.version = document.version;
  next.documentRequiresExpiry = document.manifestsExpire;
  next.document = document;
  return next;
}

TrustState adoptKept(const TrustState& builtIn, const KeyDocument& document) {
  TrustState state = builtIn;
  state.root = {document.rootKeys, document.rootThreshold};
  state.release = {document.releaseKeys, document.releaseThreshold};
  state.version = document.version;
  state.documentRequiresExpiry = document.manifestsExpire;
  state.document = document;
  return state;
}

std::vector<crypto::PublicKey> validSigners(const KeySet& set, std::span<const std::uint8_t> message,
                                            std::span<const KeySignature> signatures) {
  std::vector<crypto::PublicKey> out;
  for (const KeySignature& s : signatures) {
    // Unknown and already counted keys are skipped before the verification. A key is counted only
    // once a signature of its own verified, so a bad signature does not spoil a good one by the
    // same key later in the list.
    if (!contains(set.keys, s.key) || contains(out, s.key)) continue;
    if (crypto::ed25519Verify(s.key, message, s.signature)) out.push_back(s.key);
  }
  return out;
}

std::optional<std::chrono::sys_seconds> parseExpiry(std::string_view text) {
  // 2027-02-01T00:00:00Z
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z')
    return std::nullopt;
  // The size and separators are settled by now, so every pair lies inside the text. A pair that is
  // not two digits gives -1, which the range tests below refuse.
  const int y1 = twoDigits(text, 0), y2 = twoDigits(text, 2), mo = twoDigits(text, 5), d = twoDigits(text, 8);
  const int h = twoDigits(text, 11), mi = twoDigits(text, 14), s = twoDigits(text, 17);
  // Seconds stop at 59, so a leap second written as 60 is refused. The day has no upper limit
  // here.
  if (y1 < 0 || y2 < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(y1 * 100 + y2), std::chrono::month(mo), std::chrono::day(d)};
  // Holds the day against its month and year: 2027-02-30 passes the range tests with a day of 30
  // and is refused here.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s);
}

namespace {

std::string expiryText(std::chrono::sys_seconds time, const char* form) {
  // Rounding down, where a cast would round toward zero, keeps the time of day from going negative
  // for times before 1970.
  const auto days = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss clock(time - days);
  return strprintf(form, static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                   static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
}

}  // namespace

std::string formatExpiry(std::chrono::sys_seconds time) { return expiryText(time, "%04d-%02u-%02uT%02d:%02d:%02dZ"); }

std::string describeExpiry(std::chrono::sys_seconds time) {
  return expiryText(time, "%04d-%02u-%02u %02d:%02d:%02d UTC");
}

Status checkExpiry(const TrustState& state, std::string_view expires, std::chrono::system_clock::time_point now) {
  if (expires.empty()) {
    if (!state.requiresExpiry()) return {};
    return fail("manifest has no \"expires\", but " +
                (state.documentRequiresExpiry ? state.describe() : std::string("this launcher's build")) +
                " requires one: refused (a manifest from before expiry times, replayed?)");
  }
  const auto time = parseExpiry(expires);
  if (!time) {
    return fail("manifest \"expires\" is " + quoteEscaped(expires) + ", not a UTC time such as 2027-02-01T00:00:00Z");
  }
  // Exactly 24 hours late is still accepted: an expiry of 2027-02-01T10:20:30Z holds through
  // 2027-02-02T10:20:30Z and fails after it.
  if (now > *time + expiryAllowance) {
    return fail("manifest expired on " + describeExpiry(*time) + "; the publisher must sign it again");
  }
  return {};
}

}  // namespace vh::update
