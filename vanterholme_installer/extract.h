#pragma once
// Unpacking the embedded payload into the install folder.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"
#include "zip/zip_reader.h"

namespace vh::installer {

// Progress: a progress-bar position (0 to 100) and a status text. Called on the extracting
// thread, once per piece written, so it must stay cheap.
using ProgressFn = std::function<void(int position, std::string_view text)>;

// Extracts every entry of `archive` below `folder`, in archive order, each file through a
// temporary "<final>.installing" beside it that replaces the final name only when complete,
// so a file in use keeps its old content. `folder` is created from the text as passed, then
// cleaned for the containment check ("illegal path in archive: NAME"). Every file operation,
// the folder's own creation included, goes through `files`. Positions run from 4 to 92; a
// null `progressFn` reports nothing. The first error ends the call; what was extracted
// before it stays. An update that a killed launcher left unfinished in the folder (its record
// in the staging folder) is first completed or undone by the launcher's own recovery, under the
// launcher's update lock, which is held until the call ends; one that cannot be resolved, or
// whose lock is taken, is the error, and nothing is extracted.
Status extractZipBytes(std::span<const std::uint8_t> archive, std::string_view folder, platform::FileSystem& files,
                       const ProgressFn& progressFn);
// The same over an archive already open (the payload, read from the program's files), with
// two guards for a large game: the volume's free space is checked before the first write
// (the message names what is needed, what is free and the drive), and a failed install into a
// folder that held no install (no file list) removes every file and folder it added, leaving
// the player's own files there as they were.
Status extractPayload(zip::Archive& archive, std::string_view folder, platform::FileSystem& files,
                      const ProgressFn& progressFn);

}  // namespace vh::installer
