// verify's rows about the archive the launcher received: digest, size, file list, entries.

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>

#include "core/entry_name.h"
#include "install/install_layout.h"
#include "install/release_names.h"
#include "core/format.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "install/archive_list.h"
#include "install/file_list.h"
#include "verify_parts.h"
#include "zip/zip_reader.h"

namespace vh::release {
namespace {

constexpr std::size_t readBufferSize = std::size_t{1} << 20;

// Unix and macOS creators keep the file type in the upper half of the external attributes.
bool isLinkEntry(const zip::Entry& entry) {
  const unsigned system = entry.creatorSystem;
  return (system == 3 || system == 19) && ((entry.externalAttributes >> 16) & 0170000) == 0120000;
}

// The files of a list by the names an extraction places them at, letter case aside.
class ListIndex {
 public:
  explicit ListIndex(const install::FileList& list) {
    for (const auto& file : list.files) files_.emplace(windowsCaseKey(file.path), &file);
  }

  // What is wrong with a file entry against the list: not named, another size, or (given its
  // data's SHA-256) other bytes; nullopt when it matches or is bookkeeping no list names.
  std::optional<std::string> disagreement(const zip::Entry& entry, const std::string* sha256) const {
    const std::string placed = install::placedName(entry.name);
    if (install::isBookkeeping(placed)) return std::nullopt;
    const std::string shown = escapeControls(entry.name);
    auto found = files_.find(windowsCaseKey(placed));
    if (found == files_.end()) return shown + ": not in the file list";
    const install::ListedFile& listed = *found->second;
    if (listed.size != entry.uncompressedSize) {
      return strprintf("%s: %llu bytes, %llu in the file list", shown.c_str(),
                       static_cast<unsigned long long>(entry.uncompressedSize),
                       static_cast<unsigned long long>(listed.size));
    }
    if (sha256 && *sha256 != listed.sha256)
      return shown + ": SHA-256 " + *sha256 + ", the file list says " + listed.sha256;
    return std::nullopt;
  }

 private:
  std::unordered_map<std::string, const install::ListedFile*> files_;
};

struct EntryData {
  std::optional<std::string> error;
  std::string sha256;  // of the data read; empty when not read
};

Result<crypto::Digest> readToEnd(zip::Archive& archive, const zip::Entry& entry, std::vector<std::uint8_t>& buffer) {
  VH_TRY_ASSIGN(reader, archive.open(entry));
  crypto::Sha256 digest;
  for (;;) {
    VH_TRY_ASSIGN(got, reader->read(buffer));
    if (got == 0) return digest.finish();
    digest.update(std::span(buffer).first(got));
  }
}

// The data of each entry not in `skip` read to its end and hashed, on two threads where the
// machine has more than one processor; each thread opens the archive for itself.
std::vector<EntryData> readAllData(platform::FileSystem& files, const std::string& archivePath,
                                   const std::vector<bool>& skip) {
  std::vector<EntryData> results(skip.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    auto archive = zip::Archive::openFile(files, archivePath);
    std::vector<std::uint8_t> buffer(readBufferSize);
    for (std::size_t i = next++; i < skip.size(); i = next++) {
      if (skip[i]) continue;
      if (!archive) {
        results[i].error = archive.error().message();
      } else if (auto read = readToEnd(*archive, archive->entries()[i], buffer); !read) {
        results[i].error = read.error().message();
      } else {
        results[i].sha256 = encodeHex(*read);
      }
    }
  };
  if (std::thread::hardware_concurrency() > 1 && skip.size() > 1) {
    std::thread helper(work);
    work();
    helper.join();
  } else {
    work();
  }
  return results;
}

// The digest of each file entry as the first successful update wrote it, found in the tree it
// left (`written`; none: no update went through) by the entry's place.
std::vector<EntryData> writtenDigests(const std::vector<zip::Entry>& entries, const Tree* written) {
  std::vector<EntryData> out(entries.size());
  if (!written) return out;
  std::unordered_map<std::string, const platform::MemoryFileSystem::Listed*> byKey;
  for (const auto& file : *written) byKey.emplace(windowsCaseKey(file.path), &file);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].isDirectory()) continue;
    const std::string placed = install::placedName(entries[i].name);
    if (install::isBookkeeping(placed)) continue;
    auto found = byKey.find(windowsCaseKey(placed));
    if (found != byKey.end() && !found->second->isDirectory) out[i].sha256 = found->second->sha256;
  }
  return out;
}

// The archive's file list, read as the launcher reads it; nullopt when it has none or it
// cannot be read (a row says which).
std::optional<install::FileList> checkList(VerifyReport& report, zip::Archive& archive) {
  auto list = install::readArchiveList(archive);
  if (!list) {
    addRow(report, Verdict::fail, "file list", list.error().message());
    return std::nullopt;
  }
  if (!*list) {
    addRow(report, Verdict::warn, "file list",
           "none: the launcher applies the archive as before, but deletes no file and drops the install's list");
    return std::nullopt;
  }
  addRow(report, Verdict::ok, "file list",
         strprintf("%s: %zu files, %zu folders", std::string(install::fileListPath).c_str(), (*list)->files.size(),
                   (*list)->folders.size()));
  return std::move(*list);
}

