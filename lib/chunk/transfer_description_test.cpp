/*
 * Checks the description's text from both sides: values must survive writing and reading, one
 * result is compared with its exact text, and a table of malformed texts must each be refused with
 * the right line and reason. Two helpers build texts that are valid apart from the part a case
 * varies, so that part is what the reader objects to.
 */
#include "chunk/transfer_description.h"

#include <gtest/gtest.h>

namespace vh::chunk {
namespace {

const std::string digestA(64, 'a');
const std::string digest1(64, '1');

std::string describe(std::string_view body) { return "vanterholme transfer 1\n" + std::string(body) + "end\n"; }
// The digest starts at byte 5, after "file" and a tab; the upper-case case replaces that byte.
std::string fileLine(std::string_view size, std::string_view path) {
  return "file\t" + digestA + "\t" + std::string(size) + "\t" + digest1 + "\t76\t" + std::string(path) + "\n";
}

TEST(TransferDescription, ReadsBackWhatItWrote) {
  TransferDescription full;
  // In byte order, as the reader demands: 'V' (0x56) comes before 'd' (0x64). The empty file's
  // index is 24 bytes, the header alone, and the second path covers text beyond ASCII.
  full.files = {{"VANTERHOLME.exe", digestA, 0, digest1, 24}, {"data/大地.pak", digest1, 734003200, digestA, 1900000}};
  TransferDescription changes = full;
  changes.from = "1.4.0";
  for (const auto& d : {full, changes, TransferDescription{}}) {
    const std::string text = formatTransferDescription(d);
    auto parsed = parseTransferDescription(text);
    ASSERT_TRUE(parsed) << parsed.error().message() << "\n" << text;
    EXPECT_EQ(*parsed, d);
  }
  // Pins the exact text, since a change made to both writer and reader would still pass the round
  // trip.
  EXPECT_EQ(formatTransferDescription(changes), "vanterholme transfer 1\nfrom\t1.4.0\nfile\t" + digestA + "\t0\t" +
                                                    digest1 + "\t24\tVANTERHOLME.exe\n" + "file\t" + digest1 +
                                                    "\t734003200\t" + digestA + "\t1900000\tdata/大地.pak\nend\n");
}

TEST(TransferDescription, RefusesAMalformedDescriptionSayingWhere) {
  const struct {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"empty", "", "not a transfer description"},
      {"another format", "vanterholme transfer 2\nend\n", "not a transfer description"},
      {"no end", "vanterholme transfer 1\n" + fileLine("1", "a"), "line 2: no \"end\""},
      {"last line without its line feed", describe("").substr(0, 26), "not a transfer description"},
      {"text after end", describe("") + "file\n", "line 3: text after \"end\""},
      {"from twice", describe("from\t1\nfrom\t2\n"), "line 3: not a file record"},
      {"from empty", describe("from\t\n"), "line 2: the release it starts from is not named"},
      {"a field missing", describe("file\t" + digestA + "\t1\t" + digest1 + "\ta\n"), "line 2: not a file record"},
      {"upper-case digest", describe(fileLine("1", "a").replace(5, 1, "A")), "line 2: a digest is not 64 hex"},
      {"size with a leading zero", describe(fileLine("01", "a")), "line 2: a size is not a decimal count"},
      {"huge index", describe("file\t" + digestA + "\t1\t" + digest1 + "\t999999999999\ta\n"),
       "line 2: the chunk index is larger"},
      {"empty path", describe(fileLine("1", "")), "line 2: the path is empty"},
      {"control character", describe(fileLine("1", "a\rb")), "line 2: the path is empty or holds a control"},
      {"out of order", describe(fileLine("1", "b") + fileLine("1", "a")), "line 3: paths are not in order"},
      {"twice", describe(fileLine("1", "a") + fileLine("1", "a")), "line 3: paths are not in order"},
  };
  for (const auto& c : cases) {
    auto parsed = parseTransferDescription(c.text);
    // Stops here if a text was accepted, as there would be no error to read below.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(parsed.error().message().find(c.says), std::string::npos) << c.name << ": " << parsed.error().message();
  }
}

}  // namespace
}  // namespace vh::chunk
