/*
 * Checks a release as a launcher would take it and records what it finds as rows. The path runs
 * from the manifest and its signature through the fields to the archive's digest and size, then to
 * its entries and, where asked, the bases. A manifest that cannot be read, a URL that cannot be
 * used or an archive that cannot be had ends the run early, with the rows so far kept. Input comes
 * from a web root on disk or over the network, and both ways fill the same received size and
 * digest for the later checks.
 */
#include "verify.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "bases.h"
#include "core/entry_name.h"
#include "core/format.h"
#include "core/path.h"
#include "core/release_names.h"
#include "core/text.h"
#include "download.h"
#include "fetch.h"
#include "manifest.h"
#include "net/url.h"
#include "platform/platform.h"
#include "signature.h"
#include "version.h"
#include "zip/zip_reader.h"

namespace vh::release {
namespace {

using Verdict = VerifyRow::Verdict;

// 1 << 20 is 1,048,576 bytes. Each thread that reads entry data has a buffer of this size to
// itself.
constexpr std::size_t readBufferSize = std::size_t{1} << 20;

// Unix and macOS creators keep the file type in the upper half of the external attributes.
bool isLinkEntry(const zip::Entry& entry) {
  // For other creators the upper half is not a Unix mode, so such entries never count as links.
  // The mask 0170000 keeps the file type and 0120000 is a symbolic link: attributes 0xA1FF0000
  // shift down to 0120777, which masks to 0120000.
  const unsigned system = entry.creatorSystem;
  return (system == 3 || system == 19) && ((entry.externalAttributes >> 16) & 0170000) == 0120000;
}

// The archive's file below the web root: the path of the manifest's URL (a full URL's path
// without its query), which must stay below the root.
Result<std::string> archiveFileBelow(std::string_view root, std::string_view assetUrl) {
  std::string path(assetUrl);
  if (!path.starts_with('/')) {
    VH_TRY_ASSIGN(url, net::parseUrl(assetUrl));
    // A target of `/files/update.zip?v=2` gives `/files/update.zip`. Without a `?`, find returns
    // npos and substr keeps the whole target.
    path = url.target.substr(0, url.target.find('?'));
  }
  const std::string folder = cleanPath(root);
  const std::string file = joinPath({folder, path.substr(1)});
  // The path comes from the manifest, so one that leads out of the web root is refused before any
  // file is opened, and so is one that comes out as the root folder itself.
  if (!isWithinFolder(folder, file) || file == folder) return fail(path + ": not a file below the web root");
  return file;
}

class Checker {
 public:
  Checker(const VerifyRequest& request, const launcher::UpdateSystem& system)
      : request_(request), system_(system), local_(!request.webRoot.empty()) {}

  VerifyReport run() {
    check();
    // Done here and not in check(), so that each early return there still gets cleaned up, and
    // after the archive reader has been closed. The whole folder goes, so stagingDir must hold
    // nothing the caller wants to keep.
    if (!local_ && stagingMade_) (void)platform::removeTree(request_.stagingDir);
    return std::move(report_);
  }

 private:
  void row(Verdict verdict, std::string check, std::string detail) {
    report_.rows.push_back({verdict, std::move(check), std::move(detail)});
  }

  // The launcher reads a document whole, cut at its cap; a local one is read alike.
  Result<std::vector<std::uint8_t>> document(const std::string& where, net::HttpClient& client, std::size_t cap) {
    if (!local_) return launcher::fetchBytes(client, where, cap);
    VH_TRY_ASSIGN(bytes, platform::readFile(where));
    // Being over the cap is no error of its own: the signature check and the parser judge the
    // bytes that are left.
    if (bytes.size() > cap) bytes.resize(cap);
    return bytes;
  }

