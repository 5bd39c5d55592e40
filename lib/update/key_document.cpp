/*
 * Writes and parses two line-based text formats, a key document and a separate file of signatures,
 * and checks the rules a key document must keep. Parsing splits the text into complete lines and
 * walks them once with a Lines cursor, in fixed order, with no skipping or backtracking. The
 * parsed values then go through the same checks a caller can run on a document built in memory. A
 * key document is finally written out again and compared with its input, so the writer and the
 * parser must change together. Signatures are only decoded and compared by key here; none is
 * verified cryptographically.
 */
#include "update/key_document.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/format.h"
#include "core/text.h"

namespace vh::update {
namespace {

constexpr std::string_view keysHeader = "vanterholme keys 1";
constexpr std::string_view signaturesHeader = "vanterholme signatures 1";

// Lower case only, so that a key has one spelling and a document one text.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> lowerHex(std::string_view text) {
  // Each byte takes two digits, so a 32-byte key needs exactly 64 characters and a 64-byte
  // signature 128.
  if (!isLowerHex(text, 2 * N)) return std::nullopt;
  return decodeHexArray<N>(text);
}

std::string signatureLine(const KeySignature& s) {
  return "signature " + encodeHex(s.key) + " " + encodeHex(s.signature) + "\n";
}

// An empty set never passes: threshold 0 is refused outright, and any other threshold exceeds zero
// keys. With 3 keys, thresholds 1 to 3 pass.
Status checkSet(const char* what, const std::vector<crypto::PublicKey>& keys, std::size_t threshold) {
  if (keys.size() > maxKeysPerSet) return fail(strprintf("%zu %s keys; at most %zu", keys.size(), what, maxKeysPerSet));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Looks only at the keys before i. A repeated key would let one holder stand for two of the
    // keys that the threshold is measured against.
    if (std::find(keys.begin(), keys.begin() + i, keys[i]) != keys.begin() + i)
      return fail(std::string(what) + " key " + encodeHex(keys[i]) + " is named twice");
  }
  if (threshold == 0 || threshold > keys.size())
    return fail(strprintf("%s threshold %zu with %zu %s key(s): it must be 1 to the number of keys", what, threshold,
                          keys.size(), what));
  return {};
}

// Entries count as duplicates when their keys match, even if the signature bytes differ, so the
// length of an accepted list is also its number of distinct keys. An empty list passes.
Status checkSignatures(std::span<const KeySignature> signatures) {
  if (signatures.size() > maxKeysPerSet) return fail(strprintf("more than %zu signatures", maxKeysPerSet));
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (signatures[j].key == signatures[i].key) return fail("two signatures by key " + encodeHex(signatures[i].key));
    }
  }
  return {};
}

// Reads the lines of one format one at a time, saying where a fault is.
class Lines {
 public:
  // The lines are views, so the text they were split from must outlive this object and the fields
  // taken from it.
  Lines(std::vector<std::string_view> lines, std::string prefix)
      : lines_(std::move(lines)), prefix_(std::move(prefix)) {}

  bool done() const { return at_ >= lines_.size(); }
  std::size_t number() const { return at_; }  // of the line last taken, from 1
  // The fields of the next line when its first field is `word`; nullopt (and nothing taken)
  // otherwise.
  std::optional<std::vector<std::string_view>> take(std::string_view word) {
    if (done()) return std::nullopt;
    auto fields = splitFields(lines_[at_], ' ');
    // A mismatch leaves the cursor where it is. That is how optional and repeated lines work: the
    // caller simply tries the next word on the same line.
    if (fields.front() != word) return std::nullopt;
    ++at_;
    return fields;
  }
  // Whether the next line is exactly `text`; taken when it is.
  bool takeLine(std::string_view text) {
    if (done() || lines_[at_] != text) return false;
    ++at_;
    return true;
  }
  // For a line already taken: the cursor has moved past it, so its zero-based index equals that
  // line's number counted from 1.
  std::unexpected<Error> bad(std::string_view what) const {
    return fail(strprintf("%s: line %zu: ", prefix_.c_str(), at_ == 0 ? std::size_t{1} : at_) + std::string(what));
  }
  std::unexpected<Error> badNext(std::string_view what) const {
    return fail(strprintf("%s: line %zu: ", prefix_.c_str(), at_ + 1) + std::string(what));
  }

