#include "verify.h"

#include <algorithm>

#include "core/entry_name.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "platform/platform.h"
#include "update/download.h"
#include "update/manifest.h"
#include "update/rollout.h"
#include "update/version.h"
#include "verify_parts.h"
#include "verify_trust.h"
#include "web_root_transport.h"

namespace vh::release {
namespace {

// The tree the first successful update left; null when none went through.
const Tree* firstWritten(const std::vector<Applied>& applied) {
  auto done =
      std::find_if(applied.begin(), applied.end(), [](const Applied& a) { return a.outcome && a.outcome->updated; });
  return done == applied.end() ? nullptr : &done->after;
}

// The first run that fetched the manifest (or failed to); null when none got so far.
const Applied* firstFetching(const std::vector<Applied>& applied) {
  auto found = std::find_if(applied.begin(), applied.end(), [](const Applied& a) { return a.seen.manifestBytes; });
  return found == applied.end() ? nullptr : &*found;
}

class Checker {
 public:
  Checker(const VerifyRequest& request, const update::UpdateSystem& system)
      : request_(request),
        system_(system),
        disk_(system.files),
        local_(!request.webRoot.empty()),
        trust_(trustRootOf(request)) {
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

  // The clients the launcher makes, or the same client over the web root.
  update::UpdateSystem clients() const {
    update::UpdateSystem system = system_;
    if (local_) {
      system.makeClient = [&disk = disk_, site = site_, root = request_.webRoot](std::chrono::nanoseconds timeout) {
        return net::HttpClient(timeout, std::make_unique<WebRootTransport>(disk, site, root));
      };
    }
    return system;
  }

  // The verdict: the launcher's own update over each install the release must bring to the
  // new version. The rows explain it from what those runs were seen to do.
  void check() {
    if (auto made = disk_.makeDirs(request_.stagingDir); !made) {
      return addRow(report_, Verdict::fail, "staging", made.error().message());
    }
    const update::UpdateSystem system = clients();
    BaseRuns runs(request_, system, launcherUrl_, trust_);
    const std::vector<Applied> applied = runs.runEach();
    std::optional<Applied> spare;
    const Applied* fetching = firstFetching(applied);
    if (!fetching) {
      spare = runs.runOverEmptyInstall();
      fetching = &*spare;
    }
    const std::optional<update::UpdateManifest> manifest = documentRows(*fetching, system.now());
    if (!manifest) return;
    const Seen& seen = fetching->seen;
    const std::string url =
        seen.archiveUrl ? *seen.archiveUrl
                        : update::resolveDownloadUrl(update::deriveBaseUrl(launcherUrl_), manifest->Windows.URL);
    addRow(report_, Verdict::ok, "archive URL", url);

    const bool updateFailed =
        std::any_of(applied.begin(), applied.end(), [](const Applied& a) { return !a.outcome || !a.outcome->updated; });
    std::optional<ArchiveSeen> archive = runs.archive();
    if (!archive) archive = archiveForRows(applied, spare, system, url, manifest->Windows, runs.keptArchivePath());
    bool cumulative = false;
    if (archive) {
      std::optional<std::string> shownAs;
      if (local_) {
        shownAs = platform::nativePath(webRootFile(site_, request_.webRoot, url).value_or(runs.keptArchivePath()));
      }
      cumulative = explainArchive(report_, disk_, manifest->Windows, *archive, shownAs,
                                  updateFailed && request_.readEntryData, firstWritten(applied));
    }
    reportApplied(report_, disk_, request_, applied, *manifest, cumulative);
  }

  // The rows of the documents as `run` fetched them: the manifest, its signature and its
  // fields. nullopt when no archive can be looked for.
  std::optional<update::UpdateManifest> documentRows(const Applied& run, std::chrono::system_clock::time_point now) {
    const Seen& seen = run.seen;
    if (!seen.manifestBytes) {
      addRow(report_, Verdict::fail, "manifest", run.outcome ? "" : run.outcome.error().message());
      return std::nullopt;
    }
    const auto& manifestBytes = *seen.manifestBytes;
    if (!manifestBytes) {
      addRow(report_, Verdict::fail, "manifest", manifestBytes.error().message());
      return std::nullopt;
    }
    const std::string shown =
        local_ ? platform::nativePath(joinPath({request_.webRoot, request_.manifestPath})) : launcherUrl_;
    addRow(report_, Verdict::ok, "manifest", strprintf("%s: %zu bytes", shown.c_str(), manifestBytes->size()));
    report_.rows.push_back(signatureRow(trust_, seen));
    // The launcher reads the manifest only once its signature holds; the rows read the bytes it
    // fetched either way, so that one run shows everything that is wrong.
    Result<update::UpdateManifest> manifest = seen.manifest ? *seen.manifest : update::parseManifest(*manifestBytes);
    if (!manifest) {
      addRow(report_, Verdict::fail, "manifest", manifest.error().message());
      return std::nullopt;
    }
    for (VerifyRow& row : trustRows(seen, *manifest, now)) report_.rows.push_back(std::move(row));
    if (!checkFields(*manifest)) return std::nullopt;
    return std::move(*manifest);
  }

  // False when no archive can be looked for.
  bool checkFields(const update::UpdateManifest& manifest) {
    const Status version = update::checkOfferedVersion(manifest.Version);
    addRow(report_, version ? Verdict::ok : Verdict::fail, "version",
           version ? manifest.Version : version.error().message());
    addRow(report_, Verdict::ok, "release_date", manifest.ReleaseDate.empty() ? "(empty)" : manifest.ReleaseDate);
    addRow(report_, Verdict::ok, "changelog", strprintf("%zu entries", manifest.Changelog.size()));
    // Shown only for a staged release; the runs above took it as an install within the share.
    if (manifest.RolloutPercent != 100) {
      const Status share = update::requireRolloutPercent(manifest.RolloutPercent);
      addRow(report_, share ? Verdict::ok : Verdict::fail, "rollout_percent",
             share ? strprintf("%lld%% of installs take it now (raise it with resign -rollout)",
                               static_cast<long long>(manifest.RolloutPercent))
                   : share.error().message());
    }
    for (const std::string& withdrawn : manifest.Withdrawn) {
      const bool back = update::isNewerVersion(withdrawn, manifest.Version);
      addRow(report_, back ? Verdict::ok : Verdict::warn, "withdrawn",
             withdrawn + (back ? ": installs on it go back to " + manifest.Version
                               : ": not newer than " + manifest.Version + ", so no install goes back from it"));
    }
    const update::PlatformAsset& asset = manifest.Windows;
    if (asset.Status == "available") {
      addRow(report_, Verdict::ok, "windows.status", asset.Status);
    } else {
      addRow(report_, Verdict::warn, "windows.status",
             "\"" + asset.Status + "\": not \"available\" (the launcher does not read it)");
    }
    const auto url = update::requireDownloadUrl(asset);
    addRow(report_, url ? Verdict::ok : Verdict::fail, "windows.url", url ? asset.URL : url.error().message());
    if (auto digest = update::requireDigest(asset); !digest) {
      addRow(report_, Verdict::fail, "windows.sha256", digest.error().message());
    } else if (!decodeHexArray<32>(asset.SHA256)) {
      addRow(report_, Verdict::fail, "windows.sha256",
             asset.SHA256 + ": not 64 hex digits, so no archive can match it");
    } else {
      addRow(report_, Verdict::ok, "windows.sha256", asset.SHA256);
    }
    for (std::size_t i = 0; i < asset.Mirrors.size(); ++i) {
      const bool empty = asset.Mirrors[i].empty();
      addRow(report_, empty ? Verdict::warn : Verdict::ok, "windows.mirrors",
             strprintf("%zu of %zu, tried after windows.url: ", i + 1, asset.Mirrors.size()) +
                 (empty ? std::string("empty: no place to fetch from, so the launcher's try there fails")
                        : asset.Mirrors[i]));
    }
    const auto size = update::requireSize(asset);
    addRow(report_, size ? Verdict::ok : Verdict::fail, "windows.size_bytes",
           size ? std::to_string(asset.Size) : size.error().message());
    return url.has_value();
  }

  // The archive when no run received it whole. A run whose download failed gives its reason;
  // when every run stopped before the download (the signature, the version, a field the
  // launcher refuses), the archive is fetched once here, as the launcher would have received
  // it, so that the rows still show what is wrong with it.
  std::optional<ArchiveSeen> archiveForRows(const std::vector<Applied>& applied, const std::optional<Applied>& spare,
                                            const update::UpdateSystem& system, const std::string& url,
                                            const update::PlatformAsset& asset, const std::string& path) {
    auto downloadFailed = [](const Applied& a) { return a.seen.archiveUrl && !a.seen.archive && !a.outcome; };
    auto failed = std::find_if(applied.begin(), applied.end(), downloadFailed);
    const Applied* stopped = failed != applied.end() ? &*failed : nullptr;
    if (!stopped && spare && downloadFailed(*spare)) stopped = &*spare;
    if (stopped) {
      addRow(report_, Verdict::fail, "archive", stopped->outcome.error().message());
      return std::nullopt;
    }
    Seen fetched;
    Watcher watcher(fetched);
    net::HttpClient client = system.makeClient(system.archiveTimeout);
    if (auto got = update::downloadArchive(client, url, asset.Size, asset.SHA256, path, disk_, watcher); !got) {
      addRow(report_, Verdict::fail, "archive", got.error().message());
      return std::nullopt;
    }
    return fetched.archive;
  }

  const VerifyRequest& request_;
  const update::UpdateSystem& system_;
  platform::FileSystem& disk_;  // holds our staging folder; each install is in memory instead
  const bool local_;
  const update::TrustRoot trust_;
  std::string site_;         // where the web root is served (with -root)
  std::string launcherUrl_;  // the manifest URL the launcher asks for
  VerifyReport report_;
};

}  // namespace

void addRow(VerifyReport& report, Verdict verdict, std::string check, std::string detail) {
  report.rows.push_back({verdict, std::move(check), std::move(detail)});
}

bool anyFailing(const VerifyReport& report) {
  return std::any_of(report.rows.begin(), report.rows.end(),
                     [](const VerifyRow& r) { return r.verdict == Verdict::fail; });
}

// Warnings do not count. A report without rows would apply, but run() adds at least a row for the
// manifest.
bool VerifyReport::applies() const {
  return std::none_of(rows.begin(), rows.end(), [](const VerifyRow& r) { return r.verdict == Verdict::fail; });
}

VerifyReport verifyRelease(const VerifyRequest& request, const update::UpdateSystem& system) {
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
