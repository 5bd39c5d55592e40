#pragma once
// Unicode white space, hexadecimal and UTF-8/UTF-16 conversion.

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

}  // namespace vh
