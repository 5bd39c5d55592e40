// Version comparison against arbitrary texts: up to three versions separated by NUL bytes.
// The comparison must be a strict order whatever the texts hold, and the spellings that mean
// the same version (a trailing ".0", a leading "v") must compare equal. A version accepted for
// publishing is one the launcher reads as written: newer than an empty install, equal to its
// own reading, and recorded unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"
#include "update/version.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool equal(std::string_view a, std::string_view b) {
  return !vh::update::isNewerVersion(a, b) && !vh::update::isNewerVersion(b, a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = vh::asText({data, size});
  std::string_view parts[3];
  for (auto& part : parts) {
    const std::size_t end = input.find('\0');
    part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  const auto& [a, b, c] = parts;
  using vh::update::isNewerVersion;

  check(!isNewerVersion(a, a));
  check(!(isNewerVersion(a, b) && isNewerVersion(b, a)));
  if (isNewerVersion(a, b) && isNewerVersion(b, c)) check(isNewerVersion(a, c));
  if (equal(a, b)) check(isNewerVersion(a, c) == isNewerVersion(b, c));

  const std::string trimmed(vh::trimSpace(a));
  check(equal(a, trimmed + ".0"));
  if (!trimmed.starts_with('v')) check(equal(a, "v" + trimmed));

  check(equal(a, vh::update::versionAsRead(a)));
  if (vh::update::checkOfferedVersion(a)) {
    check(trimmed == a);
    check(isNewerVersion(a, "0.0.0"));
    check(vh::update::versionAsRead(vh::update::versionAsRead(a)) == vh::update::versionAsRead(a));
  }
  return 0;
}
