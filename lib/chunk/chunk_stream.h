#pragma once
// A file's content cut into its chunks as it is read, in bounded memory.

#include <cstdint>
#include <functional>
#include <span>

#include "core/error.h"
#include "platform/platform.h"

namespace vh::chunk {

// Reads `file` from its current position to its end and hands each chunk (chunker.h), in order,
// to `each`, whose failure stops the walk and is returned. The span is valid during the call
// only. Holds about 1 MiB whatever the file's size.
Status forEachChunk(platform::File& file, const std::function<Status(std::span<const std::uint8_t>)>& each);

}  // namespace vh::chunk
