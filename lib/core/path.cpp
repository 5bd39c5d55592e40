#include "core/path.h"

#include <algorithm>
#include <vector>

namespace vh {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool hasDrive(std::string_view p) { return p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == ':'; }
bool isBareDrive(std::string_view p) { return p.size() == 2 && hasDrive(p); }

bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string withBackslashes(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// The volume at the start of a path whose separators are backslashes: "C:" for a drive,
// "\\server\share" for a UNC path, "\\?\C:" or "\\.\C:" for a device path and
// "\\?\UNC\server\share" for a UNC path in device form. `text` is the volume with repeated
// separators collapsed (the leading pair stays: it is what makes the path a UNC path);
// `length` is how much of the input it spans. A ".." after the volume cannot climb into it,
// so "\\server\share\.." stays on the share.
struct Volume {
  std::string text;
  std::size_t length = 0;
  bool network = false;  // begins with two separators
};

Volume parseVolume(std::string_view s) {
  if (hasDrive(s)) return {std::string(s.substr(0, 2)), 2, false};
  if (s.size() < 2 || s[0] != '\\' || s[1] != '\\') return {};
  Volume v{"\\\\", 2, true};
  bool device = false;
  std::size_t wanted = 2;
  for (std::size_t count = 0; count < wanted; ++count) {
    std::size_t start = s.find_first_not_of('\\', v.length);
    if (start == std::string_view::npos) {
      v.length = s.size();  // separators after an unfinished volume belong to it
      break;
    }
    std::size_t end = std::min(s.find('\\', start), s.size());
    std::string_view element = s.substr(start, end - start);
    if (count == 0) device = element == "?" || element == ".";
    if (count == 1 && device && equalsAsciiNoCase(element, "UNC")) wanted = 4;
    if (count > 0) v.text += '\\';
    v.text += element;
    v.length = end;
  }
  return v;
}

// The element sequence of the part after the volume, with "." gone and ".." applied.
std::vector<std::string_view> cleanElements(std::string_view rest, bool rooted) {
  std::vector<std::string_view> out;
  std::size_t leadingUps = 0;  // ".." kept at the front of a relative path
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = std::min(rest.find('\\', pos), rest.size());
    std::string_view element = rest.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      out.push_back(element);
    } else if (out.size() > leadingUps) {
      out.pop_back();
    } else if (!rooted) {
      out.push_back(element);
      ++leadingUps;
    }  // a ".." right after a root goes
  }
  return out;
}

bool startsWithUp(std::string_view p) { return p == ".." || p.starts_with("..\\"); }

}  // namespace

std::string cleanPath(std::string_view path) {
  std::string s = withBackslashes(path);
  Volume volume = parseVolume(s);
  std::string_view rest = std::string_view(s).substr(volume.length);
  if (rest.empty() && volume.network) return volume.text;
  bool rooted = !rest.empty() && rest[0] == '\\';
  std::vector<std::string_view> elements = cleanElements(rest, rooted);

  std::string out = volume.text;
  if (rooted) out += '\\';
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += '\\';
    out += elements[i];
  }
  if (elements.empty() && !rooted) out += '.';
  // "a\..\c:x" must not turn into the drive-relative "c:x".
  if (volume.length == 0 && !rooted && hasDrive(out)) out.insert(0, ".\\");
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (joined.empty()) {
      joined = element;
    } else if (isSeparator(joined.back())) {
      // A root such as "\" followed by "\x" would otherwise form the leading pair of a UNC path.
      std::size_t start = element.find_first_not_of("\\/");
      if (start != std::string_view::npos) joined += element.substr(start);
    } else if (isBareDrive(joined)) {
      // "C:" is the current folder of drive C, and "C:x" lies in it; "C:\x" would be the root's.
      joined += element;
    } else {
      joined += '\\';
      joined += element;
    }
  }
  return joined.empty() ? joined : cleanPath(joined);
}

bool isWithinFolder(std::string_view folder, std::string_view path) {
  if (path == folder) return true;
  if (folder.empty()) return false;  // cleaning never gives it
  std::size_t volumeLength = parseVolume(folder).length;
  if (folder.substr(volumeLength) == ".") {
    // The current folder (of a drive, for "C:."): no prefix to compare, so every relative path
    // on the same volume that does not climb out with ".." lies inside.
    std::string_view volume = folder.substr(0, volumeLength);
    if (parseVolume(path).length != volumeLength || !path.starts_with(volume)) return false;
    std::string_view rest = path.substr(volumeLength);
    return !rest.empty() && rest[0] != '\\' && !startsWithUp(rest);
  }
  std::string prefix(folder);
  if (prefix.back() != '\\') prefix += '\\';
  // A folder made of ".." elements alone is a prefix of paths that climb further still.
  return path.starts_with(prefix) && !startsWithUp(path.substr(prefix.size()));
}

std::string parentPath(std::string_view path) {
  std::string s = withBackslashes(path);
  std::size_t volumeLength = parseVolume(s).length;
  std::size_t lastSeparator = s.rfind('\\');
  if (lastSeparator == std::string::npos || lastSeparator < volumeLength) {
    return cleanPath(std::string_view(s).substr(0, volumeLength));
  }
  return cleanPath(std::string_view(s).substr(0, lastSeparator + 1));
}

bool isAbsolutePath(std::string_view path) {
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return true;
  return path.size() >= 3 && hasDrive(path) && isSeparator(path[2]);
}

}  // namespace vh
