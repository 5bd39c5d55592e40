// Path cleaning, joining and the containment rule against arbitrary text. The input is a
// folder and an archive entry name separated by the first NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/path.h"
#include "core/text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A name that stays below any folder: relative, no drive or stream colon, no ".." element.
bool isPlainRelative(std::string_view name) {
  if (name.empty() || isSeparator(name[0]) || name.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void checkClean(std::string_view path) {
  std::string clean = vh::cleanPath(path);
  check(!clean.empty() && clean.find('/') == std::string::npos);
  check(vh::cleanPath(clean) == clean);
  std::string parent = vh::parentPath(path);
  check(vh::cleanPath(parent) == parent);
  (void)vh::isAbsolutePath(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = vh::asText({data, size});
  std::size_t split = input.find('\0');
  std::string_view folder = input.substr(0, split);
  std::string_view entry = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  checkClean(folder);
  checkClean(entry);

  std::string cleanFolder = vh::cleanPath(folder);
  std::string joined = vh::joinPath({folder, entry});
  check(joined.empty() == (folder.empty() && entry.empty()));
  if (!joined.empty()) check(vh::cleanPath(joined) == joined);
  bool inside = vh::isWithinFolder(cleanFolder, joined);
  if (isPlainRelative(entry)) check(inside);
  bool currentFolder = cleanFolder == "." || (cleanFolder.size() == 3 && cleanFolder.ends_with(":."));
  if (inside && !currentFolder) check(joined.starts_with(cleanFolder));

  // Paths cross the Win32 boundary as UTF-16: well-formed text must come back unchanged.
  std::string back = vh::utf16ToUtf8(vh::utf8ToUtf16(input));
  bool wellFormed = true;
  for (std::string_view rest = input; !rest.empty();) {
    vh::Utf8Rune r = vh::decodeUtf8(rest);
    wellFormed = wellFormed && r.valid;
    rest.remove_prefix(r.length);
  }
  check(wellFormed ? back == input : back != input);
  return 0;
}
