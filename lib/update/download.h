#pragma once
// Downloading the update archive into the staging folder while computing its digest, and
// going on with what an earlier start kept of it.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/http_client.h"
#include "platform/file_system.h"
#include "update/update_observer.h"
#include "update/update_progress.h"

namespace vh::update {

// The archive's URL: an asset URL beginning with "/" is appended to `baseUrl` (one trailing
// "/" of the base dropped); anything else is used unchanged.
std::string resolveDownloadUrl(std::string_view baseUrl, std::string_view assetUrl);

// GET `url` into `stagedPath` in one streaming pass, from the first byte and keeping no record
// to go on from, for a check of a release whose updates all stopped before the archive: the
// archive is then still looked at, as the launcher would receive it. A status other than 200 is
// "download failed HTTP N" and no file is made; a broken transfer leaves the partial file; a
// body longer than a positive `sizeBytes` ends the download at its first byte past the bound,
// removes the file and gives the error the launcher's download gives. The whole archive is told
// to `observer` with the launcher's comparison of its digest with `sha256`; the file stays
// whatever that says.
Status downloadArchive(net::HttpClient& client, std::string_view url, std::int64_t sizeBytes, std::string_view sha256,
                       std::string_view stagedPath, platform::FileSystem& files, UpdateObserver& observer);

// What the manifest says of the archive to download.
struct ArchiveOffer {
  std::string baseUrl, assetUrl;  // resolved with resolveDownloadUrl
  std::string sha256;             // the manifest's text (white space and letter case aside)
  std::int64_t sizeBytes = 0;     // positive
};

// True when the staging folder of `stagedPath` keeps a download of exactly this archive (its
// record names the same digest and size): such a folder is not cleared.
bool keepsDownloadOf(std::string_view stagedPath, const ArchiveOffer& offer, platform::FileSystem& files);

// Brings `stagedPath` to the whole archive that `offer` names, checked by its digest.
//
// What an earlier start kept there counts when its record (download_record.h) names the same
// digest and size and the file is no longer than that: a complete file whose digest matches is
// used without any request; a shorter one is hashed again from the disk and only the rest is
// asked for (Range, If-Range with the server's validator, the identity encoding). Anything
// else kept is removed and the archive is fetched from its first byte. With `mayResume` false
// (no lock on the install), nothing kept is used, so no two processes append to one file.
//
// Before the request, the free space is compared with what remains to download. A 200 answer
// starts the file again; a 206 must be for exactly the rest, unencoded, of the same version, or
// the kept bytes are removed and the next start downloads the archive whole. A broken transfer
// (the deadline included) keeps what arrived and says "N of M MB kept; the next start continues";
// a write that fails, a body past size_bytes or a digest that does not match removes the file
// and its record. `observer` hears of the archive once it is whole, before its digest decides.
Status downloadAndVerifyZip(net::HttpClient& client, const ArchiveOffer& offer, std::string_view stagedPath,
                            bool mayResume, platform::FileSystem& files, UpdateProgress* progress,
                            UpdateObserver& observer);

}  // namespace vh::update
