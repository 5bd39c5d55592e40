#pragma once
// The free-space checks of an update: before the download (what remains of it) and before the
// new files are written (their total size), so that an update that cannot fit fails at once
// with the figures instead of filling the disk part-way.

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"

namespace vh::update {

// Fails "not enough disk space for WHAT: N MB needed, M MB free in FOLDER" when fewer than
// `needed` bytes are free on the volume of `folder` (an existing folder). A volume whose free
// space the system does not tell is not refused for it: a write that fails still cleans up.
Status requireFreeSpace(std::string_view folder, std::uint64_t needed, std::string_view what,
                        platform::FileSystem& files);

}  // namespace vh::update
