#pragma once
// An update built from the release's chunks (chunk/transfer_description.h) instead of its
// archive: what the installed files already hold is taken from them, the rest is fetched by
// single-range requests over merged spans of the packs (chunk/range_plan.h).
//
// The files it builds go into a stored update archive of their own in the staging folder,
// beside the new file list, and that archive goes through the same planned extraction and
// transaction as a downloaded one (extract_safe.h): the same checks, the same record, the same
// recovery. Every chunk is checked by its SHA-256 (one taken from an installed file too: the
// file may have changed since it was read), every built file by the SHA-256 of the signed
// list, before it counts.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"
#include "platform/file_system.h"
#include "update/manifest.h"
#include "update/update_transaction.h"

namespace vh::update {

// True when the manifest describes the release for transfer in a way this launcher reads.
bool offersChunks(const UpdateManifest& manifest);

struct ChunkRequest {
  std::string baseUrl;     // what asset URLs beginning with "/" are resolved against
  std::string installDir;  // the install
  std::string stage;       // the staging folder (made by the caller)
  bool repair = false;     // every installed file checked by digest, not only by size
};

struct ChunkBuilt {
  std::string archive;               // the stored update archive in the staging folder
  std::vector<std::string> rebuilt;  // the files it holds (the new list aside), as the list names them
  std::vector<std::string> found;    // for -repair: each file found wrong and how ("data/a.pak: missing")
  std::uint64_t fetchedBytes = 0;    // response bytes of documents, indexes and packs
  std::uint64_t reusedBytes = 0;     // taken from installed files
  std::uint64_t requests = 0;
};

// Builds the update archive that brings the install at `request.installDir` to `manifest`'s
// release. `documents` fetches the descriptions and indexes, `packs` the spans of the packs.
// An error leaves the staging folder's own files of this build removed and the install as it
// was.
Result<ChunkBuilt> buildFromChunks(net::HttpClient& documents, net::HttpClient& packs, const UpdateManifest& manifest,
                                   const ChunkRequest& request, platform::FileSystem& files);

}  // namespace vh::update
