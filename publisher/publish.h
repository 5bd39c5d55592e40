#pragma once
// Publishing a release into a web root that may be live: launchers can fetch at any moment,
// so every file appears whole and at once, the archive before the documents that name it.

#include <optional>
#include <string>
#include <vector>

#include "bases.h"
#include "transfer.h"
#include "core/error.h"
#include "update/update_progress.h"

namespace vh::release {

struct PublishInput {
  std::string keyPath;                         // the secret key file
  std::string sourceDir;                       // the new version, laid out as the install folder
  std::string version;                         // the version offered
  std::string releaseDate;                     // may be empty
  std::string root;                            // the web root
  std::string archivePath;                     // below the root, "/"-separated; "": defaultArchivePath
  std::string manifestPath;                    // below the root, "/"-separated
  std::vector<std::string> changelog;          // the manifest's entries, one per line
  std::vector<std::string> baseDirs;           // earlier releases for a cumulative archive; none: a full one
  update::UpdateProgress* progress = nullptr;  // hears of each file packed
  std::vector<std::string> moreKeyPaths = {};  // sign too, into the signature file beside .sig
  std::string expires = {};                    // the manifest's "expires" (a time), or "" for none
  // A rerun of the release already published there keeps its expiry time, so that it writes
  // the same bytes (set when -expires was not given).
  bool keepPublishedExpiry = false;
  std::int64_t rolloutPercent = 100;  // the manifest's "rollout_percent" (resign raises it)
  // Versions withdrawn: installs on them go back to `version`, which may then be lower than the
  // one published; the archive defaults to downloads/vanterholme-VERSION-back.zip.
  std::vector<std::string> withdrawn = {};
  // More places the archive is uploaded to, tried by launchers in order after the web root's.
  std::vector<std::string> mirrors = {};
};

struct PublishOutcome {
  std::string archiveFile;
  std::string manifestFile;
  bool archiveWritten = false;  // false: the same archive was already there and was kept
  std::vector<BaseReport> bases;
  std::optional<TransferOutcome> transfer;  // the release described for transfer beside the archive
};

// Where the archive goes without -archive-path: downloads/vanterholme-VERSION.zip in the folder
// the launcher resolves archive paths against (archiveBaseFolder), so that a manifest below a
// prefix (PREFIX/api/v1/updates/manifest.json, beta/manifest.json) has its archives below it.
Result<std::string> defaultArchivePath(std::string_view manifestPath, std::string_view version);

// Refuses, before writing anything: a version the launcher reads otherwise than written; a
// manifest or archive path that leaves the web root or that the launcher would not resolve to
// the file placed (archiveUrlFor); a web root inside the source folder (each run would pack
// the one before); a version that the launcher would not see as newer than the one in the
// manifest already published there, unless that manifest is byte for byte the one this run
// writes (a rerun that completes a release whose signature was not put in place), or it
// withdraws the published version (each withdrawn version must be newer than the one offered,
// the way back); and a
// manifest there that the launcher could not read. Refuses an archive name that already holds
// other bytes (launchers may be downloading it); the same bytes are kept as they are. A
// failure leaves no temporary file; once the archive is in place it stays, under its own
// versioned name and named by nothing. A key document published beside the manifest gives the
// manifest its "keys_version"; the signatures go as placeSignedManifest puts them.
Result<PublishOutcome> publishRelease(platform::FileSystem& files, const PublishInput& input);

}  // namespace vh::release
