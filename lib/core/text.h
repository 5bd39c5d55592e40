#pragma once
// Unicode white space, hexadecimal and UTF-8/UTF-16 conversion.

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

// Hexadecimal digits 0-9, a-f, A-F, an even number of them, nothing else; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view text);
std::string encodeHex(std::span<const std::uint8_t> bytes);  // lower case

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

// Printable: letters, marks, numbers, punctuation and symbols (general categories L, M, N,
// P, S of Unicode 14) and the ASCII blank; every other space, control, format, private-use,
// surrogate and unassigned code point is not.
bool isPrintable(char32_t c);

}  // namespace vh
