#pragma once
// The launcher's whole update: signed manifest, version decision, download, extraction,
// version record. One call per launcher start.

#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <string_view>

#include "core/error.h"
#include "net/http_client.h"
#include "platform/file_system.h"
#include "update/accept_manifest.h"
#include "update/manifest.h"
#include "update/trust.h"
#include "update/update_observer.h"
#include "update/update_progress.h"

namespace vh::update {

// A run that met no failure: either the update was applied or nothing newer was offered.
struct UpdateDone {
  bool updated = false;
  std::string version;  // the manifest's version
  // Built from the release's chunks rather than its archive (chunk_update.h): what was fetched
  // and, for -repair, each installed file found wrong and how (empty: all were whole).
  bool fromChunks = false;
  std::uint64_t fetchedBytes = 0;
  std::vector<std::string> found = {};
  // Not 0: a newer version is offered to this share (percent) of installs first, and this one
  // is not among them yet (rollout.h); nothing was changed.
  std::int64_t heldBackAt = 0;
  // Not empty: this installed version was withdrawn, and the update went back to `version`.
  std::string movedBackFrom = {};
};
// Every failure ends the update at once with one error, and the install is as it was: what
// was put in place is undone (extractZipSafe).
using UpdateOutcome = Result<UpdateDone>;

// How long one update waits out other processes holding its files, all its steps together.
inline constexpr std::chrono::milliseconds updateHoldBudget{5000};

// What an update fetches with and writes through. realUpdateSystem(files) is the launcher's own;
// tests put a scripted server and a file system that fails on cue in its place.
struct UpdateSystem {
  explicit UpdateSystem(platform::FileSystem& files) : files(files), observer(unobserved()) {}

  // A client whose every request must end within `timeout`: one for the two documents
  // (4 s each), a second one for the archive (300 s), made just before the download.
  std::function<net::HttpClient(std::chrono::nanoseconds timeout)> makeClient;
  // Every file the update reads or writes goes through it. A copy may point it at another one
  // (verify's install in memory), never at none: there is no real one to fall back to here.
  std::reference_wrapper<platform::FileSystem> files;
  std::string runningExe;  // the launcher's own file; empty when the system cannot tell
  std::chrono::nanoseconds documentTimeout = std::chrono::seconds(4);
  std::chrono::nanoseconds archiveTimeout = std::chrono::seconds(300);
  // Told how the download and the extraction advance; nobody is told when null.
  UpdateProgress* progress = nullptr;
  // Told, for launcher.log, when this start completed or undid an earlier start's update.
  std::function<void(const std::string& line)> note;
  // Told each step as it is done (update_observer.h); the launcher's hears nothing.
  std::reference_wrapper<UpdateObserver> observer;
  // -repair: every file of the installed list is checked by size and digest, and what is wrong
  // is rebuilt from the release's chunks (the release must be the installed one or newer, and
  // describe itself for transfer), through the same transaction as an update.
  bool repair = false;
  // What a manifest's expiry time is compared with; a test sets the day it needs.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // A check of a release (verify) applies it as an install within its share would, whatever
  // the share, and so keeps and reads no identifier.
  bool withinEveryShare = false;
};
// The launcher's clients and its own file, over `files`: the file system its entry hands
// to everything it does.
UpdateSystem realUpdateSystem(platform::FileSystem& files);

// One update at a time: a lock in the install folder, taken first. A launcher that finds it
// taken changes nothing and fails with "another launcher is updating this install"; one that
// cannot take it for another reason fails too, naming the lock and the system's words. Then
// what a killed run left is completed or undone, before anything is fetched, and only then,
// with no record left, the launcher an earlier update moved aside is removed. A failed run may
// leave the staging folder ".update_stage" with the downloaded archive, whole or in part, and
// its record: the next start offered the same archive goes on from there
// (downloadAndVerifyZip). A start offered nothing newer removes them, and so does one whose
// archive is refused for what it holds.
UpdateOutcome runUpdate(std::string_view manifestUrl, std::string_view publicKey, std::string_view installDir,
                        const UpdateSystem& system);
// The same with the build's whole root of trust; the manifest is believed as acceptManifest
// says (accept_manifest.h), the key document and the extra signatures fetched from beside the
// manifest when needed. The call above trusts `publicKey` alone: a root of one key.
UpdateOutcome runUpdate(std::string_view manifestUrl, const TrustRoot& root, std::string_view installDir,
                        const UpdateSystem& system);

// The documents' step of runUpdate, alone: the manifest and its ".sig" fetched with the
// documents' client (the key document and the signature file beside them when needed), the
// manifest believed as acceptManifest says through `files`, each step told to the observer.
Result<AcceptedManifest> fetchAcceptedManifest(std::string_view manifestUrl, const TrustRoot& root,
                                               std::string_view installDir, platform::FileSystem& files,
                                               const UpdateSystem& system);

// What the launcher asks of a newer offer before it fetches anything, each alone so that a
// check of a release can show both: a download URL ("windows download URL missing in
// manifest") and, since an update without a digest would download code and run it unchecked,
// a digest ("windows sha256 missing in manifest"). runUpdate checks them in that order, then
// the size, the version's length and the share (requireRolloutPercent); only then does an
// install outside the share stay where it is.
Status requireDownloadUrl(const PlatformAsset& asset);
Status requireDigest(const PlatformAsset& asset);
// The signed size bounds what the download may write and is what the free space is compared
// with and a kept part is resumed against: an offer without a positive one is refused
// ("windows size_bytes missing in manifest") before anything is fetched.
Status requireSize(const PlatformAsset& asset);
// version.txt is read back only up to maxVersionFileSize: a longer version would read as
// "0.0.0" and be applied again on every start, so it is refused before anything is fetched.
Status requireRecordableVersion(std::string_view version);

// True when the manifest withdraws the installed version (equal by the version rule) and
// offers an older one to go back to: the one case in which an update goes down, through the
// same transaction. An install on any other version keeps the version rule.
bool withdrawalMovesBack(const UpdateManifest& manifest, std::string_view installed);

// The prefix of the manifest URL that an archive path beginning with "/" is resolved against.
std::string deriveBaseUrl(std::string_view manifestUrl);

}  // namespace vh::update
