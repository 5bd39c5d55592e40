#include "update/manifest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace vh::update {
namespace {

using Json = nlohmann::json;

// Equal under simple Unicode case folding, against one of our field keys, which are
// lower-case ASCII letters, digits and "_". Simple case folding links only two non-ASCII characters to ASCII letters:
// U+212A KELVIN SIGN to "k" and U+017F LATIN SMALL LETTER LONG S to "s".
bool equalFold(std::string_view key, std::string_view field) {
  std::size_t at = 0;
  for (char f : field) {
    if (at >= key.size()) return false;
    const Utf8Rune rune = decodeUtf8(key.substr(at));
    if (!rune.valid) return false;
    at += rune.length;
    char32_t c = rune.value;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == static_cast<char32_t>(f)) continue;
    if ((f == 'k' && c == 0x212A) || (f == 's' && c == 0x017F)) continue;
    return false;
  }
  return at == key.size();
}

// The index of the field whose JSON key matches, exactly first and then by case folding;
// -1 when none does.
template <std::size_t N>
int matchKey(const std::array<std::string_view, N>& fields, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i] == key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (equalFold(key, fields[i])) return static_cast<int>(i);
  }
  return -1;
}

// Keys after "macos" are ones launchers in the field ignore: a member added here must never be
// a key they read, under another type.
constexpr std::array<std::string_view, 12> manifestKeys = {"version", "release_date", "changelog", "windows", "android",
                                                           "macos", "expires", "keys_version", "rollout_percent",
                                                           "withdrawn",
                                                           // The release described for transfer.
                                                           "windows_transfer", "windows_changes"};
constexpr std::array<std::string_view, 5> assetKeys = {"status", "url", "sha256", "size_bytes", "mirrors"};

// Two things are valid JSON that the JSON reader refuses outright, wherever they stand: an
// escaped lone surrogate ("\ud800") and a number beyond the double range ("1e999"). Under a
// key we ignore they must not matter, so the text the reader sees has them replaced:
// the surrogate by "\ufffd", as ill-formed text is treated everywhere else, and the number by
// "0.0..." with its own text kept aside for the messages of the fields it would fill.
// Replacements keep their length, so the reader's positions still point into the body.
struct ReadableText {
  std::string text;  // empty: the body can be read as it is
  // The index of each replaced number among all the document's numbers, and its text.
  std::vector<std::pair<std::size_t, std::string>> hugeNumbers;
};

// The code unit of "\uXXXX" at `at`, or -1 when there is none.
long escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// True when `token` is exactly one number by JSON's grammar; the reader must refuse anything
// else, so nothing else is replaced.
bool isJsonNumber(std::string_view token) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i - from;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < token.size() && token[i] == '.' && (++i, digits() == 0)) return false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == token.size();
}

