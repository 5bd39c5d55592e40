#pragma once
// The one way archive entries become files in a folder. Both programs use it: the installer
// over its embedded payload, the launcher over a downloaded update. Both first plan the whole
// archive (every refusal before any write), then write its files; they differ in how files
// reach their final names, in the wording of the refusal and in progress.
//
// The files are written by a few threads (one per core, at most four), each taking the next
// entry in archive order, inflating it (whole into a reused buffer up to wholeEntryLimit) and
// writing it under its temporary name. Whatever their timing, a walk ends as one thread going
// through the entries in order would end it: the error returned is that of the first entry,
// in archive order, that failed, nothing after it is put in place, and the observer hears
// every entry's reports in archive order, from one thread at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry_name.h"
#include "core/error.h"
#include "platform/file_system.h"
#include "zip/zip_reader.h"

namespace vh::zip {

// Progress of file entries, in archive order. Folder entries are not reported. Called from
// the walk's threads, never two at once.
class ExtractObserver {
 public:
  virtual ~ExtractObserver() = default;
  // Before the entry's data is read, once its folder exists.
  virtual void onFileStart(const Entry& entry) = 0;
  // After each piece of the entry's data has been written.
  virtual void onFileBytes(const Entry& entry, std::size_t count) = 0;
};

// What the owner of the target folder adds to the walk: the names of its own state, which no
// entry may take, and the ending of the name each file is written under before it takes its
// own. The installer and the update each give theirs, from the install folder's layout.
struct ExtractPolicy {
  // Why an entry, by its cleaned path below the folder (backslash separators), would take the
  // owner's own state, or nullopt. Asked only for entries that placementHazard lets through.
  std::optional<std::string> (*ownStateHazard)(std::string_view relative);
  std::string_view temporarySuffix;
};

// One entry of an archive and where it lands.
struct PlannedEntry {
  const Entry* entry = nullptr;
  std::string finalPath;  // cleaned, inside the folder
};

// What an archive writes below a folder, checked whole before anything is written.
struct ExtractPlan {
  std::string folder;                 // cleaned
  std::vector<PlannedEntry> entries;  // in central-directory order, folders and files
  // Folders below `folder` that the files need and that did not exist when planned, parents
  // first. Made by the writing; what an update undoes removes them again when empty.
  std::vector<std::string> newFolders;
  std::string temporarySuffix;  // the policy's

  // Where the file bound for `finalPath` is written whole before it takes its final name.
  std::string temporaryPath(std::string_view finalPath) const { return std::string(finalPath) + temporarySuffix; }
};

// Plans the extraction of `archive` below `targetDir` under `policy`. The first entry, in
// archive order, that leaves the folder, that Windows would misread (placementHazard), that
// names the folder owner's own state (the policy's ownStateHazard), or that meets an earlier
// entry (EntryPlacements: a twin, a case twin, a file where a folder is, the folder itself as
// a file) ends the plan with `unsafePathMessage` and its name as stored, control characters
// made visible. Asks `files` which folders exist.
Result<ExtractPlan> planExtraction(const Archive& archive, std::string_view targetDir,
                                   std::string_view unsafePathMessage, const ExtractPolicy& policy,
                                   platform::FileSystem& files);

// Writes every file of the plan whole as plan.temporaryPath(final), making the plan's folders
// on the way, and flushes each to disk before closing it (its close error reported): once this
// returns, every new file is complete and durable, and nothing final has changed. A failure
// removes the temporaries written so far, without waiting out any hold, and returns the error.
Status writeTemporaries(Archive& archive, const ExtractPlan& plan, platform::FileSystem& files,
                        ExtractObserver* observer);

// The installer's extraction: plans, then writes each file as plan.temporaryPath(final) and
// renames it over its final name, the renames in archive order. A failure deletes that
// temporary and leaves the final file untouched, while the files before it stay new: an install
// fills an empty folder or one of its own. Files written ahead of the failure are deleted
// again, and folders only they needed are removed when empty.
Status extractArchive(Archive& archive, std::string_view targetDir, std::string_view unsafePathMessage,
                      const ExtractPolicy& policy, platform::FileSystem& files, ExtractObserver* observer);

}  // namespace vh::zip
