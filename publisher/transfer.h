#pragma once
// The release described for transfer (chunk/transfer_description.h), written beside the ZIP
// archive into the web root's transfer folder: new chunks packed, an index per file, the full
// description and, when the previous release has one, the changes since it.
//
// A web root holds each chunk once: the indexes already in the folder say where every chunk
// published before lies, and a chunk found there is named where it is, never written again.
// Packs and indexes are named by their digest and never change, so nothing published is
// replaced and every release's description stays whole as long as its packs stay: `publish`
// prunes nothing (a chunk of a release far back may be what a player that far back needs).

#include <cstdint>
#include <optional>
#include <string>

#include "chunk/transfer_description.h"
#include "core/error.h"
#include "install/file_list.h"
#include "platform/file_system.h"

namespace vh::release {

// The web root's folder for transfer files, relative to the root.
inline constexpr std::string_view transferFolder = "transfer";

struct PublishedDocument {
  std::string webPath;  // below the web root, "/"-separated
  std::string sha256;
  std::uint64_t size = 0;
};

struct PreviousTransfer {
  std::string version;
  chunk::TransferDescription description;  // the previous release's full one
};

// What a player on the previous release fetches to reach this one: the changes description,
// the indexes of the files that differ, and the frames of the chunks no file of the previous
// release holds; as bytes and as the ranges the launcher merges them into.
struct TransferCost {
  std::uint64_t documentBytes = 0;  // the changes description and the indexes
  std::uint64_t chunkBytes = 0;     // frames fetched from packs
  std::uint64_t ranges = 0;         // single-range requests over merged spans
};

struct TransferOutcome {
  PublishedDocument full;
  std::optional<PublishedDocument> changes;  // with a previous release's description
  std::optional<TransferCost> fromPrevious;
  std::uint64_t packBytesWritten = 0;  // chunks new to this web root
  std::uint64_t chunks = 0, newChunks = 0;
};

// Describes the files of `list` read from `sourceDir` against `transferDir` (the web root's
// transfer folder, as published), writing what that folder lacks into `stagingDir` (made when
// missing) and nothing into `transferDir`: a refused or failed publish removes `stagingDir` and
// leaves the web root as it was. Memory: a chunk record (about 100 bytes) for every chunk of the
// web root's indexes and of this release, plus one chunk's frame.
Result<TransferOutcome> writeTransfer(platform::FileSystem& files, std::string_view transferDir,
                                      std::string_view stagingDir, std::string_view sourceDir,
                                      const install::FileList& list, const std::optional<PreviousTransfer>& previous);

// Moves what writeTransfer staged into `transferDir` (packs, then indexes, then descriptions,
// so nothing published names what is not there yet) and removes `stagingDir`.
Status commitTransfer(platform::FileSystem& files, std::string_view stagingDir, std::string_view transferDir);

// Reads a description published in `transferDir` (as the launcher would: whole and checked
// against the digest the manifest gives for it).
Result<chunk::TransferDescription> readPublishedDescription(platform::FileSystem& files, std::string_view transferDir,
                                                            std::string_view sha256);

}  // namespace vh::release
