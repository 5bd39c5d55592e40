#include "verify.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/entry_name.h"
#include "core/format.h"
#include "core/path.h"
#include "core/release_names.h"
#include "core/text.h"
#include "folder_tree.h"
#include "install/archive_list.h"
#include "install/file_list.h"
#include "platform/memory_file_system.h"
#include "platform/platform.h"
#include "update/download.h"
#include "update/fetch.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "update/version.h"
#include "verify_trust.h"
#include "web_root_transport.h"
#include "zip/zip_reader.h"

namespace vh::release {
namespace {

using Verdict = VerifyRow::Verdict;

constexpr std::size_t readBufferSize = std::size_t{1} << 20;
constexpr std::string_view versionFileName = "version.txt";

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

// A few names, then how many more.
std::string someNames(const std::vector<std::string>& names) {
  constexpr std::size_t shown = 5;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) out += (i ? ", " : "") + escapeControls(names[i]);
  if (names.size() > shown) out += strprintf(" and %zu more", names.size() - shown);
  return out;
}

// What the update leaves that is not the game's: the launcher's own records, and the running
// launcher moved aside (its next start removes it).
bool isLaunchersOwn(std::string_view name) {
  return isBookkeepingName(name) || windowsCaseKey(name) == windowsCaseKey(std::string(launcherFileName) + ".old");
}

// The install's tree, bookkeeping aside, as "what it is" by path: "folder", or "SIZE SHA256".
std::map<std::string, std::string> gameFiles(const std::vector<platform::MemoryFileSystem::Listed>& tree) {
  std::map<std::string, std::string> out;
  for (const auto& entry : tree) {
    if (isLaunchersOwn(entry.path)) continue;
    out[entry.path] = entry.isDirectory ? "folder" : std::to_string(entry.size) + " " + entry.sha256;
  }
  return out;
}

std::map<std::string, std::string> gameFiles(const install::FileList& list) {
  std::map<std::string, std::string> out;
  for (const auto& folder : list.folders) out[folder] = "folder";
  for (const auto& file : list.files) out[file.path] = std::to_string(file.size) + " " + file.sha256;
  return out;
}

// How the tree an update left differs from the one it should have left: the paths it lacks,
// holds in excess, or holds otherwise; "" when they are the same.
std::string treeDifference(const std::map<std::string, std::string>& got,
                           const std::map<std::string, std::string>& wanted) {
  std::vector<std::string> missing, extra, other;
  for (const auto& [path, what] : wanted) {
    auto found = got.find(path);
    if (found == got.end()) {
      missing.push_back(path);
    } else if (found->second != what) {
      other.push_back(path);
    }
  }
  for (const auto& [path, what] : got) {
    if (!wanted.contains(path)) extra.push_back(path);
  }
  std::string out;
  auto add = [&](const char* what, const std::vector<std::string>& names) {
    if (names.empty()) return;
    out += (out.empty() ? "" : "; ") + std::string(what) + " " + someNames(names);
  };
  add("lacks", missing);
  add("holds other content at", other);
  add("holds in excess", extra);
  return out;
}

// The bytes the update reads back are kept: version.txt and the file list, and their temporary
// and moved-aside copies, which become them. Every game file keeps only its size and SHA-256.
bool keepsBytes(std::string_view relative) {
  std::string_view name = relative;
  for (std::string_view suffix : {updateTempSuffix, updateAsideSuffix}) {
    if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  }
  return isBookkeepingName(name);
}

// The update's view of one install: the memory file system verify runs the launcher's update
// over, which keeps the archive the update downloads when the update would remove it (moving
// it within `disk`, which holds verify's staging folder), so that the rows explaining the
// verdict read the very bytes the launcher got.
class InstallUnderTest : public platform::MemoryFileSystem {
 public:
  InstallUnderTest(const std::string& root, platform::FileSystem& disk, std::string keepArchiveAs)
      : MemoryFileSystem(root, {keepsBytes}),
        disk_(disk),
        staged_(joinPath({root, stagingFolderName, "update.zip"})),
        keepAs_(std::move(keepArchiveAs)) {
    passThrough(joinPath({root, stagingFolderName}));
  }

