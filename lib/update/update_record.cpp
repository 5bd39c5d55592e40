/*
 * Turns an update's record into lines of tab-separated text and back, and decides whether a record
 * found on disk may be acted on. Writing formats the whole record and replaces the file in one
 * step through a temporary beside it. Reading bounds the size, parses strictly, then checks the
 * names the record gives, and hands back a record only when all three pass. What fails them comes
 * back as a refusal with its reason, while a file that cannot be read is an error. No state is
 * kept between calls, so the file on disk is all that one start passes to the next.
 */
#include "update/update_record.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/entry_name.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "platform/small_files.h"

namespace vh::update {
namespace {

// One field per tab. Names of a release hold no control characters (windowsNameHazard) and
// the version, which may, travels as hex. The first format is still read: a launcher that has
// just replaced itself finds the record its predecessor wrote.
constexpr std::string_view firstHeader = "vanterholme update record 1";
constexpr std::string_view header = "vanterholme update record 2";
// A record is far smaller; anything larger is not one of ours and is not read whole.
constexpr std::uint64_t maxRecordSize = std::uint64_t{64} << 20;
constexpr std::string_view refusedSuffix = ".refused";

// format passes its paths through here because pathHazard refuses a backslash: a path written with
// one would make the whole record unreadable at the next start.
std::string slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// parse compares against these same words, so a changed or added state has to be changed in both
// places.
std::string_view stateName(UpdateRecord::State state) {
  switch (state) {
    case UpdateRecord::State::prepared:
      return "prepared";
    case UpdateRecord::State::committed:
      return "committed";
    case UpdateRecord::State::placed:
      return "placed";
  }
  return "prepared";
}

// The second format is written whatever format the record was read in. The order matters in one
// place: a folder's "holds" lines must directly follow its "remove" line, since parse gives them
// to the last removal read. A content of 5 bytes with CRC 0xa1b2 ends its line with 5 and
// 0000a1b2.
std::string format(const UpdateRecord& record) {
  std::string text(header);
  text += "\n" + std::string(stateName(record.state));
  const std::string& v = record.version;
  text += "\nversion\t" + encodeHex(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
  for (const auto& folder : record.newFolders) text += "\nfolder\t" + slashed(folder);
  for (const auto& file : record.files) {
    // "-": a record of the first format, rewritten, still cannot tell.
    const std::string content = file.content ? std::to_string(file.content->size) + "\t" +
                                                   strprintf("%08x", static_cast<unsigned>(file.content->crc32))
                                             : std::string("-\t-");
    text += std::string("\nfile\t") + (file.hadOld ? "old" : "new") + "\t" + (file.running ? "running" : "-") + "\t" +
            slashed(file.finalPath) + "\t" + slashed(file.temporary) + "\t" + slashed(file.aside) + "\t" + content;
  }
  for (const auto& removal : record.removals) {
    text += std::string("\nremove\t") + (removal.early ? "early" : "late") + "\t" +
            (removal.isFolder ? "folder" : "file") + "\t" + slashed(removal.path) + "\t" + slashed(removal.aside);
    for (const auto& inside : removal.holds) text += "\nholds\t" + slashed(inside);
    // "*" can name no file: the folder's contents are not known.
    if (removal.isFolder && !removal.holdsKnown) text += "\nholds\t*";
  }
  for (const auto& folder : record.emptiedFolders) text += "\nemptied\t" + slashed(folder);
  // The closing line lets parse tell a whole record from one cut short.
  return text + "\nend\n";
}

// A path the launcher could have written below the install folder, or why not.
std::optional<std::string> pathHazard(std::string_view path, bool ownState) {
  if (path.empty()) return "an empty path";
  // Paths of the first format have had their backslashes turned by parse before they get here, so
  // this refuses them only in the second format.
  if (path.find('\\') != std::string_view::npos) return "a backslash";
  // An empty part covers a leading, doubled or trailing slash: "/a" splits into "" and "a" and is
  // refused, so no absolute path passes.
  for (const auto element : splitFields(path, '/')) {
    if (element.empty() || element == "." || element == "..") return "an empty, \".\" or \"..\" part";
    if (element.find(':') != std::string_view::npos) return "a drive or a colon";
  }
  std::string windows(path);
  std::replace(windows.begin(), windows.end(), '/', '\\');
  if (auto hazard = windowsNameHazard(windows)) return hazard;
  // Names the launcher keeps for its own state are refused as targets, but may be listed among
  // what a removed folder holds.
  if (!ownState) {
    if (auto hazard = install::launcherStateHazard(windows)) return "the name of " + *hazard;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
  // cannot overflow. A twenty-digit number is refused even where it would fit.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Why the record may not be acted on, or nullopt: every name it gives is checked, so that a
// damaged or planted record cannot reach outside the install or at a file of the player's.
std::optional<std::string> namesHazard(const UpdateRecord& record) {
  auto check = [](std::string_view what, std::string_view path, bool ownState = false) -> std::optional<std::string> {
    if (auto hazard = pathHazard(path, ownState))
      return std::string(what) + " \"" + escapeControls(path) + "\": " + *hazard;
    return std::nullopt;
  };
  for (const auto& folder : record.newFolders) {
    if (auto hazard = check("folder", folder)) return hazard;
  }
  for (const auto& folder : record.emptiedFolders) {
    if (auto hazard = check("emptied folder", folder)) return hazard;
  }
  for (const auto& file : record.files) {
    if (auto hazard = check("file", file.finalPath)) return hazard;
    // The temporary and the aside must be exactly the checked final path plus a fixed suffix, so
    // they need no check of their own. For a running file "a.exe" the only aside accepted is
    // "a.exe.old".
    if (file.temporary != file.finalPath + std::string(install::updateTempSuffix)) {
      return "temporary \"" + escapeControls(file.temporary) + "\" is not its file's name with " +
             std::string(install::updateTempSuffix);
    }
    const std::string aside =
        file.finalPath + (file.running ? std::string(".old") : std::string(install::updateAsideSuffix));
    if (file.aside != aside) return "aside \"" + escapeControls(file.aside) + "\" is not " + escapeControls(aside);
  }
  for (const auto& removal : record.removals) {
    if (auto hazard = check("removal", removal.path)) return hazard;
    if (removal.aside != removal.path + std::string(install::updateAsideSuffix)) {
      return "aside \"" + escapeControls(removal.aside) + "\" is not its path with " +
             std::string(install::updateAsideSuffix);
    }
    for (const auto& inside : removal.holds) {
      std::string_view name(inside);
      // A trailing slash would leave an empty last part, which pathHazard refuses. One is dropped,
      // so "sub/" is checked as "sub" while "sub//" is still refused.
      if (name.ends_with('/')) name.remove_suffix(1);
      if (auto hazard = check("file of a removed folder", name, true)) return hazard;
    }
  }
  return std::nullopt;
}

// All or nothing: one line of an unknown kind, with a wrong number of fields or a bad value,
// refuses the whole record rather than yielding part of it.
std::optional<UpdateRecord> parse(std::string_view text) {
  UpdateRecord record;
  auto ended = splitEndedLines(text);  // every line ends, "end" included
  if (!ended) return std::nullopt;
  const std::vector<std::string_view>& lines = *ended;
  // Header, state, at least one line more and "end": format always writes the version line, so a
  // shorter text is not a record of its making.
  if (lines.size() < 4 || lines.back() != "end") return std::nullopt;
  const bool firstFormat = lines[0] == firstHeader;
  record.firstFormat = firstFormat;
  if (!firstFormat && lines[0] != header) return std::nullopt;
  if (lines[1] == "prepared") {
    record.state = UpdateRecord::State::prepared;
  } else if (lines[1] == "committed") {
    record.state = UpdateRecord::State::committed;
  } else if (lines[1] == "placed" && !firstFormat) {
    record.state = UpdateRecord::State::placed;
  } else {
    return std::nullopt;
  }
  // The first format wrote paths with the system's separator.
  auto path = [&](std::string_view field) { return firstFormat ? slashed(std::string(field)) : std::string(field); };
  // The first format's file lines stop after the aside; the second adds size and CRC.
  const std::size_t fileFields = firstFormat ? 6 : 8;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    const auto f = splitFields(lines[i], '\t');
    if (f[0] == "version" && f.size() == 2) {
      auto bytes = decodeHex(f[1]);
      if (!bytes) return std::nullopt;
      record.version.assign(bytes->begin(), bytes->end());
    } else if (f[0] == "folder" && f.size() == 2) {
      record.newFolders.push_back(path(f[1]));
    } else if (f[0] == "file" && f.size() == fileFields && (f[1] == "old" || f[1] == "new") &&
               (f[2] == "running" || f[2] == "-")) {
      Replacement file{path(f[3]), path(f[4]), path(f[5]), f[1] == "old", f[2] == "running", {}};
      // Two dashes mean the content is not known and leave it unset. A dash in only one of the
      // fields goes on to the number checks and is refused there.
      if (!firstFormat && (f[6] != "-" || f[7] != "-")) {
        auto size = decimal(f[6]);
        auto crc = decodeHex(f[7]);
        if (!size || !crc || crc->size() != 4) return std::nullopt;
        // The four bytes are joined highest first, as "%08x" wrote them: 0000a1b2 gives 0xa1b2
        // again.
        file.content = Replacement::Content{*size, (std::uint32_t{(*crc)[0]} << 24) | (std::uint32_t{(*crc)[1]} << 16) |
                                                       (std::uint32_t{(*crc)[2]} << 8) | (*crc)[3]};
      }
      record.files.push_back(std::move(file));
    } else if (f[0] == "remove" && f.size() == 5 && (f[1] == "early" || f[1] == "late") &&
               (f[2] == "file" || f[2] == "folder")) {
      // The last value says whether the folder's contents are known. In the second format they are
      // until a "*" line says otherwise; the first format had no "holds" lines, so there they
      // never are.
      record.removals.push_back({path(f[3]), path(f[4]), f[2] == "folder", f[1] == "early", {}, !firstFormat});
    } else if (f[0] == "holds" && f.size() == 2 && !firstFormat && !record.removals.empty() &&
               record.removals.back().isFolder) {
      if (f[1] == "*") {
        record.removals.back().holdsKnown = false;
      } else {
        record.removals.back().holds.emplace_back(f[1]);
      }
    } else if (f[0] == "emptied" && f.size() == 2) {
      record.emptiedFolders.push_back(path(f[1]));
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
  return platform::writeStaged(files, path, path + std::string(install::rewriteTempSuffix), asBytes(format(record)),
                               0644, platform::StagedFile::Flush::yes);
}

// Only the name is made here; readRecord and writeRecord do not touch a file of that name.
std::string refusedRecordPath(std::string_view installDir) {
  return recordPath(installDir) + std::string(refusedSuffix);
}

// No record on disk gives a result with neither a record nor a refusal, so a caller must look at
// `refused` before it takes a missing record to mean that nothing is pending.
Result<FoundRecord> readRecord(std::string_view installDir, platform::FileSystem& files) {
  const std::string path = recordPath(installDir);
  if (!files.stat(path)) return FoundRecord{};
  auto text = platform::readSmallFile(files, path, maxRecordSize);
  if (!text) return fail(Error::wrap("the update record " + path + " could not be read: ", text.error()));
  if (!*text) return FoundRecord{std::nullopt, "larger than any update record"};
  FoundRecord found;
  auto record = parse(**text);
  if (!record) {
    found.refused = "not an update record";
  } else if (auto hazard = namesHazard(*record)) {
    // The names are checked only after a full parse, because which aside is right depends on
    // whether the file was marked as running.
    found.refused = "it names " + *hazard;
  } else {
    found.record = std::move(*record);
  }
  return found;
}

}  // namespace vh::update
