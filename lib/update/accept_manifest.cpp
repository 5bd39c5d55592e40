/*
 * Decides whether an update manifest is believed, and with which trust state. acceptManifest runs
 * the checks in a fixed order: enough release keys signed the bytes, the bytes parse, the key
 * document version they name is reached, and the trust has not expired. ManifestTrust carries the
 * state through these steps, starting from the built-in root, then a kept key document, then a
 * published one. Each further document is fetched at most once and only when what is at hand does
 * not suffice, and the notes gathered on the way make up the error text.
 */
#include "update/accept_manifest.h"

#include <algorithm>
#include <optional>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "platform/small_files.h"
#include "update/fetch.h"

namespace vh::update {
namespace {

// A kept document that is missing, unreadable, over the size cap or malformed counts as none: the
// caller then goes on from the built-in trust instead of failing.
std::optional<KeyDocument> readKept(std::string_view installDir, platform::FileSystem& files) {
  auto text = platform::readSmallFile(files, keptKeyDocumentPath(installDir), maxKeyDocumentSize);
  if (!text || !*text) return std::nullopt;
  auto document = parseKeyDocument(**text);
  if (!document) return std::nullopt;
  return std::move(*document);
}

// Temporary, then rename: a kept document is whole or the one before it stays.
Status keep(std::string_view installDir, const KeyDocument& document, platform::FileSystem& files) {
  const std::string path = keptKeyDocumentPath(installDir);
  // The temporary file is created beside the final one, so their folder has to exist first.
  VH_TRY(files.makeDirs(parentPath(path)));
  return platform::writeStaged(files, path, path + std::string(install::rewriteTempSuffix),
                               asBytes(formatKeyDocument(document)), 0644, platform::StagedFile::Flush::yes);
}

}  // namespace

ManifestTrust::ManifestTrust(std::span<const std::uint8_t> manifest, std::string_view signatureText,
                             const TrustDocuments& documents, std::string_view installDir, platform::FileSystem& files)
    : manifest_(manifest), documents_(documents), installDir_(installDir), files_(files) {
  // Text that does not decode to 64 bytes leaves sig_ empty and is no failure yet, since the
  // signature file may still bring enough signers.
  if (auto sig = decodeHexArray<64>(signatureText)) sig_ = *sig;
}

Status ManifestTrust::signatures(const TrustRoot& root) {
  VH_TRY_ASSIGN(builtIn, builtInTrust(root));
  // Taken here because the next line moves builtIn away.
  const bool legacyRoot = builtIn.root.keys.size() == 1 && builtIn.root.threshold == 1;
  state_ = std::move(builtIn);
  if (auto kept = readKept(installDir_, files_)) state_ = adoptKept(state_, *kept);
  if (enough()) return {};
  // Too few signers may mean that the release keys have changed, so any newer key document is
  // tried (0 sets no minimum) and the signatures are counted again whether or not it was adopted.
  newerKeyDocument(0);
  if (enough()) return {};
  // With a single root key, no key document in the state and neither extra document found, the
  // .sig file was the only evidence, so its own error is the whole message.
  if (legacyRoot && state_.version == 0 && !keysFound_ && !sigsFound_) return fail(sigError_);
  return fail(shortfall());
}

Status ManifestTrust::keysVersion(std::int64_t named) {
  // The sign is tested before the cast: -1 as an unsigned number would pass for a huge version.
  if (named <= 0 || static_cast<std::uint64_t>(named) <= state_.version) return {};
  if (!newerKeyDocument(static_cast<std::uint64_t>(named))) {
    return fail(strprintf("the manifest names key document version %lld, newer than %s: ",
                          static_cast<long long>(named), state_.describe().c_str()) +
                keysNote_);
  }
  // The state has just moved to other release keys, so signers counted under the old ones no
  // longer prove anything.
  if (!enough()) return fail(shortfall());
  return {};
}

// The release keys that signed the manifest, from ".sig" and, when that is not enough, from
// the signature file.
bool ManifestTrust::enough() {
  // Counted afresh on each call, because state_ may have changed since the last one.
  signers_.clear();
  sigError_ = sig_ ? "ed25519 signature verification failed" : "invalid signature format";
  if (sig_) {
    for (const auto& key : state_.release.keys) {
      if (crypto::ed25519Verify(key, manifest_, *sig_)) {
        signers_.push_back(key);
        sigError_.clear();
        // One signature counts for one key at most.
        break;
      }
    }
  }
  // Returning here spares the fetch of the signature file when .sig alone meets the threshold.
  if (signers_.size() >= state_.release.threshold) return true;
  loadSignatureFile();
  for (const auto& key : validSigners(state_.release, manifest_, extra_)) {
    // A key counts once however many signatures it gave. With a threshold of 2, .sig by key A and
    // a signature file by A and B give the signers A and B, which is enough; a file by A alone
    // leaves one signer, which is not.
    if (std::find(signers_.begin(), signers_.end(), key) == signers_.end()) signers_.push_back(key);
  }
  return signers_.size() >= state_.release.threshold;
}

void ManifestTrust::loadSignatureFile() {
  if (sigsTried_) return;
  // Set before the fetch, so a failure is not retried either; its note stays for shortfall().
  sigsTried_ = true;
  auto bytes = documents_.signatures();
  if (!bytes) {
    sigsNote_ = bytes.error().message();
    return;
  }
  // Found means fetched, even if parsing then fails: signatures() uses this to choose its message.
  sigsFound_ = true;
  auto parsed = parseSignatureFile(asText(*bytes));
  if (!parsed) {
    sigsNote_ = parsed.error().message();
    return;
  }
  extra_ = std::move(*parsed);
}

// Fetches the key document once and moves to it when it is newer than the state and enough
// root keys signed it; `atLeast` is the version the manifest names (0: any newer). False, with
// keysNote_ saying why, when the state stays.
bool ManifestTrust::newerKeyDocument(std::uint64_t atLeast) {
  // A second call reuses fetched_, or fails at once with the first call's note still in place.
  if (!keysTried_) {
    keysTried_ = true;
    auto bytes = documents_.keyDocument();
    if (!bytes) {
      keysNote_ = bytes.error().message();
      return false;
    }
    keysFound_ = true;
    auto parsed = parseKeyDocument(asText(*bytes));
    if (!parsed) {
      keysNote_ = parsed.error().message();
      return false;
    }
    fetched_ = std::move(*parsed);
  }
  if (!fetched_) return false;
  // For example, a manifest naming version 5 while version 4 is published stops here, before the
  // state is touched.
  if (fetched_->version < atLeast) {
    keysNote_ =
        strprintf("the key document published holds version %llu", static_cast<unsigned long long>(fetched_->version));
    return false;
  }
  // Version and body must both match to count as the same document; one with an equal version but
  // another body goes on to advanceTrust for a verdict.
  if (fetched_->version == state_.version && state_.document &&
      keyDocumentBody(*fetched_) == keyDocumentBody(*state_.document)) {
    keysNote_ = "the key document published is " + state_.describe() + ", the one this install keeps";
    return false;
  }
  auto next = advanceTrust(state_, *fetched_);
  if (!next) {
    keysNote_ = next.error().message();
    return false;
  }
  // The state changes only after advanceTrust succeeds, so each failure above leaves the earlier
  // trust in force.
  state_ = std::move(*next);
  keysNote_.clear();
  // Not kept (a folder that refuses writes): believed for this start, fetched again next time.
  (void)keep(installDir_, *fetched_, files_);
  return true;
}

// Describes the latest count by enough(), followed by what each source contributed or why it did
// not, so one message covers .sig, the signature file and the key document.
std::string ManifestTrust::shortfall() const {
  std::string out = strprintf("manifest signed by %zu of the %zu release key(s) of %s; %zu needed", signers_.size(),
                              state_.release.keys.size(), state_.describe().c_str(), state_.release.threshold);
  if (!sigError_.empty()) {
    out += sig_ ? "; .sig: no release key verifies it" : "; .sig: " + sigError_;
  }
  if (!sigsNote_.empty()) {
    out += "; " + std::string(signatureFileSuffix) + ": " + sigsNote_;
  } else if (sigsFound_) {
    out += strprintf("; %s: %zu signature(s), none more by a release key", std::string(signatureFileSuffix).c_str(),
                     extra_.size());
  }
  if (!keysNote_.empty()) out += "; " + std::string(keyDocumentSuffix) + ": " + keysNote_;
  return out;
}

// The returned functions fetch only when called. They hold the client by reference, so it must
// outlive them, but each has its own copy of the URL with the suffix appended.
TrustDocuments documentsBeside(net::HttpClient& client, std::string_view manifestUrl) {
  auto fetch = [&client, url = std::string(manifestUrl)](std::string_view suffix) {
    return [&client, url = url + std::string(suffix)] { return fetchBytes(client, url, maxKeyDocumentSize); };
  };
  return {fetch(keyDocumentSuffix), fetch(signatureFileSuffix)};
}

std::string keptKeyDocumentPath(std::string_view installDir) {
  return joinPath({installDir, install::bookkeepingFolderName, install::keyDocumentFileName});
}

Result<AcceptedManifest> acceptManifest(const TrustRoot& root, std::span<const std::uint8_t> manifestBytes,
                                        std::string_view signatureText, const TrustDocuments& documents,
                                        std::string_view installDir, platform::FileSystem& files,
                                        std::chrono::system_clock::time_point now, UpdateObserver& observer) {
  ManifestTrust trust(manifestBytes, signatureText, documents, installDir, files);
  // Signatures are checked over the raw bytes before anything parses them. Each result below goes
  // to the observer before VH_TRY can return, so failures are reported too.
  const Status signedEnough = trust.signatures(root);
  observer.onSignatureChecked(signedEnough);
  observer.onTrustState(trust.state());
  VH_TRY(signedEnough);
  auto read = parseManifest(manifestBytes);
  observer.onManifestRead(read);
  VH_TRY_ASSIGN(manifest, std::move(read));
  // This may replace the trust state, so expiry is checked after it and against the state then in
  // force.
  const Status named = trust.keysVersion(manifest.KeysVersion);
  observer.onKeysVersionChecked(named, trust.state());
  VH_TRY(named);
  const Status current = checkExpiry(trust.state(), manifest.Expires, now);
  observer.onExpiryChecked(current);
  VH_TRY(current);
  return AcceptedManifest{std::move(manifest), trust.state()};
}

}  // namespace vh::update
