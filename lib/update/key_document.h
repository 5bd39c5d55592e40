#pragma once
// The publisher's key document and the manifest's extra signatures: two small line formats the
// update host serves beside the manifest (MANIFEST-URL + keyDocumentSuffix and
// + signatureFileSuffix), read strictly, so that one text has one meaning.
//
// Key document (UTF-8, one record a line, fields separated by one blank, every line ending in a
// line feed; the lines up to and including "end" are what the signatures cover):
//
//   vanterholme keys 1
//   version 2                     decimal, 1 or more, no leading zero
//   release-threshold 1           how many release keys must sign a manifest, 1..n
//   release-key HEX               one line per release key (64 lower-case hex digits)
//   root-threshold 1              how many root keys must sign the next document, 1..n
//   root-key HEX                  one line per root key: the root from this version on (the
//                                 same as before unless the root changes)
//   manifests-expire              optional: every manifest must carry "expires"
//   end
//   signature PUBLIC-HEX SIGNATURE-HEX    zero or more, each by another key, over the lines above
//
// Signature file:
//
//   vanterholme signatures 1
//   signature PUBLIC-HEX SIGNATURE-HEX    zero or more, each by another key, over the manifest
//   end

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "crypto/crypto.h"

namespace vh::update {

inline constexpr std::string_view keyDocumentSuffix = ".keys";
inline constexpr std::string_view signatureFileSuffix = ".sigs";
// Far more than 64 keys and their signatures take; a larger body is not one.
inline constexpr std::size_t maxKeyDocumentSize = 64 * 1024;
inline constexpr std::size_t maxKeysPerSet = 64;

struct KeySignature {
  crypto::PublicKey key{};
  crypto::Signature signature{};

  bool operator==(const KeySignature&) const = default;
};

struct KeyDocument {
  std::uint64_t version = 0;
  std::vector<crypto::PublicKey> releaseKeys;
  std::size_t releaseThreshold = 0;
  // The root from this version on; every document names it, so that the kept one alone
  // says what a launcher trusts.
  std::vector<crypto::PublicKey> rootKeys;
  std::size_t rootThreshold = 0;
  bool manifestsExpire = false;
  std::vector<KeySignature> signatures;

  bool operator==(const KeyDocument&) const = default;
};

// The lines the signatures cover, through "end" and its line feed. The document must be one
// parseKeyDocument would accept (the publisher builds it through checkKeyDocument).
std::string keyDocumentBody(const KeyDocument& document);
// The whole document: the body, then its signature lines.
std::string formatKeyDocument(const KeyDocument& document);
// What makes the document unreadable to a launcher: no release key, a threshold of 0 or above
// its keys (in either set), more than maxKeysPerSet keys, a key twice in one set, no root key,
// version 0, two signatures by one key.
Status checkKeyDocument(const KeyDocument& document);
// Reads a document; an error names the line and what is wrong there. Errors begin with
// "key document: ".
Result<KeyDocument> parseKeyDocument(std::string_view text);

std::string formatSignatureFile(std::span<const KeySignature> signatures);
// Errors begin with "signature file: ".
Result<std::vector<KeySignature>> parseSignatureFile(std::string_view text);

}  // namespace vh::update