  void check() {
    net::HttpClient documents = system_.makeClient(system_.documentTimeout);
    const std::string manifestAt = local_ ? joinPath({request_.webRoot, request_.manifestPath}) : request_.manifestUrl;
    auto manifestBytes = document(manifestAt, documents, launcher::maxDocumentSize);
    if (!manifestBytes) return row(Verdict::fail, "manifest", manifestBytes.error().message());
    const std::string shown = local_ ? platform::nativePath(manifestAt) : manifestAt;
    row(Verdict::ok, "manifest", strprintf("%s: %zu bytes", shown.c_str(), manifestBytes->size()));

    // Checked on as far as the manifest reads, so one run shows everything that is wrong.
    if (auto signature = document(manifestAt + ".sig", documents, launcher::maxSignatureSize); !signature) {
      row(Verdict::fail, "signature", "signature missing: " + signature.error().message());
    } else if (auto verified = launcher::verifyEd25519Signature(request_.publicKey, *manifestBytes, asText(*signature));
               !verified) {
      row(Verdict::fail, "signature", verified.error().message() + " (key " + request_.publicKey + ")");
    } else {
      row(Verdict::ok, "signature", "Ed25519 over the manifest as served, key " + request_.publicKey);
    }

    // Parses the same buffer the signature was checked over, so both rows speak of one manifest
    // even if the served one changes meanwhile.
    auto manifest = launcher::parseManifest(*manifestBytes);
    if (!manifest) return row(Verdict::fail, "manifest", manifest.error().message());
    if (!checkFields(*manifest)) return;
    checkArchive(manifest->Windows);
  }

  // False when no archive can be looked for.
  bool checkFields(const launcher::UpdateManifest& manifest) {
    if (auto recordable = launcher::requireRecordableVersion(manifest.Version); !recordable) {
      row(Verdict::fail, "version", recordable.error().message());
    } else if (launcher::isNewerVersion(manifest.Version, "0.0.0")) {
      row(Verdict::ok, "version", manifest.Version);
    } else {
      row(Verdict::fail, "version", "\"" + manifest.Version + "\" reads as 0.0.0: no launcher would take it");
    }
    row(Verdict::ok, "release_date", manifest.ReleaseDate.empty() ? "(empty)" : manifest.ReleaseDate);
    row(Verdict::ok, "changelog", strprintf("%zu entries", manifest.Changelog.size()));
    const launcher::PlatformAsset& asset = manifest.Windows;
    if (asset.Status == "available") {
      row(Verdict::ok, "windows.status", asset.Status);
    } else {
      row(Verdict::warn, "windows.status",
          "\"" + asset.Status + "\": not \"available\" (the launcher does not read it)");
    }
    const auto url = launcher::requireDownloadUrl(asset);
    row(url ? Verdict::ok : Verdict::fail, "windows.url", url ? asset.URL : url.error().message());
    if (auto digest = launcher::requireDigest(asset); !digest) {
      row(Verdict::fail, "windows.sha256", digest.error().message());
    } else if (!decodeHexArray<32>(asset.SHA256)) {
      row(Verdict::fail, "windows.sha256", asset.SHA256 + ": not 64 hex digits, so no archive can match it");
    } else {
      row(Verdict::ok, "windows.sha256", asset.SHA256);
    }
    if (asset.Size > 0) {
      row(Verdict::ok, "windows.size_bytes", std::to_string(asset.Size));
    } else {
      row(Verdict::warn, "windows.size_bytes",
          std::to_string(asset.Size) + ": no bound, the launcher would download an archive of any length");
    }
    // The URL alone decides whether the run goes on. A bad version or digest already has its
    // failing row, and the archive can still be fetched and examined.
    return url.has_value();
  }

