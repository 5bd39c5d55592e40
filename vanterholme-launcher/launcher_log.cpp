#include "launcher_log.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "install/install_layout.h"
#include "core/text.h"
#include "platform/small_files.h"

namespace vh::launcher {
namespace {

// The newest `limit` bytes of the log, starting at a line's start; "" when there is no log.
Result<std::string> readTail(const std::string& path, std::size_t limit, platform::FileSystem& files) {
  auto info = files.stat(path);
  if (!info) return std::string();  // no log yet
  if (info->isDirectory) return fail("log " + path + ": is a folder");
  VH_TRY_ASSIGN(file, files.openRead(path));
  VH_TRY_ASSIGN(size, file.size());
  const std::uint64_t keep = std::min<std::uint64_t>(size, limit);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(keep));
  VH_TRY(file.readAt(size - keep, tail));
  std::string text(tail.begin(), tail.end());
  // Cut into the middle of a line: that line's rest goes too.
  if (keep < size) text.erase(0, std::min(text.size(), text.find('\n') + 1));
  return text;
}

// The first bytes of `line` that fit in `limit` with a line feed, cut between characters.
std::string cutLine(std::string_view line, std::size_t limit) {
  if (limit == 0) return {};
  std::size_t cut = std::min(line.size(), limit - 1);
  while (cut > 0 && cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + '\n';
}

}  // namespace

Status appendToLog(std::string_view path, std::string_view line, platform::FileSystem& files, std::size_t limit) {
  const std::string target(path);
  VH_TRY_ASSIGN(content, readTail(target, limit, files));
  std::string added(line);
  if (added.empty() || added.back() != '\n') added += '\n';
  if (added.size() > limit) {
    content = cutLine(line.substr(0, added.size() - 1), limit);
  } else {
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += added;
    // The line feed before the new line lies within reach, so a cut is always found.
    if (content.size() > limit) content.erase(0, content.find('\n', content.size() - limit - 1) + 1);
  }

  // Not flushed: a log lost to a power cut costs only its lines.
  return platform::writeStaged(files, target, target + std::string(install::rewriteTempSuffix), asBytes(content), 0666, platform::StagedFile::Flush::no);
}

}  // namespace vh::launcher
