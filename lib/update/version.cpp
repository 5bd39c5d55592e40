/*
 * Turns version texts into lists of signed 64-bit numbers, and compares, prints, vets and stores
 * them. Comparison and printing share one lenient parser that has no failure result, so malformed
 * text still yields numbers. The check on offered versions scans the text strictly by itself and
 * uses that parser only to word a refusal. Reading and writing the version file keep the text, not
 * the numbers, so a leading "v" survives the round trip.
 */
#include "update/version.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "platform/platform.h"
#include "platform/small_files.h"

namespace vh::update {
namespace {

constexpr std::int64_t maxValue = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minValue = std::numeric_limits<std::int64_t>::min();

std::int64_t componentValue(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate towards the sign so that -9223372036854775808 is exact; once past a bound
  // the value stays there, but every later character must still be a digit.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (negative) {
      value = value < (minValue + digit) / 10 ? minValue : value * 10 - digit;
    } else {
      // The bound is tested before multiplying, since signed overflow is undefined. At
      // 922337203685477580 a 7 still fits and gives the maximum exactly; an 8 lowers the limit to
      // 922337203685477579, so the value saturates.
      value = value > (maxValue - digit) / 10 ? maxValue : value * 10 + digit;
    }
  }
  return value;
}

std::vector<std::int64_t> components(std::string_view text) {
  text = trimSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::int64_t> values;
  for (;;) {
    const std::size_t dot = text.find('.');
    // Without a dot, substr takes the whole rest. After a trailing dot the rest is empty and still
    // counts, so "1.2." gives 1, 2, 0.
    values.push_back(componentValue(text.substr(0, dot)));
    if (dot == std::string_view::npos) return values;
    text.remove_prefix(dot + 1);
  }
}

std::string versionFilePath(std::string_view installDir) { return joinPath({installDir, install::versionFileName}); }

}  // namespace

bool isNewerVersion(std::string_view candidate, std::string_view current) {
  const auto a = components(candidate);
  const auto b = components(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // The shorter list is padded with zeros, which makes 1.2 equal to 1.2.0 but newer than 1.2.-1.
    const std::int64_t x = i < a.size() ? a[i] : 0;
    const std::int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string versionAsRead(std::string_view version) {
  std::string out;
  for (const std::int64_t value : components(version)) out += (out.empty() ? "" : ".") + std::to_string(value);
  return out;
}

Status checkOfferedVersion(std::string_view version) {
  const std::string shown = quoteEscaped(version);
  auto refuse = [&](const char* why) {
    return fail("version " + shown + " " + why + ": the launcher reads it as " + versionAsRead(version));
  };
  std::string_view rest = version;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  bool allZero = true;
  for (std::size_t start = 0;;) {
    const std::size_t dot = rest.find('.', start);
    const std::string_view part = rest.substr(start, dot == std::string_view::npos ? rest.npos : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
      return refuse("is not decimal numbers separated by dots, such as 1.0.3");
    }
    const std::size_t significant = part.find_first_not_of('0');
    if (significant != std::string_view::npos) {
      allZero = false;
      // Beyond the largest signed 64-bit value every number reads as that value.
      const std::string_view digits = part.substr(significant);
      // With leading zeros gone, 19 digits on both sides compare as text in numeric order, so no
      // conversion can overflow here.
      if (digits.size() > 19 || (digits.size() == 19 && digits > "9223372036854775807")) {
        return refuse("has a number above 9223372036854775807");
      }
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The extra byte is the line feed that writeVersionFile appends; without it a version of exactly
  // the cap would be written but then read back as 0.0.0.
  if (version.size() + 1 > maxVersionFileSize) {
    return fail(
        strprintf("version is %zu bytes long; version.txt holds at most %zu", version.size(), maxVersionFileSize - 1));
  }
  if (allZero) return refuse("is never newer than an install without version.txt (0.0.0)");
  return {};
}

std::string readInstalledVersion(std::string_view installDir, platform::FileSystem& files) {
  auto text = platform::readSmallFile(files, versionFilePath(installDir), maxVersionFileSize);
  // Both the result and the optional inside it must hold a value before the text is used.
  if (!text || !*text) return "0.0.0";
  return std::string(trimSpace(**text));
}

Status writeVersionFile(std::string_view path, std::string_view version, platform::FileSystem& files) {
  std::string line(version);
  line += '\n';
  // A failed create returns here, before the cleanup below, so a file already at the path is not
  // removed.
  VH_TRY_ASSIGN(file, files.create(path, platform::File::Access::writeNew, 0644));
  Status written = file.write(asBytes(line));
  // Each step runs only if the one before succeeded, so the first error is the one returned.
  if (written) written = file.flush();
  if (written) written = file.close();
  if (!written) {
    // What this call made goes with its failure (a full disk): the name was free before it.
    if (file.isOpen()) (void)file.close();
    (void)files.remove(path);
  }
  return written;
}

}  // namespace vh::update
