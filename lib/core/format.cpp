/*
 * Formats text printf-style and quotes text for messages. quoteEscaped takes one rune at a time
 * off the front, passes well-formed ones to appendQuotedRune and writes ill-formed bytes as hex
 * itself.
 */
#include "core/format.h"

#include <cstdarg>
#include <cstdio>

#include "core/text.h"

namespace vh {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the highest digit first and drops bits above `digits`: 0x85 with 4 digits uses shifts 12,
// 8, 4 and 0 and gives "0085".
void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

// One well-formed code point, `bytes` being its UTF-8 form.
void appendQuotedRune(std::string& out, char32_t c, std::string_view bytes) {
  // Tested before isPrintable: both characters are printable and would otherwise go out without
  // their backslash.
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (isPrintable(c)) {
    out += bytes;
    return;
  }
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    appendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    appendHex(out, c, 4);
  } else {
    out += "\\U";
    appendHex(out, c, 8);
  }
}

}  // namespace

std::string strprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call uses up `args`, so the writing call needs its own copy.
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  // A negative length means a formatting error; it gives an empty string, as length 0 does.
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    // vsnprintf writes a terminating NUL too: the string's own one is there for that.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

std::string quoteEscaped(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    Utf8Rune r = decodeUtf8(text);
    if (r.valid) {
      appendQuotedRune(out, r.value, text.substr(0, r.length));
    } else {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
    }
    text.remove_prefix(r.length);
  }
  out += '"';
  return out;
}

}  // namespace vh
