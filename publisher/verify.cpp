#include "verify.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include "bases.h"
#include "core/entry_name.h"
#include "core/format.h"
#include "core/path.h"
#include "core/release_names.h"
#include "core/text.h"
#include "install/archive_list.h"
#include "install/file_list.h"
#include "net/url.h"
#include "platform/platform.h"
#include "update/download.h"
#include "update/fetch.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "update/version.h"
#include "zip/zip_reader.h"

namespace vh::release {
namespace {

using Verdict = VerifyRow::Verdict;

constexpr std::size_t readBufferSize = std::size_t{1} << 20;

// Unix and macOS creators keep the file type in the upper half of the external attributes.
bool isLinkEntry(const zip::Entry& entry) {
  const unsigned system = entry.creatorSystem;
  return (system == 3 || system == 19) && ((entry.externalAttributes >> 16) & 0170000) == 0120000;
}

// The archive's file below the web root: the path of the manifest's URL (a full URL's path
// without its query), which must stay below the root.
Result<std::string> archiveFileBelow(std::string_view root, std::string_view assetUrl) {
  std::string path(assetUrl);
  if (!path.starts_with('/')) {
    VH_TRY_ASSIGN(url, net::parseUrl(assetUrl));
    path = url.target.substr(0, url.target.find('?'));
  }
  const std::string folder = cleanPath(root);
  const std::string file = joinPath({folder, path.substr(1)});
  if (!isWithinFolder(folder, file) || file == folder) return fail(path + ": not a file below the web root");
  return file;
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

// How two lists differ, briefly: the first few paths that one has and the other has not, or
// has with other bytes; "" when they are the same.
std::string differingPaths(const install::FileList& a, const install::FileList& b) {
  auto describe = [](const install::FileList& list) {
    std::map<std::string, std::string> out;  // path -> what it is
    for (const auto& folder : list.folders) out[folder] = "folder";
    for (const auto& file : list.files) out[file.path] = file.sha256 + " " + std::to_string(file.size);
    return out;
  };
  const auto inA = describe(a), inB = describe(b);
  std::vector<std::string> paths;
  for (const auto& [path, what] : inA) {
    auto other = inB.find(path);
    if (other == inB.end() || other->second != what) paths.push_back(path);
  }
  for (const auto& [path, what] : inB) {
    if (!inA.contains(path)) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  constexpr std::size_t shown = 5;
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < shown; ++i) out += (i ? ", " : "") + escapeControls(paths[i]);
  if (paths.size() > shown) out += strprintf(" and %zu more", paths.size() - shown);
  return out;
}

struct EntryData {
  std::optional<std::string> error;
  std::string sha256;  // of the data read; empty when not read
};

class Checker {
 public:
  Checker(const VerifyRequest& request, const update::UpdateSystem& system)
      : request_(request), system_(system), local_(!request.webRoot.empty()) {}

  VerifyReport run() {
    check();
    if (!local_ && stagingMade_) (void)platform::removeTree(request_.stagingDir);
    return std::move(report_);
  }

 private:
  void row(Verdict verdict, std::string check, std::string detail) {
    report_.rows.push_back({verdict, std::move(check), std::move(detail)});
  }

  // The launcher reads a document whole, cut at its cap; a local one is read alike.
  Result<std::vector<std::uint8_t>> document(const std::string& where, net::HttpClient& client, std::size_t cap) {
    if (!local_) return update::fetchBytes(client, where, cap);
    VH_TRY_ASSIGN(bytes, platform::readFile(where));
    if (bytes.size() > cap) bytes.resize(cap);
    return bytes;
  }

  void check() {
    net::HttpClient documents = system_.makeClient(system_.documentTimeout);
    const std::string manifestAt = local_ ? joinPath({request_.webRoot, request_.manifestPath}) : request_.manifestUrl;
    auto manifestBytes = document(manifestAt, documents, update::maxDocumentSize);
    if (!manifestBytes) return row(Verdict::fail, "manifest", manifestBytes.error().message());
    const std::string shown = local_ ? platform::nativePath(manifestAt) : manifestAt;
    row(Verdict::ok, "manifest", strprintf("%s: %zu bytes", shown.c_str(), manifestBytes->size()));

    // Checked on as far as the manifest reads, so one run shows everything that is wrong.
    if (auto signature = document(manifestAt + ".sig", documents, update::maxSignatureSize); !signature) {
      row(Verdict::fail, "signature", "signature missing: " + signature.error().message());
    } else if (auto verified = update::verifyEd25519Signature(request_.publicKey, *manifestBytes, asText(*signature));
               !verified) {
      row(Verdict::fail, "signature", verified.error().message() + " (key " + request_.publicKey + ")");
    } else {
      row(Verdict::ok, "signature", "Ed25519 over the manifest as served, key " + request_.publicKey);
    }

    auto manifest = update::parseManifest(*manifestBytes);
    if (!manifest) return row(Verdict::fail, "manifest", manifest.error().message());
    if (!checkFields(*manifest)) return;
    checkArchive(manifest->Windows);
  }

  // False when no archive can be looked for.
  bool checkFields(const update::UpdateManifest& manifest) {
    const Status version = update::checkOfferedVersion(manifest.Version);
    row(version ? Verdict::ok : Verdict::fail, "version", version ? manifest.Version : version.error().message());
    row(Verdict::ok, "release_date", manifest.ReleaseDate.empty() ? "(empty)" : manifest.ReleaseDate);
    row(Verdict::ok, "changelog", strprintf("%zu entries", manifest.Changelog.size()));
    const update::PlatformAsset& asset = manifest.Windows;
    if (asset.Status == "available") {
      row(Verdict::ok, "windows.status", asset.Status);
    } else {
      row(Verdict::warn, "windows.status",
          "\"" + asset.Status + "\": not \"available\" (the launcher does not read it)");
    }
    const auto url = update::requireDownloadUrl(asset);
    row(url ? Verdict::ok : Verdict::fail, "windows.url", url ? asset.URL : url.error().message());
    if (auto digest = update::requireDigest(asset); !digest) {
      row(Verdict::fail, "windows.sha256", digest.error().message());
    } else if (!decodeHexArray<32>(asset.SHA256)) {
      row(Verdict::fail, "windows.sha256", asset.SHA256 + ": not 64 hex digits, so no archive can match it");
    } else {
      row(Verdict::ok, "windows.sha256", asset.SHA256);
    }
    const auto size = update::requireSize(asset);
    row(size ? Verdict::ok : Verdict::fail, "windows.size_bytes",
        size ? std::to_string(asset.Size) : size.error().message());
    return url.has_value();
  }

  void checkArchive(const update::PlatformAsset& asset) {
    const std::string resolved = update::resolveDownloadUrl(update::deriveBaseUrl(request_.manifestUrl), asset.URL);
    row(Verdict::ok, "archive URL", resolved);

    auto archiveFile = local_ ? measureLocal(asset) : download(resolved, asset);
    if (!archiveFile) return;

    if (asset.SHA256.empty()) {
      row(Verdict::fail, "sha256", "got " + received_.sha256 + "; the manifest names no digest");
    } else if (auto matched = update::checkDigest(asset.SHA256, received_.sha256); !matched) {
      row(Verdict::fail, "sha256", matched.error().message());
    } else {
      row(Verdict::ok, "sha256", received_.sha256 + ", as the manifest says");
    }
    if (asset.Size <= 0 || received_.size == static_cast<std::uint64_t>(asset.Size)) {
      row(Verdict::ok, "size", strprintf("%llu bytes", static_cast<unsigned long long>(received_.size)));
    } else {
      row(Verdict::warn, "size",
          strprintf("%llu bytes, fewer than size_bytes %lld (the launcher lets the digest decide)",
                    static_cast<unsigned long long>(received_.size), static_cast<long long>(asset.Size)));
    }
    checkEntries(*archiveFile);
  }

  // The launcher's own download, into our staging folder.
  std::optional<std::string> download(const std::string& url, const update::PlatformAsset& asset) {
    if (auto made = platform::makeDirs(request_.stagingDir); !made) {
      row(Verdict::fail, "archive", made.error().message());
      return std::nullopt;
    }
    stagingMade_ = true;
    const std::string staged = joinPath({request_.stagingDir, "update.zip"});
    net::HttpClient client = system_.makeClient(system_.archiveTimeout);
    auto received =
        update::downloadArchive(client, url, asset.Size, staged, platform::realFileSystem(), request_.progress);
    if (!received) {
      row(Verdict::fail, "archive", received.error().message());
      return std::nullopt;
    }
    received_ = *received;
    row(Verdict::ok, "archive", strprintf("downloaded, %llu bytes", static_cast<unsigned long long>(received->size)));
    return staged;
  }

  // The same bound and digest over the local file.
  std::optional<std::string> measureLocal(const update::PlatformAsset& asset) {
    auto path = archiveFileBelow(request_.webRoot, asset.URL);
    if (!path) {
      row(Verdict::fail, "archive", path.error().message());
      return std::nullopt;
    }
    auto measured = measure(*path, asset.Size);
    if (!measured) {
      row(Verdict::fail, "archive", measured.error().message());
      return std::nullopt;
    }
    row(Verdict::ok, "archive", platform::nativePath(*path));
    return *path;
  }

  Status measure(const std::string& path, std::int64_t sizeBytes) {
    update::ArchiveMeter meter(sizeBytes);
    VH_TRY(update::meterFile(path, meter, platform::realFileSystem()));
    received_ = {meter.size(), meter.digestHex()};
    return {};
  }

  // Every entry as the launcher's extraction takes it: the name rules, then its data read to
  // the end (lengths and CRC-32 checked), since a corrupt entry ends an update too; and every
  // file against the archive's list, which the launcher holds the archive to.
  void checkEntries(const std::string& archivePath) {
    auto archive = zip::Archive::openFile(archivePath);
    if (!archive) return row(Verdict::fail, "archive", archive.error().message());
    const auto& entries = archive->entries();
    const std::optional<install::FileList> list = checkList(*archive);
    std::vector<ReleaseName> names;
    for (const auto& entry : entries) names.push_back({entry.name, isLinkEntry(entry)});
    // Refused names are not read: the launcher stops before their data.
    std::vector<bool> flagged(entries.size()), skip(entries.size());
    std::size_t failed = 0, warned = 0;
    auto finding = [&](std::size_t index, Verdict verdict, const std::string& detail) {
      (verdict == Verdict::fail ? failed : warned) += 1;
      flagged[index] = true;
      row(verdict, "entry", detail);
    };
    for (const auto& found : checkReleaseNames(names)) {
      finding(found.index, found.extractionRefuses ? Verdict::fail : Verdict::warn, found.name + ": " + found.reason);
      if (found.extractionRefuses) skip[found.index] = true;
    }
    // Against the list: an entry it does not name or names with another size is one the
    // launcher's plan calls inconsistent, and refuses the archive for.
    const std::optional<ListIndex> listed = list ? std::optional<ListIndex>(*list) : std::nullopt;
    std::vector<bool> disagrees(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (skip[i] || entries[i].isDirectory() || !listed) continue;
      if (auto why = listed->disagreement(entries[i], nullptr)) {
        disagrees[i] = true;
        finding(i, Verdict::fail, *why);
      }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      skip[i] = skip[i] || entries[i].isDirectory() || !request_.readEntryData;
    }
    const auto data = readAllData(archivePath, skip);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string shown = escapeControls(entries[i].name);
      if (data[i].error) {
        finding(i, Verdict::fail, shown + ": " + *data[i].error);
      } else if (listed && !disagrees[i] && !data[i].sha256.empty()) {
        if (auto why = listed->disagreement(entries[i], &data[i].sha256)) finding(i, Verdict::fail, *why);
      }
    }
    if (!request_.baseDirs.empty()) compareBases(*archive, list, entries, data);
    report_.entriesPassed = static_cast<std::size_t>(std::count(flagged.begin(), flagged.end(), false));
    row(failed ? Verdict::fail : Verdict::ok, "entries",
        strprintf("%zu in the archive, %zu failing, %zu warnings", entries.size(), failed, warned));
  }

  // The archive's file list, read as the launcher reads it; nullopt when it has none or it
  // cannot be read (a row says which).
  std::optional<install::FileList> checkList(zip::Archive& archive) {
    auto list = install::readArchiveList(archive);
    if (!list) {
      row(Verdict::fail, "file list", list.error().message());
      return std::nullopt;
    }
    if (!*list) {
      row(Verdict::warn, "file list",
          "none: the launcher applies the archive as before, but deletes no file and drops the install's list");
      return std::nullopt;
    }
    row(Verdict::ok, "file list",
        strprintf("%s: %zu files, %zu folders", std::string(install::fileListPath).c_str(), (*list)->files.size(),
                  (*list)->folders.size()));
    return std::move(*list);
  }

  // A cumulative archive over each earlier release, planned as the launcher plans it. With a
  // file list, a base the plan refuses fails (the launcher refuses the archive there), and the
  // files an update from it deletes are listed. Without one the launcher extracts over the
  // install as before: a base it would leave short of the new version (`newDir`) is a warning
  // (players on that version get an incomplete game), and nothing is deleted.
  void compareBases(zip::Archive& archive, const std::optional<install::FileList>& list,
                    const std::vector<zip::Entry>& entries, const std::vector<EntryData>& data) {
    auto bases = Bases::load(request_.baseDirs);
    if (!bases) return row(Verdict::fail, "bases", bases.error().message());
    auto folder = folderList(request_.newDir);
    if (!folder) return row(Verdict::fail, "bases", "-src " + request_.newDir + ": " + folder.error().message());
    if (list) {
      if (auto differs = differingPaths(*list, *folder); !differs.empty()) {
        row(Verdict::warn, "bases",
            "the archive's file list is not the folder " + platform::nativePath(request_.newDir) + ": " + differs);
      }
    } else {
      const ListIndex fromFolder(*folder);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (data[i].sha256.empty()) continue;
        if (auto why = fromFolder.disagreement(entries[i], &data[i].sha256)) {
          row(Verdict::warn, "bases", *why + " (against " + platform::nativePath(request_.newDir) + ")");
        }
      }
    }
    const Verdict shortBase = list ? Verdict::fail : Verdict::warn;
    for (const BaseReport& report : bases->plan(list ? *list : *folder, install::archiveFilesOf(archive))) {
      const std::string base = "base " + platform::nativePath(report.baseDir);
      for (const BaseProblem& problem : report.wrong)
        row(shortBase, base, escapeControls(problem.name) + ": " + problem.why);
      if (report.wrong.empty()) row(Verdict::ok, base, "brought to the new version");
      if (report.deleted.empty()) continue;
      std::string names;
      for (const std::string& name : report.deleted) names += (names.empty() ? "" : ", ") + escapeControls(name);
      row(Verdict::ok, base,
          strprintf(list ? "%zu deleted on players' machines: "
                         : "%zu not in the new version, staying on players' disks (the archive has no file list): ",
                    report.deleted.size()) +
              names);
    }
  }

