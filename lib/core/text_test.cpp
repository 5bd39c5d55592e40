/*
 * Checks the text helpers against literal inputs and expected results, mostly as tables walked by
 * a loop. Accepted values sit beside near misses: neighbouring code points, wrong lengths,
 * truncated or overlong sequences. No test shares state with another, so a row can be added or
 * moved freely. Failure messages print the input escaped or as a number where it may be invisible
 * or ill-formed.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/format.h"

namespace vh {
namespace {

TEST(IsUnicodeSpace, WhiteSpacePropertyOnly) {
  // U+2000..U+200A is sampled at both ends and inside; the second list holds U+1FFF and U+200B,
  // the code points just outside it.
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000}) {
    // The cast is needed because C++20 deletes stream output of char32_t to a narrow stream; as an
    // integer it prints in hex.
    EXPECT_TRUE(isUnicodeSpace(c)) << std::hex << uint32_t(c);
  }
  // The byte-order mark, zero-width characters and the separators below the blank are not.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x1FFF, 0x200B, 0x200D, 0x2060, 0x3001,
                     0xFEFF, 0x10FFFF}) {
    EXPECT_FALSE(isUnicodeSpace(c)) << std::hex << uint32_t(c);
  }
}

TEST(TrimSpace, Table) {
  // The byte-order mark is a separate literal because a hex escape takes every hex digit after it
  // and would swallow the "1". In the last row the final three bytes are U+3000 and go, then the
  // stray 0x80 stops the trimming from the end.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  1.2.3\r\n", "1.2.3"},
      {"\u3000C:\\Games\\岚石\u3000", "C:\\Games\\岚石"},
      {"\u00a0\u2028\u0085x y\u205f\u202f\u1680", "x y"},
      {"\xef\xbb\xbf"
       "1.2.3 ",
       "\xef\xbb\xbf"
       "1.2.3"},  // the byte-order mark stays
      {" 1.2.3\xef\xbb\xbf", "1.2.3\xef\xbb\xbf"},
      {" \u200b ", "\u200b"},
      {" \xff ", "\xff"},          // ill-formed bytes are never space
      {"\xa0x\xa0", "\xa0x\xa0"},  // U+00A0's second byte alone is not U+00A0
      {"x\xc2", "x\xc2"},          // a truncated sequence at the end
      {"\xe3\x80\x80", ""},
      {"a\x80\xe3\x80\x80", "a\x80"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(trimSpace(input), want) << quoteEscaped(input);
}

TEST(Hex, DecodeAcceptsEvenCountOfEitherCase) {
  // Empty text is a success holding no bytes, distinct from nullopt.
  EXPECT_EQ(decodeHex(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(decodeHex("00ff7Fa0"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7F, 0xA0}));
  EXPECT_EQ(decodeHex("AbCdEf"), (std::vector<std::uint8_t>{0xAB, 0xCD, 0xEF}));
  // "0x00", "-1" and the two fullwidth zeros (six bytes) have an even length, so only the digit
  // check can refuse them.
  for (const char* bad : {"0", "abc", "0g", "g0", " 00", "00 ", "0x00", "-1", "zz", "\xef\xbc\x90\xef\xbc\x90"}) {
    EXPECT_EQ(decodeHex(bad), std::nullopt) << bad;
  }
}

TEST(Hex, EncodeIsLowerCaseAndRoundTrips) {
  // 0x00 and 0x0F need their leading zero: "0f", not "f".
  const std::vector<std::uint8_t> bytes{0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(encodeHex(bytes), "000fa5ff");
  EXPECT_EQ(encodeHex({}), "");
  EXPECT_EQ(decodeHex(encodeHex(bytes)), bytes);
}

TEST(Hex, ArrayTakesExactlyItsLengthTrimmed) {
  EXPECT_EQ(decodeHexArray<2>(" 00fF\r\n"), (std::array<std::uint8_t, 2>{0x00, 0xFF}));
  // "00ff00" is well-formed hex, but gives three bytes and fails on size alone. The blank in "0
  // 0ff" is inside the text, where trimming does not reach.
  for (const char* bad : {"", "00", "00ff00", "0 0ff", "00fg"}) EXPECT_EQ(decodeHexArray<2>(bad), std::nullopt) << bad;
}

// The neighbours of each digit range in ASCII ('/', ':', '@', 'G', '`', 'g') and bytes beyond
// ASCII are no digits, whatever a locale would say.
TEST(Hex, DigitValueOnlyForTheSixteenDigitsOfEitherCase) {
  // '\xb2' is negative where char is signed, so a lookup that used it directly as an index would
  // read out of bounds.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
                                        {'F', 15}, {'/', -1}, {':', -1}, {'@', -1},  {'G', -1},
                                        {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1}, {'\xb2', -1}};
  for (const auto& [c, value] : cases) EXPECT_EQ(hexDigitValue(c), value) << int(c);
}

// The form the launcher's own files spell a digest in: lower case only, the length exact.
TEST(Hex, LowerHexIsEncodeHexsFormAtItsLength) {
  const std::string digest(64, 'a');
  EXPECT_TRUE(isLowerHex(digest, 64));
  EXPECT_TRUE(isLowerHex("0123456789abcdef", 16));
  EXPECT_TRUE(isLowerHex("", 0));
  // The last three have the right length and differ only in the final character; decodeHex would
  // take the "A", this form does not.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "A",
                                 std::string(63, 'a') + "g", std::string(63, 'a') + " "}) {
    EXPECT_FALSE(isLowerHex(bad, 64)) << bad;
  }
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  // '@' and '[' border 'A'..'Z'. Setting bit 0x20 without a range check would turn them into '`'
  // and '{'.
  EXPECT_EQ(toLowerAscii("HTTPS://Ex.COM/@[Z]`"), "https://ex.com/@[z]`");
  EXPECT_EQ(toLowerAscii("\xc3\x89\xe5\xb2\x9a"), "\xc3\x89\xe5\xb2\x9a");  // É and 岚 stay
  EXPECT_TRUE(equalsIgnoringAsciiCase("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(equalsIgnoringAsciiCase("unc", "unc "));
  EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));  // the neighbours of 'A' and 'a'
  EXPECT_FALSE(equalsIgnoringAsciiCase("[", "{"));
  EXPECT_TRUE(isAsciiLetter('z') && isAsciiLetter('A') && !isAsciiLetter('@') && !isAsciiLetter('\xc3'));
}

TEST(AsText, SameBytesBothWays) {
  const std::vector<std::uint8_t> bytes{'a', 0x00, 0xFF};
  // The explicit length keeps the view from ending at the zero byte.
  EXPECT_EQ(asText(bytes), std::string_view("a\0\xff", 3));
  // Equal addresses show that the view refers to the vector's own memory.
  EXPECT_EQ(asText(bytes).data(), reinterpret_cast<const char*>(bytes.data()));
  std::span<const std::uint8_t> back = asBytes(asText(bytes));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin(), bytes.end()));
}

TEST(Utf8ToUtf16, ReplacesEachIllFormedByte) {
  // Each bad byte yields its own U+FFFD, in step with decodeUtf8's length of 1. For "\xe5\xb2z"
  // that means two replacements, and the "z" survives.
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""},
      {"aZ", u"aZ"},
      {"岚石前哨 VANTERHOLME", u"岚石前哨 VANTERHOLME"},
      {"\u00e9\U0001F600", u"\u00e9\U0001F600"},
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"\xff", u"\uFFFD"},
      {"a\x80z", u"a\uFFFDz"},
      {"\xc0\xaf", u"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xe5\xb2", u"\uFFFD\uFFFD"},                      // truncated at the end
      {"\xe5\xb2z", u"\uFFFD\uFFFDz"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(utf8ToUtf16(input), want) << quoteEscaped(input);
}

TEST(Utf16ToUtf8, ReplacesLoneSurrogates) {
  // In D800 D800 DC00 the first unit has no low surrogate after it and is replaced, while the
  // second pairs up: 0x10000 + 0 = U+10000. DBFF DFFF is the upper edge: 0x10000 + 0x3FF * 0x400 +
  // 0x3FF = U+10FFFF.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", ""},
      {u"岚石前哨\U0001F600", "岚石前哨\U0001F600"},
      {u"\xD800", "\uFFFD"},
      {u"\xDC00x", "\uFFFDx"},
      {u"\xD800\xD800\xDC00", "\uFFFD\U00010000"},
      {u"\xDBFF\xDFFF", "\U0010FFFF"},
      {u"a\xD83D", "a\uFFFD"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(utf16ToUtf8(input), want) << want;
}

TEST(IsPrintable, FollowsGeneralCategories) {
  for (char32_t c : {0x20, 0x41, 0x7E, 0xA1, 0xE9, 0x5C9A, 0x3002, 0xFF01, 0xFFFD, 0x1F600, 0x20000}) {
    EXPECT_TRUE(isPrintable(c)) << std::hex << uint32_t(c);
  }
  // U+00A0 and U+3000 are white space yet not printable, unlike the ASCII blank above. 0x110000
  // lies past the last code point and must give false too.
  for (char32_t c : {0x00, 0x1F, 0x7F, 0x85, 0xA0, 0xAD, 0x0378, 0x200B, 0x2028, 0x3000, 0xD800, 0xE000, 0xFEFF, 0xFFFF,
                     0xE0001, 0x10FFFF, 0x110000}) {
    EXPECT_FALSE(isPrintable(c)) << std::hex << uint32_t(c);
  }
}

}  // namespace
}  // namespace vh
