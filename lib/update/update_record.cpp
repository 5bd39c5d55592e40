#include "update/update_record.h"

#include <cstdint>
#include <span>

#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "platform/small_files.h"

namespace vh::update {
namespace {

// One field per tab. Names of a release hold no control characters (windowsNameHazard) and
// the version, which may, travels as hex.
constexpr std::string_view header = "vanterholme update record 1";
// A record is far smaller; anything larger is not one of ours and is not read whole.
constexpr std::uint64_t maxRecordSize = std::uint64_t{64} << 20;

std::string format(const UpdateRecord& record) {
  std::string text(header);
  text += record.state == UpdateRecord::State::committed ? "\ncommitted" : "\nprepared";
  const std::string& v = record.version;
  text += "\nversion\t" + encodeHex(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
  for (const auto& folder : record.newFolders) text += "\nfolder\t" + folder;
  for (const auto& file : record.files) {
    text += std::string("\nfile\t") + (file.hadOld ? "old" : "new") + "\t" + (file.running ? "running" : "-") + "\t" +
            file.finalPath + "\t" + file.temporary + "\t" + file.aside;
  }
  for (const auto& removal : record.removals) {
    text += std::string("\nremove\t") + (removal.early ? "early" : "late") + "\t" +
            (removal.isFolder ? "folder" : "file") + "\t" + removal.path + "\t" + removal.aside;
  }
  for (const auto& folder : record.emptiedFolders) text += "\nemptied\t" + folder;
  return text + "\nend\n";
}

std::optional<UpdateRecord> parse(std::string_view text) {
  UpdateRecord record;
  auto ended = splitEndedLines(text);  // every line ends, "end" included
  if (!ended) return std::nullopt;
  const std::vector<std::string_view>& lines = *ended;
  if (lines.size() < 4 || lines[0] != header || lines.back() != "end") return std::nullopt;
  if (lines[1] != "prepared" && lines[1] != "committed") return std::nullopt;
  record.state = lines[1] == "committed" ? UpdateRecord::State::committed : UpdateRecord::State::prepared;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    const auto f = splitFields(lines[i], '\t');
    if (f[0] == "version" && f.size() == 2) {
      auto bytes = decodeHex(f[1]);
      if (!bytes) return std::nullopt;
      record.version.assign(bytes->begin(), bytes->end());
    } else if (f[0] == "folder" && f.size() == 2 && !f[1].empty()) {
      record.newFolders.emplace_back(f[1]);
    } else if (f[0] == "file" && f.size() == 6 && !f[3].empty() && !f[4].empty() && !f[5].empty()) {
      record.files.push_back(
          {std::string(f[3]), std::string(f[4]), std::string(f[5]), f[1] == "old", f[2] == "running"});
    } else if (f[0] == "remove" && f.size() == 5 && (f[1] == "early" || f[1] == "late") &&
               (f[2] == "file" || f[2] == "folder") && !f[3].empty() && !f[4].empty()) {
      record.removals.push_back({std::string(f[3]), std::string(f[4]), f[2] == "folder", f[1] == "early"});
    } else if (f[0] == "emptied" && f.size() == 2 && !f[1].empty()) {
      record.emptiedFolders.emplace_back(f[1]);
    } else {
      return std::nullopt;
    }
  }
  return record;
}

}  // namespace

std::string recordPath(std::string_view installDir) {
  return joinPath({installDir, install::stagingFolderName, install::commitRecordName});
}

Status writeRecord(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& files) {
  const std::string path = recordPath(installDir);
  // Flushed before the rename: what the record names is undone or completed by it after a
  // power cut, so it must be there whole.
  return platform::writeStaged(files, path, path + std::string(install::rewriteTempSuffix), asBytes(format(record)), 0644,
                               platform::StagedFile::Flush::yes);
}

Result<std::optional<UpdateRecord>> readRecord(std::string_view installDir, platform::FileSystem& files) {
  const std::string path = recordPath(installDir);
  if (!files.stat(path)) return std::optional<UpdateRecord>();
  VH_TRY_ASSIGN(text, platform::readSmallFile(files, path, maxRecordSize));
  if (!text) return fail(Error(path + ": not an update record"));
  auto record = parse(*text);
  if (!record) return fail(Error(path + ": not an update record"));
  return std::optional<UpdateRecord>(std::move(*record));
}

}  // namespace vh::update
