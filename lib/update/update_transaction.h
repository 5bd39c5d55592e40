#pragma once
// Putting an update's new files in place all or nothing, and finishing or undoing what a
// killed run left. Every new file is already whole on disk under its temporary name and the
// record is committed (update_record.h) before anything here runs.
//
// Each replacement moves the old file aside beside itself and renames the new one into its
// place; the two renames follow each other directly, so a name is never empty while the update
// waits for anything. A failure undoes the replacements made, newest first, and removes the
// temporaries, the new folders and the record: the install is what it was. An undo that fails
// too keeps the record, and the next start finishes the job.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/file_system.h"
#include "update/update_record.h"

namespace vh::update {

// Told, for launcher.log, of what the player saved in a folder while the update moved it aside.
using Note = std::function<void(const std::string& line)>;

// Moves aside the files that become folders (the record's early removals), once the prepared
// record names them and before any new file is written into the folders that take their place.
// A failure leaves what moved for discardPrepared to bring back, and takes from `record` the
// early removals that did not move.
Status setAsideEarly(std::string_view installDir, UpdateRecord& record, platform::FileSystem& files);

// Takes away what the new version lacks (the late removals), then makes the committed record's
// replacements in order. Once all are in place the record says "placed", and the moved-aside
// files (but the running launcher's) and the record are removed; one that cannot be removed
// keeps the record for the next start, which removes only what it names aside. On failure the error is the failing
// step's, and when the undo failed too, it says so and that the next start completes the update.
Status applyReplacements(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& files,
                         const Note& note = {});

// Removes what a prepared (or committed, but not yet replacing) update made: its temporaries,
// its new folders when empty, and the record, and brings back the files set aside early. Never waits out a hold.
// What cannot go yet keeps the record for the next start; when an old file or folder cannot
// come back yet (held), the install is not whole meanwhile and the error says so.
// `made`: every early removal of the record was made by this run, so a file at one's name is
// another program's made since, at a name of the old version's own files, and the old file
// takes it back; `unknown` (a start that found the record) leaves both and keeps the record.
enum class EarlyRemovals { unknown, made };
Status discardPrepared(std::string_view installDir, const UpdateRecord& record, platform::FileSystem& files,
                       EarlyRemovals early);

// Every file below `folder`, relative to it ("/"-separated); links are reported, never
// followed (what they lead to is not the install's). A folder that cannot be listed is
// reported as a file of its own ("" for `folder` itself), so nothing in it passes for ours.
std::vector<std::string> filesBelow(platform::FileSystem& files, const std::string& folder);

// What a start found of an earlier, killed run and did about it.
struct Recovery {
  std::string logLine;  // for launcher.log
};

// Finds the record a killed run left and brings the install to one whole version: a prepared
// update is discarded, a committed one is rolled forward (every new file is on disk) or, when a
// file refuses or is not what the record says, undone; a placed one only has its asides
// removed. A record that names what the update never writes, or none of whose files stands in
// the install as it says (an installer ran over it, a backup was restored), is not acted on:
// it is kept as refusedRecordPath() and the line says why. nullopt when there was nothing to
// do. An error when the record could not be read or resolved: it stays, and no update may
// start over it.
Result<std::optional<Recovery>> recoverInterruptedUpdate(std::string_view installDir, platform::FileSystem& files,
                                                         const Note& note = {});

}  // namespace vh::update