 private:
  std::vector<std::string_view> lines_;
  std::string prefix_;
  std::size_t at_ = 0;
};

// "WORD NUMBER" as the next line.
Result<std::uint64_t> numberLine(Lines& lines, std::string_view word) {
  // A different first word takes nothing and is reported with badNext; a right word with a
  // malformed number has been taken, so it is reported with bad.
  auto fields = lines.take(word);
  if (!fields) return lines.badNext("expected \"" + std::string(word) + " NUMBER\"");
  std::optional<std::uint64_t> value = fields->size() == 2 ? parseCanonicalDecimal((*fields)[1]) : std::nullopt;
  if (!value) return lines.bad("expected \"" + std::string(word) + " NUMBER\", a decimal number without leading zeros");
  return *value;
}

// Every following "WORD HEX" line.
Result<std::vector<crypto::PublicKey>> keyLines(Lines& lines, std::string_view word) {
  std::vector<crypto::PublicKey> keys;
  // Stops at the first line with another word and leaves it for the caller. No such line at all
  // gives an empty vector, which checkSet later refuses.
  while (auto fields = lines.take(word)) {
    auto key = fields->size() == 2 ? lowerHex<32>((*fields)[1]) : std::nullopt;
    if (!key) return lines.bad("expected \"" + std::string(word) + " KEY\", 64 lower-case hex digits");
    keys.push_back(*key);
  }
  return keys;
}

// Every following "signature KEY SIGNATURE" line.
Result<std::vector<KeySignature>> signatureLines(Lines& lines) {
  std::vector<KeySignature> out;
  while (auto fields = lines.take("signature")) {
    // The field count is tested before indexing, since take only guarantees that the first field
    // matches.
    auto key = fields->size() == 3 ? lowerHex<32>((*fields)[1]) : std::nullopt;
    auto signature = fields->size() == 3 ? lowerHex<64>((*fields)[2]) : std::nullopt;
    if (!key || !signature) return lines.bad("expected \"signature KEY SIGNATURE\", 64 and 128 lower-case hex digits");
    out.push_back({*key, *signature});
  }
  return out;
}

Result<std::vector<std::string_view>> endedLines(std::string_view text, const char* prefix) {
  // The size is bounded before splitting, so an oversized text costs no line vector.
  if (text.size() > maxKeyDocumentSize)
    return fail(strprintf("%s: %zu bytes; at most %zu", prefix, text.size(), maxKeyDocumentSize));
  auto lines = splitEndedLines(text);
  if (!lines) return fail(std::string(prefix) + ": the last line has no line feed (cut short?)");
  return std::move(*lines);
}

}  // namespace

// The part up to and including "end", without the signatures. Field order and spelling here must
// match what parseKeyDocument reads, or its closing comparison would refuse every document.
std::string keyDocumentBody(const KeyDocument& d) {
  std::string out = std::string(keysHeader) + "\nversion " + std::to_string(d.version) + "\nrelease-threshold " +
                    std::to_string(d.releaseThreshold) + "\n";
  for (const auto& key : d.releaseKeys) out += "release-key " + encodeHex(key) + "\n";
  out += "root-threshold " + std::to_string(d.rootThreshold) + "\n";
  for (const auto& key : d.rootKeys) out += "root-key " + encodeHex(key) + "\n";
  if (d.manifestsExpire) out += "manifests-expire\n";
  return out + "end\n";
}

// Signature lines follow "end", so adding one leaves the body's bytes unchanged.
std::string formatKeyDocument(const KeyDocument& document) {
  std::string out = keyDocumentBody(document);
  for (const auto& s : document.signatures) out += signatureLine(s);
  return out;
}

