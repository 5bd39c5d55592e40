#pragma once
// Unicode white space, ASCII letter case, hexadecimal, UTF-8/UTF-16 conversion, and the
// view of bytes as text and back.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// True for the code points with the Unicode White_Space property: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
// U+FEFF (the byte-order mark) is not white space.
bool isUnicodeSpace(char32_t c);

// Removes leading and trailing white space (above) from UTF-8 text. Ill-formed bytes are
// never white space and stop the trimming.
std::string_view trimSpace(std::string_view text);

// The parts of `line` between the separators, empty ones included: "a\t\tb" on '\t' is
// {"a", "", "b"}, and "" is {""}. The launcher's own line formats are read with it.
std::vector<std::string_view> splitFields(std::string_view line, char separator);
// The lines of `text`, each without its line feed; nullopt when the last one has none (a
// file cut short). "" is no lines.
std::optional<std::vector<std::string_view>> splitEndedLines(std::string_view text);

// ASCII letter case. Every name compared without case here (schemes, hosts, header names,
// program extensions, the product folder) is ASCII, so no locale takes part.
bool isAsciiLetter(char c);
char asciiLower(char c);
std::string toLowerAscii(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The value of one hexadecimal digit, 0-9, a-f or A-F; -1 for any other character. Every hex
// text read here is read with it: bytes, percent escapes, "\uXXXX" and IPv6 groups.
int hexDigitValue(char c);
// Hexadecimal digits 0-9, a-f, A-F, an even number of them, nothing else; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view text);
std::string encodeHex(std::span<const std::uint8_t> bytes);  // lower case
// True when `text` is exactly `digits` digits of encodeHex's form (0-9, a-f, no upper case):
// a digest as the launcher's own files spell it.
bool isLowerHex(std::string_view text, std::size_t digits);
// A count as our own files write it: decimal digits without a sign, a leading zero (but for
// "0") or anything around them, within 64 bits; nullopt otherwise, so that a number has one
// spelling and a file one text.
std::optional<std::uint64_t> parseCanonicalDecimal(std::string_view text);

// Hexadecimal text with white space around it (trimSpace) as exactly N bytes, for keys and
// signatures; nullopt for anything else, so the caller names what it expected.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decodeHexArray(std::string_view text) {
  auto bytes = decodeHex(trimSpace(text));
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// The same memory seen as text or as bytes; nothing is copied.
std::string_view asText(std::span<const std::uint8_t> bytes);
std::span<const std::uint8_t> asBytes(std::string_view text);

// UTF-8 <-> UTF-16. Ill-formed input is replaced by U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// The first UTF-8 sequence of `text`. An ill-formed one (a stray or missing continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF) gives valid == false, U+FFFD
// and length 1, so a caller steps over one bad byte at a time. Empty text gives length 0.
struct Utf8Rune {
  char32_t value = 0;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Rune decodeUtf8(std::string_view text);
void appendUtf8(std::string& out, char32_t c);
// The offset of the first ill-formed sequence (as decodeUtf8 judges), or nullopt for UTF-8.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text);

// Printable: letters, marks, numbers, punctuation and symbols (general categories L, M, N,
// P, S of Unicode 14) and the ASCII blank; every other space, control, format, private-use,
// surrogate and unassigned code point is not.
bool isPrintable(char32_t c);

// Cells on a console or terminal: 2 for East Asian Wide and Fullwidth characters (CJK
// ideographs, kana, Hangul syllables, fullwidth forms, most emoji), 0 for combining marks,
// format characters and controls, 1 for everything else. Ill-formed UTF-8 counts as U+FFFD,
// one cell per bad byte.
int columnWidth(char32_t c);
std::size_t textColumns(std::string_view text);

}  // namespace vh