  // The data of each entry not in `skip` read to its end and hashed, on two threads where the
  // machine has more than one processor (inflating is the slow part of checking a large
  // release); each thread opens the archive for itself.
  static std::vector<EntryData> readAllData(const std::string& archivePath, const std::vector<bool>& skip) {
    std::vector<EntryData> results(skip.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      auto archive = zip::Archive::openFile(archivePath);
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

  static Result<crypto::Digest> readToEnd(zip::Archive& archive, const zip::Entry& entry,
                                          std::vector<std::uint8_t>& buffer) {
    VH_TRY_ASSIGN(reader, archive.open(entry));
    crypto::Sha256 digest;
    for (;;) {
      VH_TRY_ASSIGN(got, reader->read(buffer));
      if (got == 0) return digest.finish();
      digest.update(std::span(buffer).first(got));
    }
  }

  const VerifyRequest& request_;
  const update::UpdateSystem& system_;
  const bool local_;
  bool stagingMade_ = false;
  update::ReceivedArchive received_;
  VerifyReport report_;
};

}  // namespace

bool VerifyReport::applies() const {
  return std::none_of(rows.begin(), rows.end(), [](const VerifyRow& r) { return r.verdict == Verdict::fail; });
}

VerifyReport verifyRelease(const VerifyRequest& request, const update::UpdateSystem& system) {
  return Checker(request, system).run();
}

std::string formatReport(const VerifyReport& report) {
  std::size_t width = 5;
  for (const auto& r : report.rows) width = std::max(width, r.check.size());
  auto line = [&](std::string_view result, std::string_view check, std::string_view detail) {
    std::string out(result);
    out.resize(8, ' ');
    out += check;
    out.resize(8 + width + 2, ' ');
    return out + escapeControls(detail) + "\n";
  };
  std::string out = line("RESULT", "CHECK", "DETAIL");
  std::size_t failed = 0, warned = 0;
  for (const auto& r : report.rows) {
    const char* result = r.verdict == Verdict::ok ? "ok" : r.verdict == Verdict::warn ? "WARN" : "FAIL";
    failed += r.verdict == Verdict::fail;
    warned += r.verdict == Verdict::warn;
    out += line(result, r.check, r.detail);
  }
  if (report.applies()) {
    out += strprintf("a launcher of this build would apply this release (%zu entries pass, %zu warnings)\n",
                     report.entriesPassed, warned);
  } else {
    out +=
        strprintf("a launcher of this build would refuse this release (%zu failing, %zu warnings)\n", failed, warned);
  }
  return out;
}

}  // namespace vh::release
