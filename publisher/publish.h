#pragma once
// Publishing a release into a web root that may be live: launchers can fetch at any moment,
// so every file appears whole and at once, the archive before the documents that name it.

#include <string>
#include <vector>

#include "bases.h"
#include "core/error.h"
#include "update/update_progress.h"

namespace vh::release {

struct PublishInput {
  std::string keyPath;                         // the secret key file
  std::string sourceDir;                       // the new version, laid out as the install folder
  std::string version;                         // the version offered
  std::string releaseDate;                     // may be empty
  std::string root;                            // the web root
  std::string archivePath;                     // below the root, "/"-separated
  std::string manifestPath;                    // below the root, "/"-separated
  std::vector<std::string> baseDirs;           // earlier releases for a cumulative archive; none: a full one
  update::UpdateProgress* progress = nullptr;  // hears of each file packed
};

struct PublishOutcome {
  std::string archiveFile;
  std::string manifestFile;
  bool archiveWritten = false;  // false: the same archive was already there and was kept
  std::vector<BaseReport> bases;
};

// Refuses, before writing anything, a version that the launcher would not see as newer than
// the one in the manifest already published there, and a manifest there that the launcher
// could not read. Refuses an archive name that already holds other bytes (launchers may be
// downloading it); the same bytes are kept as they are. A failure leaves no temporary file;
// once the archive is in place it stays, under its own versioned name and named by nothing.
Result<PublishOutcome> publishRelease(const PublishInput& input);

}  // namespace vh::release