  Status remove(std::string_view path) override {
    if (!keepAs_.empty() && windowsCaseKey(cleanPath(path)) == windowsCaseKey(staged_)) {
      if (disk_.renameReplace(path, keepAs_)) {
        kept_ = true;
        return {};
      }
    }
    return MemoryFileSystem::remove(path);
  }

  bool keptArchive() const { return kept_; }

 private:
  platform::FileSystem& disk_;
  std::string staged_;
  std::string keepAs_;
  bool kept_ = false;
};

struct EntryData {
  std::optional<std::string> error;
  std::string sha256;  // of the data read; empty when not read
};

// One install the release was applied to: a named base, or an empty install.
struct Applied {
  std::string label;    // the rows' check
  std::string baseDir;  // empty for the empty install
  std::string fromVersion;
  update::UpdateOutcome outcome;
  std::vector<platform::MemoryFileSystem::Listed> before, after;
  std::string versionAfter;  // what the next start reads from version.txt
};

class Checker {
 public:
  Checker(const VerifyRequest& request, const update::UpdateSystem& system)
      : request_(request),
        system_(system),
        disk_(system.files),
        local_(!request.webRoot.empty()),
        trust_(request.trust.keys.empty() ? update::TrustRoot{{request.publicKey}, 1, false} : request.trust) {
    if (local_) {
      site_ = siteOf(request.manifestUrl, request.manifestPath);
      launcherUrl_ = site_ + "/" + request.manifestPath;
    } else {
      launcherUrl_ = request.manifestUrl;
    }
  }

  VerifyReport run() {
    check();
    (void)disk_.removeTree(request_.stagingDir);
    return std::move(report_);
  }

 private:
  // Where the web root is served: the manifest URL without the manifest's path below the
  // root when it ends so, else the URL's scheme and host (the root at the top of the host).
  static std::string siteOf(std::string_view manifestUrl, std::string_view manifestPath) {
    std::string url(manifestUrl.substr(0, manifestUrl.find('?')));
    const std::string tail = "/" + std::string(manifestPath);
    if (url.ends_with(tail)) return url.substr(0, url.size() - tail.size());
    if (auto parsed = net::parseUrl(url)) return parsed->scheme + "://" + parsed->authority();
    return url;
  }

  void row(Verdict verdict, std::string check, std::string detail) {
    report_.rows.push_back({verdict, std::move(check), std::move(detail)});
  }

  bool anyFailing() const {
    return std::any_of(report_.rows.begin(), report_.rows.end(),
                       [](const VerifyRow& r) { return r.verdict == Verdict::fail; });
  }

  // The clients the launcher makes, or the same client over the web root.
  update::UpdateSystem clients() const {
    update::UpdateSystem system = system_;
    if (local_) {
      system.makeClient = [site = site_, root = request_.webRoot](std::chrono::nanoseconds timeout) {
        return net::HttpClient(timeout, std::make_unique<WebRootTransport>(site, root));
      };
    }
    return system;
  }

