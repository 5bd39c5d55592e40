#pragma once
// The parts of verify (verify.h), one job to a file: the launcher's update run over an install
// of each base, what each run was seen to do and the rows about each install
// (verify_bases.cpp); the rows about the archive the runs received (verify_archive.cpp); and,
// in verify.cpp, the verdict put together from them. Nothing here fetches or reads a document
// a run fetched or read already: the rows come from what the runs were seen to do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/memory_file_system.h"
#include "update/manifest.h"
#include "update/trust.h"
#include "update/update.h"
#include "update/update_observer.h"
#include "verify.h"

namespace vh::release {

using Verdict = VerifyRow::Verdict;

void addRow(VerifyReport& report, Verdict verdict, std::string check, std::string detail);
bool anyFailing(const VerifyReport& report);

// The archive as a run received it, whole.
struct ArchiveSeen {
  std::string path;  // where it is now: kept for the rows when the run removed it
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
  Status digest;       // the launcher's comparison with the manifest's
};

// What one run of the launcher's update was seen to do, step by step; a step it did not reach
// stays empty.
struct Seen {
  std::optional<Result<std::vector<std::uint8_t>>> manifestBytes;
  std::optional<Result<std::vector<std::uint8_t>>> signature;
  std::optional<Status> signatureVerdict;
  std::optional<update::TrustState> signedUnder;  // the keys the signatures were counted against
  std::optional<Result<update::UpdateManifest>> manifest;
  std::optional<Status> keysVersion;                // the key document the manifest names
  std::optional<update::TrustState> believedUnder;  // the keys from then on
  std::optional<Status> expiry;
  std::optional<std::string> archiveUrl;
  std::optional<ArchiveSeen> archive;
};

// The observer that writes down what a run does into a Seen.
class Watcher : public update::UpdateObserver {
 public:
  explicit Watcher(Seen& seen) : seen_(seen) {}
  void onManifestFetched(std::string_view url, const Result<std::vector<std::uint8_t>>& bytes) override;
  void onSignatureFetched(std::string_view url, const Result<std::vector<std::uint8_t>>& bytes) override;
  void onSignatureChecked(const Status& verdict) override;
  void onTrustState(const update::TrustState& state) override;
  void onManifestRead(const Result<update::UpdateManifest>& manifest) override;
  void onKeysVersionChecked(const Status& verdict, const update::TrustState& state) override;
  void onExpiryChecked(const Status& verdict) override;
  void onArchiveUrl(std::string_view url) override;
  void onArchiveReceived(const update::ArchiveReceived& archive, const Status& digest) override;

 private:
  Seen& seen_;
};

using Tree = std::vector<platform::MemoryFileSystem::Listed>;

// One install the release was applied to: a named base, or an empty install.
struct Applied {
  std::string label;    // the rows' check
  std::string baseDir;  // empty for the empty install
  std::string fromVersion;
  update::UpdateOutcome outcome;
  Tree before, after;
  std::string versionAfter;  // what the next start reads from version.txt
  Seen seen;                 // nothing when the base could not be loaded
};

// The launcher's update over an install of each base, loaded into memory below
// `request.stagingDir` (or over an empty install when none is named), through `clients`. The
// first archive a run downloads stays in `request.stagingDir` when the run removes it; every
// run's download is on disk rather than in memory.
class BaseRuns {
 public:
  BaseRuns(const VerifyRequest& request, const update::UpdateSystem& clients, std::string launcherUrl,
           const update::TrustRoot& root);

  // One run per base, in the order named.
  std::vector<Applied> runEach();
  // A run over an empty install that no row reports, for what every named base's run could
  // not show since none could be loaded.
  Applied runOverEmptyInstall();
  // The archive the first run that received one received.
  const std::optional<ArchiveSeen>& archive() const { return archive_; }
  // Where an archive fetched for the rows goes, when no run received one.
  std::string keptArchivePath() const;

 private:
  Applied runOver(const std::string& baseDir, std::size_t index);

  const VerifyRequest& request_;
  const update::UpdateSystem& clients_;
  platform::FileSystem& disk_;  // holds our staging folder; each install is in memory instead
  std::string launcherUrl_;
  const update::TrustRoot& root_;  // the launcher's build's
  std::optional<ArchiveSeen> archive_;
};

// One row (or two) per install the update ran over: what the launcher did there, and what it
// left against -src. `cumulative`: the archive leaves out files of its list.
void reportApplied(VerifyReport& report, platform::FileSystem& disk, const VerifyRequest& request,
                   const std::vector<Applied>& applied, const update::UpdateManifest& manifest, bool cumulative);

// The rows about the archive received (read through `disk`): where it is (`shownAs`, before upload) or how much was
// downloaded, its digest and size against the manifest, its file list and every entry. Reads
// each entry's data to its end with `readData`; otherwise holds what `written` (the tree the
// first successful update left, or null) has at each entry's place to the list. Returns
// whether the archive is cumulative: its list names files it does not hold.
bool explainArchive(VerifyReport& report, platform::FileSystem& disk, const update::PlatformAsset& asset,
                    const ArchiveSeen& archive, const std::optional<std::string>& shownAs, bool readData,
                    const Tree* written);

}  // namespace vh::release
