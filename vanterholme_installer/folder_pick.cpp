#include "folder_pick.h"

#include "core/path.h"

namespace vh::installer {
namespace {

constexpr std::string_view productFolder = "VANTERHOLME";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The product name is plain ASCII, so ASCII folding is the whole of "any letter case".
bool equalsProductName(std::string_view element) {
  if (element.size() != productFolder.size()) return false;
  for (std::size_t i = 0; i < element.size(); ++i) {
    char c = element[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != productFolder[i]) return false;
  }
  return true;
}

// How much of `path` is its volume: "C:", or "\\server\share" (either separator).
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  if (path.size() < 2 || !isSeparator(path[0]) || !isSeparator(path[1])) return 0;
  std::size_t pos = 2;
  for (int part = 0; part < 2; ++part) {  // the server, then the share
    while (pos < path.size() && isSeparator(path[pos])) ++pos;
    while (pos < path.size() && !isSeparator(path[pos])) ++pos;
  }
  return pos;
}

std::string_view lastElement(std::string_view path) {
  path.remove_prefix(volumeLength(path));
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return path.substr(start);
}

}  // namespace

std::string installFolderFromPick(std::string_view picked) {
  if (picked.empty() || equalsProductName(lastElement(picked))) return std::string(picked);
  return joinPath({picked, productFolder});
}

}  // namespace vh::installer
