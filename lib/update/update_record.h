#pragma once
// The commit record of an update: what a killed run left, written down so that the next start
// can finish the update or undo it without searching the install folder for names.
//
// A record is written twice. Before the first new file or folder: "prepared", naming every
// temporary and folder the update is about to make, so that a run killed while writing them
// leaves nothing the next start cannot find. Once every new file is whole and on disk:
// "committed", naming each replacement in the order it is made (version.txt last). From then
// on the update can always be rolled forward without a download. The record is itself written
// under a temporary name, flushed and renamed, so it is either the old text or the new one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/file_system.h"

namespace vh::update {

// One file an update puts in place. Paths are relative to the install folder, so that a record
// still fits the install when the folder was moved or is reached by another spelling.
struct Replacement {
  std::string finalPath;
  std::string temporary;
  // Where the old file waits while the update can still be undone: beside itself, so the
  // move never crosses a volume (a folder the player reached through a junction).
  std::string aside;
  bool hadOld = false;   // a file stood at finalPath when the record was committed
  bool running = false;  // the running launcher: its aside stays for the next start to remove
};

// One file or folder of the old version that the update takes away: a file the new version no
// longer has, a file that becomes a folder, a folder that becomes a file. Moved aside beside
// itself, so the undo is one rename and the removal for good waits until every file is in
// place. A file that becomes a folder is moved aside `early`, before the new files are written,
// since they are written into the folder that takes its place.
struct Removal {
  std::string path;
  std::string aside;
  bool isFolder = false;
  bool early = false;
};

struct UpdateRecord {
  enum class State { prepared, committed };
  State state = State::prepared;
  std::string version;                  // what the update brings, for the log
  std::vector<std::string> newFolders;  // made by the update, parents first
  std::vector<Replacement> files;       // in the order of the replacements
  std::vector<Removal> removals;        // made before the replacements, in this order
  // Folders of the old version that the new one lacks, deepest first: removed once every file
  // is in place, and only when empty, so what the player keeps there stays.
  std::vector<std::string> emptiedFolders;
};

// .update_stage\commit-record in the install folder.
std::string recordPath(std::string_view installDir);

// Writes the record whole beside its place, flushes it and renames it into place.
Status writeRecord(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& files);

// The record a run left; nullopt when there is none. A record that cannot be read or is not
// one of ours is an error naming it.
Result<std::optional<UpdateRecord>> readRecord(std::string_view installDir, platform::FileSystem& files);

}  // namespace vh::update
