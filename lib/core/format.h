#pragma once
// Small text helpers that std::format would cover (GCC 12 has no std::format).

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// mingw-w64 formats with its own C99 printf (%zu, %lld), not the Microsoft one that the
// "printf" archetype means there; the format checks must know which.
#ifdef __MINGW_PRINTF_FORMAT
#define VH_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define VH_PRINTF_FORMAT printf
#endif

namespace vh {

// printf-style formatting into a std::string.
std::string strprintf(const char* format, ...) __attribute__((format(VH_PRINTF_FORMAT, 1, 2)));

// The text in double quotes, as the option parser's messages and usage listing show values:
// printable characters (isPrintable) as they are, except `"` and `\` which get a backslash;
// \a \b \f \n \r \t \v by name; other control characters and DEL as \xHH; other
// unprintable code points as \uHHHH or \UHHHHHHHH; each byte of ill-formed UTF-8 as \xHH.
std::string quoteEscaped(std::string_view text);

}  // namespace vh
