/*
 * Converts between UTF-8 and UTF-16 and parses small pieces of text such as fields, lines, hex and
 * decimal numbers. Validation, trimming and the conversion to UTF-16 all step through their input
 * with decodeUtf8, which reports a malformed byte as U+FFFD of length 1; appendUtf8 does the
 * encoding. The functions share no state. Returned views and spans point into the caller's memory,
 * which must outlive them.
 */
#include "core/text.h"

#include <algorithm>
#include <charconv>

namespace vh {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The allowed range of the second byte after a given lead byte: this is where overlong
// forms, surrogates and values above U+10FFFF are refused.
struct Lead {
  std::size_t length;
  unsigned char low;
  unsigned char high;
};

// Continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up cannot start a sequence and get
// length 0. The narrowed ranges belong to four leads: after 0xE0 and 0xF0 a lower second byte
// would be overlong, after 0xED a higher one would give a surrogate, and after 0xF4 a higher one
// would pass U+10FFFF.
Lead leadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The start of the last UTF-8 sequence of a non-empty text: at most three continuation bytes
// back. Whether the sequence there is well-formed is for the decoder to say.
std::size_t lastSequenceStart(std::string_view text) {
  std::size_t start = text.size() - 1;
  // For 10 bytes the search starts at index 9 and goes no lower than 6, the longest reach of a
  // four-byte sequence.
  std::size_t limit = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > limit && isContinuation(static_cast<unsigned char>(text[start]))) --start;
  return start;
}

}  // namespace

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Passing both ends makes texts of different length unequal instead of reading past the shorter
  // one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::size_t> firstInvalidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Rune rune = decodeUtf8(text.substr(at));
    // Tests the flag, not the value: a properly encoded U+FFFD in the text is valid.
    if (!rune.valid) return at;
    at += rune.length;
  }
  return std::nullopt;
}

Utf8Rune decodeUtf8(std::string_view text) {
  // Length 0 means no progress, so loops that advance by `length` must check for empty text first.
  if (text.empty()) return {kReplacement, 0, false};
  auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1, true};
  Lead lead = leadOf(b0);
  // Skipping just one byte lets the next be read afresh: 0xFF 0xFE 'a' gives two replacements and
  // then the 'a'.
  Utf8Rune bad{kReplacement, 1, false};
  if (lead.length == 0 || text.size() < lead.length) return bad;
  auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < lead.low || b1 > lead.high) return bad;
  // Keeps the payload bits of the lead: 5, 4 or 3 for lengths 2, 3 and 4. For 0xC3 0xA9 that is 3,
  // and the loop makes it 3 * 64 + 0x29 = 0xE9.
  char32_t value = b0 & (0x7F >> lead.length);
  for (std::size_t i = 1; i < lead.length; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    // The second byte has already passed its range, so this check matters for the third and
    // fourth.
    if (!isContinuation(b)) return bad;
    value = (value << 6) | (b & 0x3F);
  }
  return {value, lead.length, true};
}

void appendUtf8(std::string& out, char32_t c) {
  // Values UTF-8 cannot carry are replaced here, so what gets appended is always well-formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 2, 0x02 and 0x2C and is written as E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c >= 0x0009 && c <= 0x000D) || (c >= 0x2000 && c <= 0x200A);
  }
}

std::vector<std::string_view> splitFields(std::string_view line, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = line.find(separator);
    // Without a separator `at` is npos and this takes the whole rest. "a,,b" gives three fields
    // with an empty middle one, and an empty line gives one empty field.
    out.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return out;
    line.remove_prefix(at + 1);
  }
}

std::optional<std::vector<std::string_view>> splitEndedLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // One unterminated last line rejects the whole text, while empty text yields an empty list. A
    // '\r' before the newline stays in its line.
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    Utf8Rune r = decodeUtf8(text);
    if (!r.valid || !isUnicodeSpace(r.value)) break;
    text.remove_prefix(r.length);
  }
  while (!text.empty()) {
    std::size_t start = lastSequenceStart(text);
    Utf8Rune r = decodeUtf8(text.substr(start));
    // The sequence must end exactly at the end of the text. For a blank followed by a stray 0x80
    // the search lands on the blank, whose length 1 does not reach the end, so nothing is trimmed.
    if (!r.valid || start + r.length != text.size() || !isUnicodeSpace(r.value)) break;
    text.remove_suffix(r.length);
  }
  return text;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = asciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view text) {
  // Empty text passes and decodes to no bytes.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hexDigitValue(text[i]);
    int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string encodeHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

bool isLowerHex(std::string_view text, std::size_t digits) {
  // Upper-case digits fail here, although decodeHex accepts them.
  return text.size() == digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::uint64_t> parseCanonicalDecimal(std::string_view text) {
  std::uint64_t value = 0;
  // Refusing leading zeros leaves one spelling per number: "0" passes, "007" does not.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12a" is caught by the end check;
  // a value beyond 64 bits sets the error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 needs bytes, so this one reservation suffices.
  out.reserve(text.size());
  while (!text.empty()) {
    Utf8Rune r = decodeUtf8(text);
    text.remove_prefix(r.length);
    if (r.value < 0x10000) {
      out += static_cast<char16_t>(r.value);
    } else {
      // Surrogate pairs carry 20 bits, ten in each half: U+1F600 leaves 0xF600, which becomes D83D
      // DE00.
      char32_t v = r.value - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool nextLow = i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (high && nextLow) {
      // The increment consumes the low half, so the loop does not see it again as a lone
      // surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    appendUtf8(out, c);  // a lone surrogate becomes U+FFFD there
  }
  return out;
}

}  // namespace vh