  void check() {
    if (auto made = disk_.makeDirs(request_.stagingDir); !made)
      return row(Verdict::fail, "staging", made.error().message());
    const update::UpdateSystem system = clients();
    net::HttpClient documents = system.makeClient(system.documentTimeout);
    auto manifestBytes = update::fetchBytes(documents, launcherUrl_, update::maxDocumentSize);
    if (!manifestBytes) return row(Verdict::fail, "manifest", manifestBytes.error().message());
    const std::string shown =
        local_ ? platform::nativePath(joinPath({request_.webRoot, request_.manifestPath})) : launcherUrl_;
    row(Verdict::ok, "manifest", strprintf("%s: %zu bytes", shown.c_str(), manifestBytes->size()));

    // Checked on as far as the manifest reads, so one run shows everything that is wrong.
    auto signature = update::fetchBytes(documents, launcherUrl_ + ".sig", update::maxSignatureSize);
    const update::TrustDocuments trustDocuments = update::documentsBeside(documents, launcherUrl_);
    const std::string signatureText = signature ? std::string(asText(*signature)) : std::string();
    TrustRows trust(trust_, *manifestBytes, signatureText, trustDocuments, joinPath({request_.stagingDir, "trust"}),
                    disk_);
    if (!signature) {
      row(Verdict::fail, "signature", "signature missing: " + signature.error().message());
    } else {
      report_.rows.push_back(trust.signatures());
    }

    auto manifest = update::parseManifest(*manifestBytes);
    if (!manifest) return row(Verdict::fail, "manifest", manifest.error().message());
    for (VerifyRow& r : trust.afterReading(*manifest, system.now())) report_.rows.push_back(std::move(r));
    if (!checkFields(*manifest)) return;
    const std::string resolved = update::resolveDownloadUrl(update::deriveBaseUrl(launcherUrl_), manifest->Windows.URL);
    row(Verdict::ok, "archive URL", resolved);

    // The verdict: the launcher's own update over each install the release must bring to the
    // new version. Its download is kept for the rows that explain the verdict.
    std::vector<Applied> applied = applyToEachBase(system);
    const std::string archivePath = joinPath({request_.stagingDir, "update.zip"});
    const bool updateFailed =
        std::any_of(applied.begin(), applied.end(), [](const Applied& a) { return !a.outcome || !a.outcome->updated; });
    if (kept_ || fetchForRows(system, resolved, manifest->Windows, archivePath)) {
      explainArchive(manifest->Windows, archivePath, updateFailed, applied);
    }
    reportApplied(applied, *manifest);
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

  // runUpdate over each base loaded into memory (or over an empty install when none is named),
  // with the launcher's clients, its running file where a launcher runs, and its own staging
  // folder on disk below ours.
  std::vector<Applied> applyToEachBase(const update::UpdateSystem& clients) {
    std::vector<std::string> dirs = request_.baseDirs;
    if (dirs.empty()) dirs.push_back({});
    std::vector<Applied> out;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      const std::string root = joinPath({request_.stagingDir, strprintf("install-%zu", i)});
      InstallUnderTest files(root, disk_, kept_ ? "" : joinPath({request_.stagingDir, "update.zip"}));
      Applied applied;
      applied.baseDir = dirs[i];
      applied.label = dirs[i].empty() ? "update" : "base " + platform::nativePath(dirs[i]);
      if (auto loaded = loadBase(dirs[i], root, files, applied.fromVersion); !loaded) {
        applied.outcome = fail(loaded.error());
        out.push_back(std::move(applied));
        continue;
      }
      applied.before = files.tree();
      update::UpdateSystem system = clients;
      system.files = files;
      system.runningExe = joinPath({root, launcherFileName});
      if (files.stat(system.runningExe)) (void)files.markInUse(system.runningExe);
      system.progress = request_.progress;
      system.note = {};
      applied.outcome = update::runUpdate(launcherUrl_, trust_, root, system);
      applied.after = files.tree();
      applied.versionAfter = update::readInstalledVersion(root, files);
      // Only a download that went through is what every launcher gets; after a failure the
      // rows fetch the archive again for themselves.
      if (files.keptArchive()) {
        if (applied.outcome && applied.outcome->updated) {
          kept_ = true;
        } else {
          (void)disk_.remove(joinPath({request_.stagingDir, "update.zip"}));
        }
      }
      out.push_back(std::move(applied));
    }
    return out;
  }

