#include "update/version.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/path.h"
#include "core/text.h"
#include "platform/platform.h"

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
    values.push_back(componentValue(text.substr(0, dot)));
    if (dot == std::string_view::npos) return values;
    text.remove_prefix(dot + 1);
  }
}

std::string versionFilePath(std::string_view installDir) { return joinPath({installDir, "version.txt"}); }

}  // namespace

bool isNewerVersion(std::string_view candidate, std::string_view current) {
  const auto a = components(candidate);
  const auto b = components(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::int64_t x = i < a.size() ? a[i] : 0;
    const std::int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string readInstalledVersion(std::string_view installDir, platform::FileSystem& files) {
  auto file = files.openRead(versionFilePath(installDir));
  if (!file) return "0.0.0";
  // One byte more than the cap tells a file that is too long without reading any further.
  std::vector<std::uint8_t> text(maxVersionFileSize + 1);
  std::size_t used = 0;
  while (used < text.size()) {
    auto got = file->read(std::span(text).subspan(used));
    if (!got) return "0.0.0";
    if (*got == 0) break;
    used += *got;
  }
  if (used > maxVersionFileSize) return "0.0.0";
  return std::string(trimSpace(asText(std::span(text).first(used))));
}

Status writeInstalledVersion(std::string_view installDir, std::string_view version, platform::FileSystem& files) {
  std::string line(version);
  line += '\n';
  const std::string path = versionFilePath(installDir);
  // A read-only version.txt would otherwise refuse the new version on every start, and the
  // same update would be applied again each time.
  (void)files.clearBlockingAttributes(path);
  VH_TRY_ASSIGN(file, files.create(path, platform::File::Access::writeOnly, 0644));
  VH_TRY(file.write(asBytes(line)));
  return file.close();
}

}  // namespace vh::update
