#include "folder_pick.h"

#include "core/path.h"
#include "core/text.h"

namespace vh::installer {
namespace {

constexpr std::string_view productFolder = "VANTERHOLME";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string_view lastElement(std::string_view path) {
  path.remove_prefix(volumeLength(path));
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return path.substr(start);
}

}  // namespace

std::string installFolderFromPick(std::string_view picked) {
  // The product name is plain ASCII, so ASCII folding is the whole of "any letter case".
  if (picked.empty() || equalsIgnoringAsciiCase(lastElement(picked), productFolder)) return std::string(picked);
  return joinPath({picked, productFolder});
}

}  // namespace vh::installer