// Reports the first fault found, in the order version, release set, root set, signatures.
Status checkKeyDocument(const KeyDocument& d) {
  if (d.version == 0) return fail("key document: version 0; versions start at 1");
  if (auto bad = checkSet("release", d.releaseKeys, d.releaseThreshold); !bad)
    return fail(Error::wrap("key document: ", bad.error()));
  if (auto bad = checkSet("root", d.rootKeys, d.rootThreshold); !bad)
    return fail(Error::wrap("key document: ", bad.error()));
  if (auto bad = checkSignatures(d.signatures); !bad) return fail(Error::wrap("key document: ", bad.error()));
  return {};
}

Result<KeyDocument> parseKeyDocument(std::string_view text) {
  VH_TRY_ASSIGN(all, endedLines(text, "key document"));
  Lines lines(std::move(all), "key document");
  if (!lines.takeLine(keysHeader)) return lines.badNext("expected \"" + std::string(keysHeader) + "\"");
  KeyDocument d;
  VH_TRY_ASSIGN(version, numberLine(lines, "version"));
  VH_TRY_ASSIGN(releaseThreshold, numberLine(lines, "release-threshold"));
  VH_TRY_ASSIGN(releaseKeys, keyLines(lines, "release-key"));
  d.version = version;
  // Clamped before narrowing: where size_t has 32 bits, a threshold of 4294967297 would otherwise
  // become 1. The clamped value still fails checkSet, because no accepted set has more than
  // maxKeysPerSet keys.
  d.releaseThreshold = static_cast<std::size_t>(std::min<std::uint64_t>(releaseThreshold, maxKeysPerSet + 1));
  d.releaseKeys = std::move(releaseKeys);
  VH_TRY_ASSIGN(rootThreshold, numberLine(lines, "root-threshold"));
  VH_TRY_ASSIGN(rootKeys, keyLines(lines, "root-key"));
  d.rootThreshold = static_cast<std::size_t>(std::min<std::uint64_t>(rootThreshold, maxKeysPerSet + 1));
  d.rootKeys = std::move(rootKeys);
  // Optional, and accepted only between the root keys and "end"; anywhere else it meets a
  // different expected word and is an error.
  if (auto fields = lines.take("manifests-expire")) {
    if (fields->size() != 1) return lines.bad("expected \"manifests-expire\" alone");
    d.manifestsExpire = true;
  }
  if (!lines.takeLine("end")) return lines.badNext("expected \"end\"");
  VH_TRY_ASSIGN(signatures, signatureLines(lines));
  if (!lines.done()) return lines.badNext("expected \"signature KEY SIGNATURE\" or the end of the document");
  d.signatures = std::move(signatures);
  // Runs once every field, signatures included, is filled in, so a broken rule gets its specific
  // message before the general comparison of the written form.
  VH_TRY(checkKeyDocument(d));
  // One text per document: the body as read is the one the signatures must cover.
  if (formatKeyDocument(d) != text) return fail("key document: not in its one written form");
  return d;
}

std::string formatSignatureFile(std::span<const KeySignature> signatures) {
  std::string out = std::string(signaturesHeader) + "\n";
  for (const auto& s : signatures) out += signatureLine(s);
  return out + "end\n";
}

// Here the signatures stand before "end", unlike in a key document, where they come after it. A
// file with only the header and "end" parses to an empty list.
Result<std::vector<KeySignature>> parseSignatureFile(std::string_view text) {
  VH_TRY_ASSIGN(all, endedLines(text, "signature file"));
  Lines lines(std::move(all), "signature file");
  if (!lines.takeLine(signaturesHeader)) return lines.badNext("expected \"" + std::string(signaturesHeader) + "\"");
  VH_TRY_ASSIGN(signatures, signatureLines(lines));
  if (!lines.takeLine("end")) return lines.badNext("expected \"signature KEY SIGNATURE\" or \"end\"");
  if (!lines.done()) return lines.badNext("nothing may follow \"end\"");
  if (auto bad = checkSignatures(signatures); !bad) return fail(Error::wrap("signature file: ", bad.error()));
  return signatures;
}

}  // namespace vh::update