// Every entry's name against the rules, every file entry against the archive's list, and,
// when an update failed and may have stopped at one, every entry's data read to its end. When
// the update went through, it read every file it wrote (lengths and CRC-32), and what it wrote
// is held to the list by its digest instead. Returns whether the archive is cumulative.
bool checkEntries(VerifyReport& report, platform::FileSystem& disk, const std::string& archivePath, bool readData,
                  const Tree* written) {
  auto archive = zip::Archive::openFile(disk, archivePath);
  if (!archive) {
    addRow(report, Verdict::fail, "archive", archive.error().message());
    return false;
  }
  const auto& entries = archive->entries();
  const std::optional<install::FileList> list = checkList(report, *archive);
  std::vector<install::ReleaseName> names;
  for (const auto& entry : entries) names.push_back({entry.name, isLinkEntry(entry)});
  // Refused names are not read: the launcher stops before their data.
  std::vector<bool> flagged(entries.size()), skip(entries.size());
  std::size_t failed = 0, warned = 0;
  auto finding = [&](std::size_t index, Verdict verdict, const std::string& detail) {
    (verdict == Verdict::fail ? failed : warned) += 1;
    flagged[index] = true;
    addRow(report, verdict, "entry", detail);
  };
  for (const auto& found : install::checkReleaseNames(names)) {
    finding(found.index, found.extractionRefuses ? Verdict::fail : Verdict::warn, found.name + ": " + found.reason);
    if (found.extractionRefuses) skip[found.index] = true;
  }
  const std::optional<ListIndex> listed = list ? std::optional<ListIndex>(*list) : std::nullopt;
  std::vector<bool> disagrees(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (skip[i] || entries[i].isDirectory() || !listed) continue;
    if (auto why = listed->disagreement(entries[i], nullptr)) {
      disagrees[i] = true;
      finding(i, Verdict::fail, *why);
    }
  }
  std::vector<EntryData> data(entries.size());
  if (readData) {
    for (std::size_t i = 0; i < entries.size(); ++i) skip[i] = skip[i] || entries[i].isDirectory();
    data = readAllData(disk, archivePath, skip);
  } else {
    data = writtenDigests(entries, written);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string shown = escapeControls(entries[i].name);
    if (data[i].error) {
      finding(i, Verdict::fail, shown + ": " + *data[i].error);
    } else if (listed && !disagrees[i] && !data[i].sha256.empty()) {
      if (auto why = listed->disagreement(entries[i], &data[i].sha256)) finding(i, Verdict::fail, *why);
    }
  }
  const bool cumulative =
      list && std::any_of(list->files.begin(), list->files.end(), [&](const install::ListedFile& f) {
        return std::none_of(entries.begin(), entries.end(), [&](const zip::Entry& e) {
          return windowsCaseKey(install::placedName(e.name)) == windowsCaseKey(f.path);
        });
      });
  report.entriesPassed = static_cast<std::size_t>(std::count(flagged.begin(), flagged.end(), false));
  addRow(report, failed ? Verdict::fail : Verdict::ok, "entries",
         strprintf("%zu in the archive, %zu failing, %zu warnings", entries.size(), failed, warned));
  return cumulative;
}

}  // namespace

bool explainArchive(VerifyReport& report, platform::FileSystem& disk, const update::PlatformAsset& asset,
                    const ArchiveSeen& archive, const std::optional<std::string>& shownAs, bool readData,
                    const Tree* written) {
  if (shownAs) {
    addRow(report, Verdict::ok, "archive", *shownAs);
  } else {
    addRow(report, Verdict::ok, "archive",
           strprintf("downloaded, %llu bytes", static_cast<unsigned long long>(archive.size)));
  }
  if (asset.SHA256.empty()) {
    addRow(report, Verdict::fail, "sha256", "got " + archive.sha256 + "; the manifest names no digest");
  } else if (!archive.digest) {
    addRow(report, Verdict::fail, "sha256", archive.digest.error().message());
  } else {
    addRow(report, Verdict::ok, "sha256", archive.sha256 + ", as the manifest says");
  }
  if (asset.Size <= 0 || archive.size == static_cast<std::uint64_t>(asset.Size)) {
    addRow(report, Verdict::ok, "size", strprintf("%llu bytes", static_cast<unsigned long long>(archive.size)));
  } else {
    addRow(report, Verdict::warn, "size",
           strprintf("%llu bytes, fewer than size_bytes %lld (the launcher lets the digest decide)",
                     static_cast<unsigned long long>(archive.size), static_cast<long long>(asset.Size)));
  }
  return checkEntries(report, disk, archive.path, readData, written);
}

}  // namespace vh::release
