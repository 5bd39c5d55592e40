#include "update/download_record.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <vector>

#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "platform/small_files.h"

namespace vh::update {
namespace {

constexpr std::string_view header = "vanterholme download record 1";
// Far more than any record; a larger file is not one and is not read.
constexpr std::uint64_t maxRecordSize = 4096;
// An ETag or a date is short; a longer one is not kept, and that download is not resumed.
constexpr std::size_t maxValidatorSize = 1024;

// One line's worth: printable, no tab (the separator), not empty.
bool isFieldText(std::string_view text) {
  return !text.empty() && text.size() <= maxValidatorSize && std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace

std::string downloadRecordPath(std::string_view stagedPath) {
  return joinPath({parentPath(stagedPath), install::downloadRecordName});
}

std::optional<std::string> formatDownloadRecord(const DownloadRecord& record) {
  if (!isLowerHex(record.sha256, 64)) return std::nullopt;
  std::string text = std::string(header) + "\nsha256\t" + record.sha256 + "\nsize\t" + std::to_string(record.size);
  if (record.validatorKind != DownloadRecord::Validator::none) {
    if (!isFieldText(record.validator)) return std::nullopt;
    text += record.validatorKind == DownloadRecord::Validator::etag ? "\netag\t" : "\nlast-modified\t";
    text += record.validator;
  }
  return text + "\nend\n";
}

std::optional<DownloadRecord> parseDownloadRecord(std::string_view text) {
  auto ended = splitEndedLines(text);  // a record cut short has no "end" line ending
  if (!ended) return std::nullopt;
  const std::vector<std::string_view>& lines = *ended;
  if (lines.size() != 4 && lines.size() != 5) return std::nullopt;
  if (lines.front() != header || lines.back() != "end") return std::nullopt;
  DownloadRecord record;
  const auto sha = splitFields(lines[1], '\t');
  if (sha.size() != 2 || sha[0] != "sha256" || !isLowerHex(sha[1], 64)) return std::nullopt;
  record.sha256 = sha[1];
  const auto size = splitFields(lines[2], '\t');
  if (size.size() != 2 || size[0] != "size") return std::nullopt;
  auto bytes = parseCanonicalDecimal(size[1]);
  if (!bytes || *bytes == 0) return std::nullopt;
  record.size = *bytes;
  if (lines.size() == 5) {
    const auto validator = splitFields(lines[3], '\t');
    if (validator.size() != 2 || !isFieldText(validator[1])) return std::nullopt;
    if (validator[0] == "etag") {
      record.validatorKind = DownloadRecord::Validator::etag;
    } else if (validator[0] == "last-modified") {
      record.validatorKind = DownloadRecord::Validator::lastModified;
    } else {
      return std::nullopt;
    }
    record.validator = validator[1];
  }
  return record;
}

std::optional<DownloadRecord> readDownloadRecord(std::string_view stagedPath, platform::FileSystem& files) {
  const std::string path = downloadRecordPath(stagedPath);
  auto text = platform::readSmallFile(files, path, maxRecordSize);
  if (!text || !*text) return std::nullopt;
  return parseDownloadRecord(**text);
}

Status writeDownloadRecord(std::string_view stagedPath, const DownloadRecord& record, platform::FileSystem& files) {
  const std::string path = downloadRecordPath(stagedPath);
  auto text = formatDownloadRecord(record);
  if (!text) return {};  // nothing to resume by: no record, and the next start begins afresh
  return platform::writeSmallFile(files, path, asBytes(*text), 0666);
}

}  // namespace vh::update
