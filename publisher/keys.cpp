/*
 * Turns key files, expiry options and JSON documents into signed files that a launcher reads. Key
 * files are decoded first, and a manifest's text is signed byte for byte, so the text has to be
 * final before signing starts. Re-signing reads a published manifest, edits its JSON, takes the
 * version of the key document beside it, and hands the result to the same placing step that stages
 * and renames the manifest with its signatures. Key documents are returned as text, and their
 * signatures cover a body derived from the parsed document. Failures travel back as Result or
 * Status values.
 */
#include "keys.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/small_files.h"
#include "release.h"
#include "staged_file.h"
#include "update/fetch.h"
#include "update/key_document.h"
#include "update/manifest.h"
#include "update/rollout.h"
#include "update/trust.h"

namespace vh::release {
namespace {

Result<std::vector<crypto::PublicKey>> readPublicKeys(platform::FileSystem& files, std::span<const std::string> paths) {
  std::vector<crypto::PublicKey> out;
  for (const std::string& path : paths) {
    VH_TRY_ASSIGN(key, readPublicKey(files, path));
    out.push_back(key);
  }
  return out;
}

// The public key is derived from the secret and stored beside the signature, so a reader can tell
// which key made it and signKeyDocument can find an earlier signature by the same key.
Result<update::KeySignature> signWith(const crypto::SecretKey& secret, std::span<const std::uint8_t> message) {
  VH_TRY_ASSIGN(pub, crypto::ed25519PublicFromSecret(secret));
  VH_TRY_ASSIGN(signature, crypto::ed25519Sign(secret, message));
  return update::KeySignature{pub, signature};
}

// A document as large as a launcher reads it, at most (`cap`).
Result<std::string> readText(platform::FileSystem& files, const std::string& path, std::size_t cap) {
  VH_TRY_ASSIGN(text, platform::readSmallFile(files, path, cap));
  if (!text) {
    return fail(strprintf("%s: larger than the %zu bytes a launcher reads", platform::nativePath(path).c_str(), cap));
  }
  return std::move(*text);
}

}  // namespace

// All or nothing: the first unreadable key ends the call. An empty path list gives an empty
// result, which placeSignedManifest refuses.
Result<std::vector<crypto::SecretKey>> readSecretKeys(platform::FileSystem& files, std::span<const std::string> paths) {
  std::vector<crypto::SecretKey> out;
  for (const std::string& path : paths) {
    VH_TRY_ASSIGN(key, readSecretKey(files, path));
    out.push_back(key);
  }
  return out;
}

Result<crypto::PublicKey> readPublicKey(platform::FileSystem& files, std::string_view path) {
  // Far more than the digits and a line ending: anything longer is not such a file.
  VH_TRY_ASSIGN(data, platform::readSmallFile(files, path, 4096));
  // A file over the cap yields no data and so ends in the same error as text that does not decode
  // to 32 bytes.
  auto decoded = data ? decodeHexArray<32>(*data) : std::nullopt;
  if (!decoded) return fail(std::string(path) + ": not a public key (64 hex digits)");
  return *decoded;
}

// The result is a UTC time as text, or an empty string for no expiry. The fallback applies only
// when the option is empty, so an explicit "never" overrides a fallback of "30d".
Result<std::string> resolveExpiry(std::string_view option, std::string_view fallback,
                                  std::chrono::system_clock::time_point now) {
  const std::string_view text = option.empty() ? fallback : option;
  if (text == "never" || text.empty()) return std::string();
  if (update::parseExpiry(text)) return std::string(text);
  const char unit = text.back();
  unsigned count = 0;
  const std::string_view digits = text.substr(0, text.size() - 1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // from_chars stops at the first character that is not a digit, so the end check is what refuses
  // "3x0d", while a number too big for unsigned comes back as an error. The limit of 3660 applies
  // to the count in either unit: "3660h" passes and "3661d" does not.
  if ((unit != 'd' && unit != 'h') || digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      count == 0 || count > 3660) {
    return fail("-expires " + quoteEscaped(text) +
                ": expected a number of days or hours from now (30d, 12h), a UTC time such as 2027-02-01T00:00:00Z, "
                "or never");
  }
  // "30d" becomes 24 * 30 = 720 hours. The sum is then floored to whole seconds before it is
  // formatted.
  const auto span = unit == 'd' ? std::chrono::hours(24) * count : std::chrono::hours(count);
  return update::formatExpiry(std::chrono::floor<std::chrono::seconds>(now + span));
}

// A time equal to now is already refused. Text that does not parse as a time, such as the empty
// string for no expiry, passes.
Status requireFutureExpiry(std::string_view expires, std::chrono::system_clock::time_point now) {
  const auto time = update::parseExpiry(expires);
  if (time && *time <= now) {
    return fail("-expires " + std::string(expires) + " is not in the future: no launcher would take the manifest");
  }
  return {};
}

// Gives nullopt when no key document is found beside the manifest. One that is there but too large
// or malformed is an error, so a damaged document is not mistaken for an absent one.
Result<std::optional<std::uint64_t>> publishedKeysVersion(platform::FileSystem& files,
                                                          const std::string& manifestFile) {
  const std::string path = manifestFile + std::string(update::keyDocumentSuffix);
  if (!files.stat(path)) return std::nullopt;
  VH_TRY_ASSIGN(text, readText(files, path, update::maxKeyDocumentSize));
  auto document = update::parseKeyDocument(text);
  if (!document) return fail(Error::wrap(platform::nativePath(path) + ": ", document.error()));
  return document->version;
}

// The first key makes the ".sig" file and the others go into the separate signatures file, so the
// order of the keys matters. `rerun` is the command name quoted in the advice given if a rename
// fails midway.
Status placeSignedManifest(platform::FileSystem& files, const std::string& manifestFile, std::string_view text,
                           std::span<const crypto::SecretKey> keys, std::string_view rerun) {
  if (keys.empty()) return fail("at least one -key is needed");
  VH_TRY_ASSIGN(signature, signDocument(keys.front(), asBytes(text)));
  const std::string sigsFile = manifestFile + std::string(update::signatureFileSuffix);
  std::optional<std::string> sigsText;
  // With one key, a signatures file left from an earlier run is still rewritten, with an empty
  // list. Left alone, it would hold signatures over the previous manifest text.
  if (keys.size() > 1 || files.stat(sigsFile)) {
    std::vector<update::KeySignature> others;
    for (const auto& key : keys.subspan(1)) {
      VH_TRY_ASSIGN(signed_, signWith(key, asBytes(text)));
      others.push_back(signed_);
    }
    sigsText = update::formatSignatureFile(others);
  }
  VH_TRY(files.makeDirs(parentPath(manifestFile)));
  VH_TRY_ASSIGN(manifest, stageBytes(files, manifestFile, asBytes(text)));
  VH_TRY_ASSIGN(sig, stageBytes(files, manifestFile + ".sig", asBytes(signature)));
  std::optional<platform::StagedFile> sigs;
  if (sigsText) {
    VH_TRY_ASSIGN(staged, stageBytes(files, sigsFile, asBytes(*sigsText)));
    sigs.emplace(std::move(staged));
  }
  // Every document is whole on disk before any is renamed, so the window is just the renames. A
  // launcher asks for the manifest and then for its signature. Renaming the manifest first, it
  // sees a mismatched pair only when both renames fall between its two requests (or both
  // requests between the renames); renaming the signature first would also catch every launcher
  // whose requests merely overlap the renames. Either way a launcher caught in it fails its
  // signature check, changes nothing, and updates on its next start.
  VH_TRY(manifest.commit(platform::StagedFile::Flush::no));
  // Used only once the manifest has been renamed, when the old signature no longer matches. The
  // same inputs are asked for because the signature must cover exactly the text now in place.
  auto advice = [&](const Error& error) {
    return fail(Error::wrap(platform::nativePath(manifestFile) +
                                ": the new manifest is in place but its signature is not, so launchers refuse it; "
                                "once the cause is fixed, run the same " +
                                std::string(rerun) +
                                " again (same files, -version, -date and -changelog) to put the signature in place: ",
                            error));
  };
  if (auto done = sig.commit(platform::StagedFile::Flush::no); !done) return advice(done.error());
  if (sigs) {
    if (auto done = sigs->commit(platform::StagedFile::Flush::no); !done) return advice(done.error());
  }
  return {};
}

Result<std::string> makeKeyDocument(platform::FileSystem& files, const KeyDocumentInput& input,
                                    std::span<const crypto::SecretKey> keys) {
  update::KeyDocument document;
  document.version = input.version;
  VH_TRY_ASSIGN(release, readPublicKeys(files, input.releasePubPaths));
  VH_TRY_ASSIGN(root, readPublicKeys(files, input.rootPubPaths));
  document.releaseKeys = std::move(release);
  document.releaseThreshold = input.releaseThreshold;
  document.rootKeys = std::move(root);
  document.rootThreshold = input.rootThreshold;
  document.manifestsExpire = input.manifestsExpire;
  VH_TRY(update::checkKeyDocument(document));
  return signKeyDocument(update::formatKeyDocument(document), keys);
}

// Adds signatures to those the document already has. Signing a document that carries A and B with
// keys B and C leaves A, the new B, then C.
Result<std::string> signKeyDocument(std::string_view text, std::span<const crypto::SecretKey> keys) {
  VH_TRY_ASSIGN(document, update::parseKeyDocument(text));
  const std::string body = update::keyDocumentBody(document);
  for (const auto& key : keys) {
    VH_TRY_ASSIGN(signature, signWith(key, asBytes(body)));
    // Drops this key's earlier signature first, so signing again replaces it and does not list the
    // key twice.
    std::erase_if(document.signatures, [&](const update::KeySignature& s) { return s.key == signature.key; });
    document.signatures.push_back(signature);
  }
  VH_TRY(update::checkKeyDocument(document));
  return update::formatKeyDocument(document);
}

Result<std::string> resignManifest(platform::FileSystem& files, const ResignInput& input) {
  const std::string manifestFile = joinPath({input.root, input.manifestPath});
  const std::string shown = platform::nativePath(manifestFile);
  VH_TRY_ASSIGN(keys, readSecretKeys(files, input.keyPaths));
  VH_TRY_ASSIGN(text, readText(files, manifestFile, update::maxDocumentSize));
  auto read = update::parseManifest(asBytes(text));
  if (!read) return fail(Error::wrap(shown + ": a launcher cannot read the manifest published there: ", read.error()));
  if (input.rolloutPercent) {
    VH_TRY(update::requireRolloutPercent(*input.rolloutPercent));
    // An equal share is allowed: at 25 percent published, 25 or 40 passes and 10 is refused.
    if (*input.rolloutPercent < read->RolloutPercent) {
      return fail(
          strprintf("%s: version %s is offered to %lld%% of installs already; a share only rises (the "
                    "installs that took it keep it; withdraw a bad release instead)",
                    shown.c_str(), read->Version.c_str(), static_cast<long long>(read->RolloutPercent)));
    }
  }
  // The raw JSON is edited, not the parsed manifest, so fields this code does not know survive and
  // the order is kept. Exceptions are off, so bad text gives a discarded value that fails the
  // object check.
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!json.is_object()) return fail(shown + ": the manifest published there is not a JSON object");
  VH_TRY_ASSIGN(keysVersion, publishedKeysVersion(files, manifestFile));
  // An empty expiry removes the published one; it does not mean "leave as it was".
  if (input.expires.empty()) {
    json.erase("expires");
  } else {
    json["expires"] = input.expires;
  }
  if (keysVersion) json["keys_version"] = *keysVersion;
  // A share already named keeps its place, so only its value changes.
  if (input.rolloutPercent && *input.rolloutPercent == 100) json.erase("rollout_percent");
  // A share of 100 is written as no field at all, so only smaller values are stored. With no share
  // given, the published field stays untouched.
  if (input.rolloutPercent && *input.rolloutPercent < 100) json["rollout_percent"] = *input.rolloutPercent;
  const std::string next = json.dump(2) + "\n";
  // The edited text must parse as a manifest before anything on disk is replaced.
  VH_TRY(update::parseManifest(asBytes(next)));
  VH_TRY(placeSignedManifest(files, manifestFile, next, keys, "resign"));
  return manifestFile;
}

}  // namespace vh::release
