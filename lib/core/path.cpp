#include "core/path.h"

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace vh {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool hasDrive(std::string_view p) { return p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == ':'; }
bool isBareDrive(std::string_view p) { return p.size() == 2 && hasDrive(p); }

std::string withBackslashes(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// The volume as cleaning writes it, from the volume of a path whose separators are
// backslashes: repeated separators inside collapse to one and those ending an unfinished
// volume go, but the leading pair stays (it is what makes the path a UNC path). A ".." after
// the volume cannot climb into it, so "\\server\share\.." stays on the share.
std::string volumeText(std::string_view volume) {
  if (volume.size() < 2 || hasDrive(volume)) return std::string(volume);
  std::string text = "\\\\";
  for (std::size_t pos = 2; pos < volume.size();) {
    std::size_t end = std::min(volume.find('\\', pos), volume.size());
    if (end > pos) {
      if (text.size() > 2) text += '\\';
      text += volume.substr(pos, end - pos);
    }
    pos = end + 1;
  }
  return text;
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
  std::size_t volume = volumeLength(s);
  std::string_view rest = std::string_view(s).substr(volume);
  bool network = volume > 0 && !hasDrive(s);  // begins with two separators
  if (rest.empty() && network) return volumeText(s);
  bool rooted = !rest.empty() && rest[0] == '\\';
  std::vector<std::string_view> elements = cleanElements(rest, rooted);

  std::string out = volumeText(std::string_view(s).substr(0, volume));
  if (rooted) out += '\\';
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += '\\';
    out += elements[i];
  }
  if (elements.empty() && !rooted) out += '.';
  // "a\..\c:x" must not turn into the drive-relative "c:x".
  if (volume == 0 && !rooted && hasDrive(out)) out.insert(0, ".\\");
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
  std::size_t volume = volumeLength(folder);
  if (folder.substr(volume) == ".") {
    // The current folder (of a drive, for "C:."): no prefix to compare, so every relative path
    // on the same volume that does not climb out with ".." lies inside.
    if (volumeLength(path) != volume || !path.starts_with(folder.substr(0, volume))) return false;
    std::string_view rest = path.substr(volume);
    return !rest.empty() && rest[0] != '\\' && !startsWithUp(rest);
  }
  std::string prefix(folder);
  if (prefix.back() != '\\') prefix += '\\';
  // A folder made of ".." elements alone is a prefix of paths that climb further still.
  return path.starts_with(prefix) && !startsWithUp(path.substr(prefix.size()));
}

std::string parentPath(std::string_view path) {
  std::string s = withBackslashes(path);
  std::size_t volume = volumeLength(s);
  std::size_t lastSeparator = s.rfind('\\');
  if (lastSeparator == std::string::npos || lastSeparator < volume) {
    return cleanPath(std::string_view(s).substr(0, volume));
  }
  return cleanPath(std::string_view(s).substr(0, lastSeparator + 1));
}

bool isAbsolutePath(std::string_view path) {
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return true;
  return path.size() >= 3 && hasDrive(path) && isSeparator(path[2]);
}

std::size_t volumeLength(std::string_view path) {
  if (hasDrive(path)) return 2;
  if (path.size() < 2 || !isSeparator(path[0]) || !isSeparator(path[1])) return 0;
  std::size_t length = 2;
  std::size_t wanted = 2;  // server and share, or "?" / "." and the device
  bool device = false;
  for (std::size_t count = 0; count < wanted; ++count) {
    std::size_t start = length;
    while (start < path.size() && isSeparator(path[start])) ++start;
    if (start == path.size()) return path.size();  // separators after an unfinished volume belong to it
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    std::string_view element = path.substr(start, end - start);
    if (count == 0) device = element == "?" || element == ".";
    if (count == 1 && device && equalsIgnoringAsciiCase(element, "UNC")) wanted = 4;
    length = end;
  }
  return length;
}

}  // namespace vh