  // A base as the installer or a launcher leaves it: the folder's files (their sizes, digests
  // and read-only attributes), its file list, and its version.txt when it has one (none: the launcher reads
  // 0.0.0, and so does the update here).
  static Status loadBase(const std::string& dir, const std::string& root, platform::MemoryFileSystem& files,
                         std::string& version) {
    version = "0.0.0";
    if (dir.empty()) return {};
    auto list = folderList(dir);
    if (!list) return fail(Error::wrap(platform::nativePath(dir) + ": ", list.error()));
    for (const auto& folder : list->folders) VH_TRY(files.makeDirs(joinPath({root, folder})));
    for (const auto& file : list->files) {
      const std::string path = joinPath({root, file.path});
      VH_TRY(files.addFile(path, file.size, file.sha256));
      // A read-only file of the base stays one: Windows refuses to replace it as it is.
      if (auto info = platform::stat(joinPath({dir, file.path})); info && info->readOnly) {
        VH_TRY(files.setReadOnly(path, true));
      }
    }
    VH_TRY(files.makeDirs(joinPath({root, install::fileListFolder})));
    VH_TRY(writeInto(files, joinPath({root, install::fileListPath}), install::formatFileList(*list)));
    const std::string versionFile = joinPath({dir, versionFileName});
    if (!platform::stat(versionFile)) return {};
    VH_TRY_ASSIGN(text, platform::readFile(versionFile));
    if (text.size() > update::maxVersionFileSize) text.resize(update::maxVersionFileSize);
    VH_TRY(writeInto(files, joinPath({root, versionFileName}), std::string(asText(text))));
    version = update::readInstalledVersion(root, files);
    return {};
  }

  static Status writeInto(platform::FileSystem& files, const std::string& path, const std::string& text) {
    VH_TRY_ASSIGN(out, files.create(path, platform::File::Access::writeOnly, 0644));
    VH_TRY(out.write(asBytes(text)));
    return out.close();
  }

  // The archive fetched by ourselves when no update downloaded it (it stopped before, or the
  // download failed): the rows still show what is wrong with it.
  bool fetchForRows(const update::UpdateSystem& system, const std::string& url, const update::PlatformAsset& asset,
                    const std::string& path) {
    net::HttpClient client = system.makeClient(system.archiveTimeout);
    auto received = update::downloadArchive(client, url, asset.Size, path, disk_, nullptr);
    if (!received) {
      row(Verdict::fail, "archive", received.error().message());
      return false;
    }
    return true;
  }

  void explainArchive(const update::PlatformAsset& asset, const std::string& path, bool readData,
                      const std::vector<Applied>& applied) {
    if (local_) {
      const auto file = webRootFile(site_, request_.webRoot,
                                    update::resolveDownloadUrl(update::deriveBaseUrl(launcherUrl_), asset.URL));
      row(Verdict::ok, "archive", platform::nativePath(file.value_or(path)));
    }
    if (kept_) {
      // The update that downloaded it counted and hashed it against the manifest already.
      auto info = disk_.stat(path);
      if (!info) return row(Verdict::fail, "archive", info.error().message());
      received_ = {info->size, toLowerAscii(std::string(trimSpace(asset.SHA256)))};
    } else if (auto measured = measure(path, asset.Size); !measured) {
      return row(Verdict::fail, "archive", measured.error().message());
    }
    if (!local_) {
      row(Verdict::ok, "archive", strprintf("downloaded, %llu bytes", static_cast<unsigned long long>(received_.size)));
    }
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
    checkEntries(path, readData && request_.readEntryData, applied);
  }

  Status measure(const std::string& path, std::int64_t sizeBytes) {
    update::ArchiveMeter meter(sizeBytes);
    VH_TRY(update::meterFile(path, meter, disk_));
    received_ = {meter.size(), meter.digestHex()};
    return {};
  }

  // Every entry's name against the rules, every file entry against the archive's list, and,
  // when an update failed and may have stopped at one, every entry's data read to its end. When
  // the update went through, it read every file it wrote (lengths and CRC-32), and what it wrote
  // is held to the list by its digest instead.
  void checkEntries(const std::string& archivePath, bool readData, const std::vector<Applied>& applied) {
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
      data = readAllData(archivePath, skip);
    } else {
      data = writtenDigests(entries, applied);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string shown = escapeControls(entries[i].name);
      if (data[i].error) {
        finding(i, Verdict::fail, shown + ": " + *data[i].error);
      } else if (listed && !disagrees[i] && !data[i].sha256.empty()) {
        if (auto why = listed->disagreement(entries[i], &data[i].sha256)) finding(i, Verdict::fail, *why);
      }
    }
    cumulative_ = list && std::any_of(list->files.begin(), list->files.end(), [&](const install::ListedFile& f) {
                    return std::none_of(entries.begin(), entries.end(), [&](const zip::Entry& e) {
                      return windowsCaseKey(install::placedName(e.name)) == windowsCaseKey(f.path);
                    });
                  });
    report_.entriesPassed = static_cast<std::size_t>(std::count(flagged.begin(), flagged.end(), false));
    row(failed ? Verdict::fail : Verdict::ok, "entries",
        strprintf("%zu in the archive, %zu failing, %zu warnings", entries.size(), failed, warned));
  }