  void checkArchive(const launcher::PlatformAsset& asset) {
    // For a local check this address is only shown; measureLocal finds the file from asset.URL.
    const std::string resolved = launcher::resolveDownloadUrl(launcher::deriveBaseUrl(request_.manifestUrl), asset.URL);
    row(Verdict::ok, "archive URL", resolved);

    auto archiveFile = local_ ? measureLocal(asset) : download(resolved, asset);
    // The helper that failed has already added its own row.
    if (!archiveFile) return;

    if (asset.SHA256.empty()) {
      row(Verdict::fail, "sha256", "got " + received_.sha256 + "; the manifest names no digest");
    } else if (auto matched = launcher::checkDigest(asset.SHA256, received_.sha256); !matched) {
      row(Verdict::fail, "sha256", matched.error().message());
    } else {
      row(Verdict::ok, "sha256", received_.sha256 + ", as the manifest says");
    }
    // A size of 0 or less means no bound, so any length is fine, and the cast to unsigned sees
    // positive values only. With size_bytes 1000, receiving 990 bytes gives the warning below and
    // not a failure.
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
  std::optional<std::string> download(const std::string& url, const launcher::PlatformAsset& asset) {
    if (auto made = platform::makeDirs(request_.stagingDir); !made) {
      row(Verdict::fail, "archive", made.error().message());
      return std::nullopt;
    }
    // Set only once the folder is there, since it is what makes run() remove it.
    stagingMade_ = true;
    const std::string staged = joinPath({request_.stagingDir, "update.zip"});
    net::HttpClient client = system_.makeClient(system_.archiveTimeout);
    auto received =
        launcher::downloadArchive(client, url, asset.Size, staged, platform::realFileSystem(), request_.progress);
    if (!received) {
      row(Verdict::fail, "archive", received.error().message());
      return std::nullopt;
    }
    received_ = *received;
    row(Verdict::ok, "archive", strprintf("downloaded, %llu bytes", static_cast<unsigned long long>(received->size)));
    return staged;
  }

  // The same bound and digest over the local file.
  std::optional<std::string> measureLocal(const launcher::PlatformAsset& asset) {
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
    VH_TRY_ASSIGN(file, platform::File::openRead(path));
    launcher::ArchiveMeter meter(sizeBytes);
    std::vector<std::uint8_t> buffer(readBufferSize);
    for (;;) {
      VH_TRY_ASSIGN(got, file.read(buffer));
      if (got == 0) break;
      // The bound is asked before the chunk is hashed, so a file that is too long ends here
      // without a digest. Each chunk must go through both calls, or size and digest would describe
      // different bytes.
      VH_TRY(meter.admit(got));
      // A read may fill only part of the buffer; the rest still holds bytes of an earlier chunk
      // and must stay out of the digest.
      meter.hash(std::span(buffer).first(got));
    }
    received_ = {meter.size(), meter.digestHex()};
    return {};
  }

  // Every entry as the launcher's extraction takes it: the name rules, then its data read to
  // the end (lengths and CRC-32 checked), since a corrupt entry ends an update too.
  void checkEntries(const std::string& archivePath) {
    auto archive = zip::Archive::openFile(archivePath);
    if (!archive) return row(Verdict::fail, "archive", archive.error().message());
    const auto& entries = archive->entries();
    // Built in the order of `entries`, which is why a finding's index can be used for `flagged`
    // and `skip` below.
    std::vector<ReleaseName> names;
    for (const auto& entry : entries) names.push_back({entry.name, isLinkEntry(entry)});
    // Refused names are not read: the launcher stops before their data.
    std::vector<bool> flagged(entries.size()), skip(entries.size());
    // These count findings, while `flagged` marks entries, so an entry with two findings adds two
    // here but is flagged once.
    std::size_t failed = 0, warned = 0;
    for (const auto& finding : checkReleaseNames(names)) {
      const Verdict verdict = finding.extractionRefuses ? Verdict::fail : Verdict::warn;
      (verdict == Verdict::fail ? failed : warned) += 1;
      flagged[finding.index] = true;
      if (finding.extractionRefuses) skip[finding.index] = true;
      row(verdict, "entry", finding.name + ": " + finding.reason);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Folders have no data to read, and with readEntryData off every entry is skipped, which
      // leaves only the name rules and the bases.
      skip[i] = skip[i] || entries[i].isDirectory() || !request_.readEntryData;
    }
    const auto dataErrors = readAllData(archivePath, skip);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!dataErrors[i]) continue;
      flagged[i] = true;
      ++failed;
      row(Verdict::fail, "entry", escapeControls(entries[i].name) + ": " + *dataErrors[i]);
    }
    // Rows added by this call are not in `failed`, so the closing "entries" row can be ok while a
    // failed comparison still makes applies() false.
    if (!request_.baseDirs.empty()) compareBases(*archive);
    // Entries without any finding, so a mere warning takes one out too. Of 10 entries, one with a
    // warning and another with corrupt data leave 8 passed, with 1 failing and 1 warning.
    report_.entriesPassed = static_cast<std::size_t>(std::count(flagged.begin(), flagged.end(), false));
    row(failed ? Verdict::fail : Verdict::ok, "entries",
        strprintf("%zu in the archive, %zu failing, %zu warnings", entries.size(), failed, warned));
  }

  // A cumulative archive over each earlier release: a base it would leave short of the new
  // version is a warning (players on that version get an incomplete game, the launcher itself
  // applies it); the files deleted since a base stay on players' disks and are listed.
  void compareBases(zip::Archive& archive) {
    auto reports = compareWithBases(archiveFiles(archive), request_.newDir, request_.baseDirs);
    // Not being able to compare is a failure, while a base left short is only a warning here.
    // packFolder runs the same comparison and refuses to return such an archive.
    if (!reports) return row(Verdict::fail, "bases", reports.error().message());
    for (const BaseReport& report : *reports) {
      const std::string base = "base " + platform::nativePath(report.baseDir);
      for (const BaseProblem& problem : report.wrong) {
        row(Verdict::warn, base, escapeControls(problem.name) + ": " + problem.why);
      }
      if (report.wrong.empty()) row(Verdict::ok, base, "brought to the new version");
      if (!report.deleted.empty()) {
        std::string names;
        for (const std::string& name : report.deleted) names += (names.empty() ? "" : ", ") + escapeControls(name);
        row(Verdict::ok, base,
            strprintf("%zu deleted since, staying on players' disks: ", report.deleted.size()) + names);
      }
    }
  }

