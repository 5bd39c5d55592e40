#include "verify_trust.h"

#include "core/format.h"
#include "core/text.h"
#include "update/trust.h"

namespace vh::release {
namespace {

using Verdict = VerifyRow::Verdict;

std::string describeDocument(const update::KeyDocument& d) {
  return strprintf("version %llu: %zu of %zu release key(s) sign a manifest, %zu of %zu root key(s) the next document",
                   static_cast<unsigned long long>(d.version), d.releaseThreshold, d.releaseKeys.size(),
                   d.rootThreshold, d.rootKeys.size()) +
         (d.manifestsExpire ? "; manifests must expire" : "");
}

}  // namespace

TrustRows::TrustRows(const update::TrustRoot& root, std::span<const std::uint8_t> manifest,
                     std::string_view signatureText, const update::TrustDocuments& documents,
                     const std::string& stateDir, platform::FileSystem& files)
    : root_(root), trust_(manifest, signatureText, documents, stateDir, files) {}

VerifyRow TrustRows::signatures() {
  const std::string keys = root_.keys.size() == 1 ? "key " + root_.keys.front() : "the build's root keys";
  if (auto checked = trust_.signatures(root_); !checked)
    return {Verdict::fail, "signature", checked.error().message() + " (" + keys + ")"};
  signed_ = true;
  const update::TrustState& state = trust_.state();
  if (state.version == 0 && root_.keys.size() == 1) {
    return {Verdict::ok, "signature", "Ed25519 over the manifest as served, " + keys};
  }
  return {Verdict::ok, "signature",
          strprintf("Ed25519 over the manifest as served, enough of the %zu release key(s) of %s (%zu needed)",
                    state.release.keys.size(), state.describe().c_str(), state.release.threshold)};
}

std::vector<VerifyRow> TrustRows::afterReading(const update::UpdateManifest& manifest,
                                               std::chrono::system_clock::time_point now) {
  std::vector<VerifyRow> rows;
  if (signed_) {
    if (auto named = trust_.keysVersion(manifest.KeysVersion); !named) {
      rows.push_back({Verdict::fail, "key document", named.error().message()});
    } else if (trust_.state().document) {
      rows.push_back({Verdict::ok, "key document", describeDocument(*trust_.state().document)});
    }
  }
  if (auto expiry = update::checkExpiry(trust_.state(), manifest.Expires, now); !expiry) {
    rows.push_back({Verdict::fail, "expires", expiry.error().message()});
  } else if (!manifest.Expires.empty()) {
    const auto time = *update::parseExpiry(manifest.Expires);
    const auto left = std::chrono::floor<std::chrono::hours>(time - now);
    const std::string when = update::describeExpiry(time);
    if (left < expiryWarning) {
      rows.push_back({Verdict::warn, "expires",
                      strprintf("%s, in %lld hour(s): sign it again with resign before then, or every launcher "
                                "refuses it",
                                when.c_str(), static_cast<long long>(left.count()))});
    } else {
      rows.push_back({Verdict::ok, "expires",
                      strprintf("%s, in %lld day(s)", when.c_str(), static_cast<long long>(left.count() / 24))});
    }
  }
  return rows;
}

}  // namespace vh::release