  // The digest of each file entry as the first successful update wrote it, found in the tree it
  // left by the entry's place.
  static std::vector<EntryData> writtenDigests(const std::vector<zip::Entry>& entries,
                                               const std::vector<Applied>& applied) {
    std::vector<EntryData> out(entries.size());
    auto done =
        std::find_if(applied.begin(), applied.end(), [](const Applied& a) { return a.outcome && a.outcome->updated; });
    if (done == applied.end()) return out;
    std::unordered_map<std::string, const platform::MemoryFileSystem::Listed*> byKey;
    for (const auto& file : done->after) byKey.emplace(windowsCaseKey(file.path), &file);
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

  // One row (or two) per install the update ran over: what the launcher did there, and what it
  // left against -src. The empty install stands in for a base only when none is named; its
  // failure is a row of its own unless another row already fails, which then says why.
  void reportApplied(const std::vector<Applied>& applied, const update::UpdateManifest& manifest) {
    std::optional<std::map<std::string, std::string>> wanted;
    if (!request_.newDir.empty()) {
      auto list = folderList(request_.newDir);
      if (!list) return row(Verdict::fail, "bases", "-src " + request_.newDir + ": " + list.error().message());
      wanted = gameFiles(*list);
    }
    for (const Applied& a : applied) {
      const bool empty = a.baseDir.empty();
      const std::string over = empty ? "an empty install at 0.0.0" : "v" + a.fromVersion;
      if (!a.outcome) {
        std::string detail = (empty ? over + ": " : "") + a.outcome.error().message();
        if (empty && cumulative_) {
          detail +=
              " (a cumulative archive: name every release players may still have with -base, the folder "
              "of the installer's payload among them)";
        }
        if (!empty || !anyFailing() || cumulative_) row(Verdict::fail, a.label, detail);
        continue;
      }
      if (!a.outcome->updated) {
        row(Verdict::fail, a.label,
            "already up to date: the launcher keeps " + over + " over " + manifest.Version + " and changes nothing");
        continue;
      }
      if (update::isNewerVersion(manifest.Version, a.versionAfter)) {
        row(Verdict::fail, a.label,
            "version.txt reads \"" + a.versionAfter + "\" after the update: every start would apply it again");
        continue;
      }
      const auto got = gameFiles(a.after);
      if (wanted) {
        if (auto differs = treeDifference(got, *wanted); !differs.empty()) {
          row(Verdict::fail, a.label,
              "the install the update leaves (from " + over + ") " + differs + " (against -src " +
                  platform::nativePath(request_.newDir) + ")");
          continue;
        }
      }
      if (empty && !wanted) continue;
      row(Verdict::ok, a.label, "brought to the new version");
      std::vector<std::string> deleted;
      for (const auto& [path, what] : gameFiles(a.before)) {
        if (what != "folder" && !got.contains(path)) deleted.push_back(path);
      }
      if (!deleted.empty()) {
        std::string names;
        for (const std::string& name : deleted) names += (names.empty() ? "" : ", ") + escapeControls(name);
        row(Verdict::ok, a.label, strprintf("%zu deleted on players' machines: ", deleted.size()) + names);
      }
    }
  }

  // The data of each entry not in `skip` read to its end and hashed, on two threads where the
  // machine has more than one processor; each thread opens the archive for itself.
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
  platform::FileSystem& disk_;  // holds our staging folder; each install is in memory instead
  const bool local_;
  const update::TrustRoot trust_;
  std::string site_;         // where the web root is served (with -root)
  std::string launcherUrl_;  // the manifest URL the launcher asks for
  bool kept_ = false;        // an update's download is in our staging folder
  bool cumulative_ = false;  // the archive leaves out files of its list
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
