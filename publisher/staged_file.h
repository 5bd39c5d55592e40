#pragma once
// The publisher's files (archive, manifest, signature) are written whole under the final name
// plus ".publishing", then renamed into place (platform::StagedFile): a reader of the final name
// (a web server, a launcher) sees the old file or the new one, never a part of either.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "platform/small_files.h"

namespace vh::release {

// The temporary file created empty, for the caller to write through file() (an archive
// written as it is made).
Result<platform::StagedFile> stageFile(platform::FileSystem& files, std::string_view finalPath);
// The temporary file holding `bytes`. Nothing stays when it fails.
Result<platform::StagedFile> stageBytes(platform::FileSystem& files, std::string_view finalPath,
                                        std::span<const std::uint8_t> bytes);

}  // namespace vh::release