  // The data of each entry not in `skip` read to its end, on two threads where the machine
  // has more than one processor (inflating is the slow part of checking a large release);
  // each thread opens the archive for itself. The error of each entry that fails.
  static std::vector<std::optional<std::string>> readAllData(const std::string& archivePath,
                                                             const std::vector<bool>& skip) {
    // Sized before the threads start and never resized, so each thread can write the slots of the
    // indexes it drew without a lock.
    std::vector<std::optional<std::string>> errors(skip.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      auto archive = zip::Archive::openFile(archivePath);
      std::vector<std::uint8_t> buffer(readBufferSize);
      // The atomic increment gives each index to one thread only. Each thread stops at its first
      // index past the end, so with 5 entries and two threads `next` finishes at 7.
      for (std::size_t i = next++; i < skip.size(); i = next++) {
        if (skip[i]) continue;
        // A thread that could not open the archive still takes its share and records the error for
        // each entry, so none passes unread.
        if (!archive) {
          errors[i] = archive.error().message();
        } else if (auto read = readToEnd(*archive, archive->entries()[i], buffer); !read) {
          errors[i] = read.error().message();
        }
      }
    };
    // hardware_concurrency() may return 0 for unknown, which means a single thread. The calling
    // thread works as well, so one helper makes two.
    if (std::thread::hardware_concurrency() > 1 && skip.size() > 1) {
      std::thread helper(work);
      work();
      // Must come before the return, because the helper uses this function's locals by reference.
      helper.join();
    } else {
      work();
    }
    return errors;
  }

  // The data itself is thrown away. Reading on until 0 matters because a checksum over the whole
  // entry can be judged only after its last byte. `entry` has to come from this same `archive`,
  // which is why each thread looks it up in its own.
  static Status readToEnd(zip::Archive& archive, const zip::Entry& entry, std::vector<std::uint8_t>& buffer) {
    VH_TRY_ASSIGN(reader, archive.open(entry));
    for (;;) {
      VH_TRY_ASSIGN(got, reader->read(buffer));
      if (got == 0) return {};
    }
  }

  // Held by reference, so request and system must outlive the Checker; verifyRelease uses it
  // within a single expression.
  const VerifyRequest& request_;
  const launcher::UpdateSystem& system_;
  const bool local_;
  bool stagingMade_ = false;
  // Filled by download() or measure() before checkArchive compares it with the manifest.
  launcher::ReceivedArchive received_;
  VerifyReport report_;
};

}  // namespace

// Warnings do not count. A report without rows would apply, but run() adds at least a row for the
// manifest.
bool VerifyReport::applies() const {
  return std::none_of(rows.begin(), rows.end(), [](const VerifyRow& r) { return r.verdict == Verdict::fail; });
}

VerifyReport verifyRelease(const VerifyRequest& request, const launcher::UpdateSystem& system) {
  return Checker(request, system).run();
}

std::string formatReport(const VerifyReport& report) {
  // Starts at the length of the heading CHECK and grows to the longest check name, so the padding
  // below never cuts one off.
  std::size_t width = 5;
  for (const auto& r : report.rows) width = std::max(width, r.check.size());
  auto line = [&](std::string_view result, std::string_view check, std::string_view detail) {
    std::string out(result);
    // Pads with blanks to 8 columns; the longest word here, RESULT, has 6 letters. With a longest
    // check of 18 characters, the detail starts after 8 + 18 + 2 = 28.
    out.resize(8, ' ');
    out += check;
    out.resize(8 + width + 2, ' ');
    return out + escapeControls(detail) + "\n";
  };
  std::string out = line("RESULT", "CHECK", "DETAIL");
  std::size_t failed = 0, warned = 0;
  for (const auto& r : report.rows) {
    const char* result = r.verdict == Verdict::ok ? "ok" : r.verdict == Verdict::warn ? "WARN" : "FAIL";
    // The comparison adds 1 when true and 0 otherwise.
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
