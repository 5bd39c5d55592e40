/*
 * Checks that the two line formats are written and read back without loss, and that texts
 * departing from them are refused with a telling message. Small builders make keys and signatures
 * from one repeated byte, and a sample document built from them is the base for the key document
 * tests. Accepted forms go through the formatter, then the parser, and are compared whole; refused
 * ones are mostly the formatted text with a single edit. The signatures are filler bytes, so the
 * tests hold only while parsing checks form and does not verify signatures.
 */
#include "update/key_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace vh::update {
namespace {

crypto::PublicKey key(std::uint8_t fill) {
  crypto::PublicKey k{};
  k.fill(fill);
  return k;
}

crypto::Signature sig(std::uint8_t fill) {
  crypto::Signature s{};
  s.fill(fill);
  return s;
}

// Two lower-case digits a byte: hex(1, 2) is "0101", so a key takes hex(n, 32) and a signature
// hex(n, 64).
std::string hex(std::uint8_t fill, std::size_t bytes) { return encodeHex(std::vector<std::uint8_t>(bytes, fill)); }

// The refusal cases name lines by this layout: header 1, version 2, release threshold 3, release
// keys 4 and 5, root threshold 6, root key 7, "end" 8, signature 9. Adding or removing a record
// here shifts those numbers.
KeyDocument sample() {
  KeyDocument d;
  d.version = 7;
  d.releaseKeys = {key(1), key(2)};
  d.releaseThreshold = 2;
  d.rootKeys = {key(9)};
  d.rootThreshold = 1;
  d.signatures = {{key(9), sig(3)}};
  return d;
}

TEST(KeyDocument, WrittenFormReadsBackAsTheSameDocument) {
  std::vector<KeyDocument> documents{sample()};
  documents.push_back(sample());
  documents.back().manifestsExpire = true;
  // A document with no signatures must still parse.
  documents.back().signatures.clear();
  documents.push_back(sample());
  // Several root keys with a threshold below their count, and below, a second signature by another
  // of them.
  documents.back().rootKeys = {key(7), key(8), key(9)};
  documents.back().rootThreshold = 2;
  documents.back().signatures.push_back({key(7), sig(4)});
  for (const KeyDocument& d : documents) {
    const std::string text = formatKeyDocument(d);
    auto read = parseKeyDocument(text);
    ASSERT_TRUE(read) << read.error().message() << "\n" << text;
    EXPECT_EQ(*read, d);
    // The signatures cover the body's exact bytes, so it must be a prefix of the whole text.
    EXPECT_TRUE(text.starts_with(keyDocumentBody(d)));
  }
  // The literal text pins the format itself; the round trip alone would still pass if writer and
  // reader changed together.
  EXPECT_EQ(keyDocumentBody(sample()), "vanterholme keys 1\nversion 7\nrelease-threshold 2\nrelease-key " + hex(1, 32) +
                                           "\nrelease-key " + hex(2, 32) + "\nroot-threshold 1\nroot-key " +
                                           hex(9, 32) + "\nend\n");
}

TEST(KeyDocument, RefusesEveryOtherText) {
  const std::string good = formatKeyDocument(sample());
  // Changes the first occurrence only. If the wanted text is absent, find gives npos and replace
  // throws, so a stale case fails instead of testing the unedited document.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // a part of the message
  };
  const std::vector<Case> cases{
      {"empty", "", "line 1: expected \"vanterholme keys 1\""},
      {"another format version", replaced("keys 1", "keys 2"), "line 1: expected \"vanterholme keys 1\""},
      {"cut short", good.substr(0, good.size() - 1), "the last line has no line feed"},
      {"CR LF", replaced("version 7\n", "version 7\r\n"), "line 2: expected \"version NUMBER\""},
      {"version 0", replaced("version 7", "version 0"), "version 0; versions start at 1"},
      {"leading zero", replaced("version 7", "version 07"), "line 2: expected \"version NUMBER\""},
      {"version beyond 64 bits", replaced("version 7", "version 18446744073709551616"), "line 2"},
      {"two blanks", replaced("version 7", "version  7"), "line 2"},
      {"threshold above the keys", replaced("release-threshold 2", "release-threshold 3"),
       "release threshold 3 with 2 release key(s)"},
      {"threshold 0", replaced("release-threshold 2", "release-threshold 0"), "release threshold 0"},
      {"no release key", replaced("release-key " + hex(1, 32) + "\nrelease-key " + hex(2, 32) + "\n", ""),
       "release threshold 2 with 0 release key(s)"},
      {"a release key twice", replaced(hex(2, 32), hex(1, 32)), "is named twice"},
      {"upper-case key", replaced(hex(1, 32), std::string(64, 'A')), "line 4: expected \"release-key KEY\""},
      {"short key", replaced(hex(1, 32), hex(1, 31)), "line 4"},
      {"no root", replaced("root-threshold 1\nroot-key " + hex(9, 32) + "\n", ""),
       "line 6: expected \"root-threshold NUMBER\""},
      {"root threshold above its keys", replaced("root-threshold 1", "root-threshold 2"), "root threshold 2"},
      {"unknown line", replaced("end\n", "notes hello\nend\n"), "line 8: expected \"end\""},
      {"flag with a value", replaced("end\n", "manifests-expire yes\nend\n"), "expected \"manifests-expire\" alone"},
      {"no end", replaced("end\n", ""), "expected \"end\""},
      {"junk after the signatures", good + "x\n", "expected \"signature KEY SIGNATURE\" or the end"},
      {"short signature", replaced(hex(3, 64), hex(3, 63)), "line 9: expected \"signature KEY SIGNATURE\""},
      {"two signatures by one key", good + "signature " + hex(9, 32) + " " + hex(4, 64) + "\n",
       "two signatures by key"},
      {"too large", std::string(maxKeyDocumentSize + 1, '\n'), "bytes; at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parseKeyDocument(c.text);
    // Must stop here on success, since error() is read next.
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    EXPECT_TRUE(read.error().message().starts_with("key document: ")) << read.error().message();
  }
}

TEST(SignatureFile, ReadsWhatIsWrittenAndNothingElse) {
  const std::vector<KeySignature> two{{key(1), sig(1)}, {key(2), sig(2)}};
  // The empty list covers a file of just the header and "end".
  for (const auto& signatures : {std::vector<KeySignature>{}, two}) {
    auto read = parseSignatureFile(formatSignatureFile(signatures));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, signatures);
  }
  const std::string good = formatSignatureFile(two);
  struct Case {
    const char* name;
    std::string text, error;
  };
  // Cutting at the last "end" keeps the line feed before it, so the missing record is what gets
  // reported. The repeated key relies on the formatter writing duplicates unchecked.
  const std::vector<Case> cases{
      {"no header", good.substr(good.find('\n') + 1), "line 1"},
      {"no end", good.substr(0, good.rfind("end")), "expected \"signature KEY SIGNATURE\" or \"end\""},
      {"after end", good + "end\n", "nothing may follow \"end\""},
      {"one key twice", formatSignatureFile(std::vector<KeySignature>{{key(1), sig(1)}, {key(1), sig(2)}}),
       "two signatures by key"},
      {"one field short", "vanterholme signatures 1\nsignature " + hex(1, 32) + "\nend\n", "line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parseSignatureFile(c.text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
  }
}

}  // namespace
}  // namespace vh::update
