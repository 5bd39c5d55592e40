#pragma once
// Small text helpers that std::format would cover (GCC 12 has no std::format).

#include <cstdint>
#include <string>
#include <string_view>

namespace vh {

// printf-style formatting into a std::string.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text in double quotes with backslash escapes, as Go's %q writes it (the form the
// option parser's messages and usage listing use).
std::string quoteGo(std::string_view text);

}  // namespace vh
