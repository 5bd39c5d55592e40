#pragma once
// The commit record of an update: what a killed run left, written down so that the next start
// can finish the update or undo it without searching the install folder for names.
//
// A record is written twice. Before the first new file or folder: "prepared", naming every
// temporary and folder the update is about to make, so that a run killed while writing them
// leaves nothing the next start cannot find. Once every new file is whole and on disk:
// "committed", naming each replacement in the order it is made (version.txt last). From then
// on the update can always be rolled forward without a download. Once every file is in place:
// "placed", so that a start that finds it only removes the moved-aside old files it names and
// never takes anything away or puts anything in place again (the game may have written at a
// name the update emptied). The record is itself written under a temporary name, flushed and
// renamed, so it is either the old text or the new one.
//
// A record is read strictly: each path it names must be one the launcher could have written
// (relative, "/"-separated, no empty, ".", ".." or drive part, no name Windows misreads, no
// name of the launcher's own state), each temporary its final path plus ".vh-update-part" and
// each aside its path plus ".vh-update-old" (the running launcher's plus ".old"). A damaged or
// planted record names nothing outside the install and nothing that is not the update's.

#include <cstdint>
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
  // What the new file is, so that a start can tell it from whatever else stands at its names
  // (the old file, one an installer or a restored backup put there): its size and the CRC-32
  // that the extraction checked it against. Absent in a record of the first format.
  struct Content {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    bool operator==(const Content&) const = default;
  };
  std::optional<Content> content;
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
  // For a folder: what the old version's list has below it, relative to the folder, a folder
  // with a "/" at its end. Only these are deleted from its aside; anything else found there is
  // the player's and stays.
  std::vector<std::string> holds;
  bool holdsKnown = true;  // false in a record of the first format: the aside goes whole
};

struct UpdateRecord {
  enum class State { prepared, committed, placed };
  State state = State::prepared;
  // Written by a launcher before records said what each new file is and what a moved folder
  // holds: acted on as that launcher would have.
  bool firstFormat = false;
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

// What a start found at recordPath().
struct FoundRecord {
  std::optional<UpdateRecord> record;  // nullopt: no record, or not one to act on
  std::string refused;                 // why the text there is not a record to act on; empty if none
};

// The record a run left. An error when a record is there but cannot be opened or read (a
// scanner holding it): it is neither trusted nor given up. A record read whole that does not
// parse, or that names what the update never writes, comes back `refused`.
Result<FoundRecord> readRecord(std::string_view installDir, platform::FileSystem& files);

// Where a refused record is kept for whoever looks into it: beside the record.
std::string refusedRecordPath(std::string_view installDir);

}  // namespace vh::update