ReadableText readableText(std::string_view body) {
  ReadableText out;
  auto replace = [&](std::size_t at, std::string_view with) {
    if (out.text.empty()) out.text.assign(body);
    out.text.replace(at, with.size(), with);
  };
  std::size_t numbers = 0;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] == '"') {
      for (++i; i < body.size() && body[i] != '"';) {
        if (body[i] != '\\') {
          ++i;
          continue;
        }
        const long unit = escapedUnit(body, i);
        if (unit < 0xD800 || unit > 0xDFFF) {
          i += unit < 0 ? 2 : 6;
          continue;
        }
        const long low = unit <= 0xDBFF ? escapedUnit(body, i + 6) : -1;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
          continue;
        }
        replace(i, "\\ufffd");
        i += 6;
      }
      ++i;
    } else if (body[i] == '-' || (body[i] >= '0' && body[i] <= '9')) {
      const std::size_t end = std::min(body.find_first_not_of("0123456789+-.eE", i), body.size());
      const std::string token(body.substr(i, end - i));
      // The reader converts with strtod too, so both agree on where the range ends.
      if (isJsonNumber(token) && std::isinf(std::strtod(token.c_str(), nullptr))) {
        replace(i, "0." + std::string(token.size() - 2, '0'));
        out.hugeNumbers.emplace_back(numbers, token);
      }
      ++numbers;
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

// Where the next JSON value goes.
struct Target {
  enum class Kind { ignored, top, text, size, textList, textItem, asset } kind = Kind::ignored;
  std::string name = {};  // the field's path, for messages: "windows.size_bytes", "changelog[2]"
  std::string* text = nullptr;
  std::int64_t* size = nullptr;
  std::vector<std::string>* list = nullptr;
  PlatformAsset* asset = nullptr;
};

// An open object or array whose contents we read.
struct Frame {
  enum class Kind { manifest, asset, textList } kind;
  std::string name;
  PlatformAsset* asset = nullptr;
  std::vector<std::string>* list = nullptr;
  Target pending;  // the field named by the last key (objects)
};

// Fills the record straight from the parser's events. A handler that returns false stops the
// parse; the message is then in error().
class ManifestReader final : public Json::json_sax_t {
 public:
  ManifestReader(UpdateManifest& out, const std::vector<std::pair<std::size_t, std::string>>& hugeNumbers)
      : out_(out), hugeNumbers_(hugeNumbers) {}

  const std::string& error() const { return error_; }

  bool null() override {
    const Target t = next();
    if (t.kind == Target::Kind::textList) t.list->clear();
    if (t.kind == Target::Kind::textItem) t.list->emplace_back();
    return true;
  }

  bool boolean(bool value) override { return other(next(), value ? "true" : "false"); }

  bool number_integer(number_integer_t value) override {
    ++numbers_;
    const Target t = next();
    if (t.kind != Target::Kind::size) return other(t, std::to_string(value));
    *t.size = value;
    return true;
  }

  bool number_unsigned(number_unsigned_t value) override {
    ++numbers_;
    const Target t = next();
    if (t.kind != Target::Kind::size) return other(t, std::to_string(value));
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return outOfRange(t, std::to_string(value));
    }
    *t.size = static_cast<std::int64_t>(value);
    return true;
  }

  // Fractions, exponents and integers too large for 64 bits all arrive here, and so do the
  // stand-ins for numbers beyond the double range, which are reported by their own text.
  bool number_float(number_float_t, const string_t& readText) override {
    std::string_view text = readText;
    if (hugeAt_ < hugeNumbers_.size() && hugeNumbers_[hugeAt_].first == numbers_) text = hugeNumbers_[hugeAt_++].second;
    ++numbers_;
    const Target t = next();
    if (t.kind == Target::Kind::size && isIntegerLiteral(text)) return outOfRange(t, text);
    return other(t, text);
  }

  bool string(string_t& value) override {
    const Target t = next();
    if (t.kind == Target::Kind::text) {
      *t.text = std::move(value);
      return true;
    }
    if (t.kind == Target::Kind::textItem) {
      t.list->push_back(std::move(value));
      return true;
    }
    return other(t, "a string");
  }

  bool binary(binary_t&) override { return other(next(), "binary data"); }

  bool start_object(std::size_t) override {
    const Target t = next();
    if (t.kind == Target::Kind::ignored) return skip();
    if (t.kind == Target::Kind::top) {
      frames_.push_back({Frame::Kind::manifest, "", nullptr, nullptr, {}});
      return true;
    }
    if (t.kind == Target::Kind::asset) {
      frames_.push_back({Frame::Kind::asset, t.name, t.asset, nullptr, {}});
      return true;
    }
    return other(t, "an object");
  }

  bool key(string_t& key) override {
    if (skipDepth_ > 0) return true;
    Frame& frame = frames_.back();
    frame.pending = frame.kind == Frame::Kind::manifest ? manifestField(key) : assetField(frame, key);
    return true;
  }

  bool end_object() override { return close(); }

  bool start_array(std::size_t) override {
    const Target t = next();
    if (t.kind == Target::Kind::ignored) return skip();
    if (t.kind == Target::Kind::textList) {
      t.list->clear();
      frames_.push_back({Frame::Kind::textList, t.name, nullptr, t.list, {}});
      return true;
    }
    return other(t, "an array");
  }

  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const Json::exception& ex) override {
    error_ = std::string("manifest: ") + ex.what();
    return false;
  }

 private:
  // The target of the value that is arriving now. A container we do not read is skipped to
  // its end by depth alone.
  Target next() {
    if (skipDepth_ > 0) return {};
    if (frames_.empty()) return {.kind = Target::Kind::top};
    Frame& frame = frames_.back();
    if (frame.kind != Frame::Kind::textList) return std::exchange(frame.pending, Target{});
    const std::size_t index = frame.list->size();
    return {.kind = Target::Kind::textItem, .name = frame.name + "[" + std::to_string(index) + "]", .list = frame.list};
  }

  Target manifestField(std::string_view key) {
    switch (matchKey(manifestKeys, key)) {
      case 0:
        return {.kind = Target::Kind::text, .name = "version", .text = &out_.Version};
      case 1:
        return {.kind = Target::Kind::text, .name = "release_date", .text = &out_.ReleaseDate};
      case 2:
        return {.kind = Target::Kind::textList, .name = "changelog", .list = &out_.Changelog};
      case 3:
        return {.kind = Target::Kind::asset, .name = "windows", .asset = &out_.Windows};
      case 4:
        return {.kind = Target::Kind::asset, .name = "android", .asset = &out_.Android};
      case 5:
        return {.kind = Target::Kind::asset, .name = "macos", .asset = &out_.MacOS};
      case 6:
        return {.kind = Target::Kind::text, .name = "expires", .text = &out_.Expires};
      case 7:
        return {.kind = Target::Kind::size, .name = "keys_version", .size = &out_.KeysVersion};
      case 8:
        return {.kind = Target::Kind::size, .name = "rollout_percent", .size = &out_.RolloutPercent};
      case 9:
        return {.kind = Target::Kind::textList, .name = "withdrawn", .list = &out_.Withdrawn};
      case 10:
        return {.kind = Target::Kind::asset, .name = "windows_transfer", .asset = &out_.WindowsTransfer};
      case 11:
        return {.kind = Target::Kind::asset, .name = "windows_changes", .asset = &out_.WindowsChanges};
      default:
        return {};
    }
  }

  static Target assetField(const Frame& frame, std::string_view key) {
    const int index = matchKey(assetKeys, key);
    if (index < 0) return {};
    const std::string name = frame.name + "." + std::string(assetKeys[index]);
    PlatformAsset& a = *frame.asset;
    switch (index) {
      case 0:
        return {.kind = Target::Kind::text, .name = name, .text = &a.Status};
      case 1:
        return {.kind = Target::Kind::text, .name = name, .text = &a.URL};
      case 2:
        return {.kind = Target::Kind::text, .name = name, .text = &a.SHA256};
      case 3:
        return {.kind = Target::Kind::size, .name = name, .size = &a.Size};
      default:
        return {.kind = Target::Kind::textList, .name = name, .list = &a.Mirrors};
    }
  }

  // A container whose contents nobody reads: only its depth is followed, to find its end.
  bool skip() {
    ++skipDepth_;
    return true;
  }

  // A value that does not fill the target: fine where it is ignored, else a type error.
  bool other(const Target& t, std::string_view got) {
    if (t.kind == Target::Kind::ignored) return true;
    if (t.kind == Target::Kind::top) {
      error_ = "manifest: the document must be a JSON object or null, got " + std::string(got);
      return false;
    }
    error_ = "manifest: " + t.name + ": expected " + expected(t.kind) + ", got " + std::string(got);
    return false;
  }

  bool outOfRange(const Target& t, std::string_view number) {
    error_ = "manifest: " + t.name + ": " + std::string(number) + " is outside the signed 64-bit range";
    return false;
  }

  bool close() {
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  static const char* expected(Target::Kind kind) {
    switch (kind) {
      case Target::Kind::size:
        return "an integer";
      case Target::Kind::textList:
        return "an array of strings";
      case Target::Kind::asset:
        return "an object";
      default:
        return "a string";
    }
  }

  // Digits with an optional minus sign: an integer that did not fit in 64 bits.
  static bool isIntegerLiteral(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  }

  UpdateManifest& out_;
  const std::vector<std::pair<std::size_t, std::string>>& hugeNumbers_;
  std::size_t hugeAt_ = 0;
  std::size_t numbers_ = 0;  // the numbers seen so far, to find the stand-ins among them
  std::vector<Frame> frames_;
  std::size_t skipDepth_ = 0;
  std::string error_;
};

}  // namespace

Result<UpdateManifest> parseManifest(std::span<const std::uint8_t> body) {
  // The JSON reader would skip a byte-order mark and stop at a NUL as if the input ended
  // there, so both are refused before it sees the body.
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) {
    return fail("manifest: a byte-order mark before the JSON value is not allowed");
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == 0) {
      return fail("manifest: NUL byte at offset " + std::to_string(i) +
                  ": the document must be exactly one JSON value");
    }
  }

  const ReadableText readable = readableText(asText(body));
  const std::string_view text = readable.text.empty() ? asText(body) : std::string_view(readable.text);
  UpdateManifest manifest;
  ManifestReader reader(manifest, readable.hugeNumbers);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, true)) {
      return fail(reader.error().empty() ? std::string("manifest: unreadable JSON") : reader.error());
    }
  } catch (const std::exception& e) {
    return fail(std::string("manifest: ") + e.what());
  }
  return manifest;
}

}  // namespace vh::update
