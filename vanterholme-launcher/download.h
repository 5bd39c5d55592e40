#pragma once
// Downloading the update archive into the staging folder while computing its digest.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/http_client.h"
#include "platform/file_system.h"
#include "update_progress.h"

namespace vh::launcher {

// The archive's URL: an asset URL beginning with "/" is appended to `baseUrl` (one trailing
// "/" of the base dropped); anything else is used unchanged.
std::string resolveDownloadUrl(std::string_view baseUrl, std::string_view assetUrl);

// GET the archive into `stagedPath` in one streaming pass (each piece to the file, then to
// SHA-256). A status other than 200 is "download failed HTTP N" and no file is made; a broken
// transfer leaves the partial file; a digest that differs from a non-empty `expectedSha256`
// (white space trimmed, any letter case) removes the file and gives
// "sha256 mismatch: expected TEXT, got HEX". An empty `expectedSha256` compares nothing.
// A positive `sizeBytes` (the manifest's size_bytes) bounds the body: the first byte past it
// ends the download, removes the file and gives "download larger than the manifest's
// size_bytes (N bytes)". A shorter body is left to the digest. `progress`, when given, hears
// of every piece once it is on disk.
Status downloadAndVerifyZip(net::HttpClient& client, std::string_view baseUrl, std::string_view assetUrl,
                            std::string_view expectedSha256, std::int64_t sizeBytes, std::string_view stagedPath,
                            platform::FileSystem& files = platform::realFileSystem(),
                            UpdateProgress* progress = nullptr);

}  // namespace vh::launcher
