#pragma once
// Content-defined chunk boundaries: where a file is cut into the pieces a release is moved as.
//
// A boundary falls after a byte whose rolling hash over the last 64 bytes has its top
// `boundaryBits` bits clear, once the chunk holds at least `minChunkSize` bytes; a chunk that
// finds none is cut at `maxChunkSize`. The decision at a byte depends only on that byte's
// 64-byte window and on how far the chunk has come, so an insertion or a removal moves the
// boundaries of the chunk it falls in and, at most, the next one: later boundaries come back in
// the same places, and the chunks after them are the same chunks, found by digest.
//
// Sizes: at least 4 KiB, on average about 4 + 16 = 20 KiB, at most 64 KiB. 16 KiB was measured
// to cost 1.32x the novel bytes of an in-place edit against 1.9x at 64 KiB; the minimum keeps a
// run of low-entropy bytes from producing a flood of tiny chunks. Changing any of these, or the
// hash's table, changes every chunk: it is the format, named by its version in the indexes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vh::chunk {

inline constexpr std::size_t minChunkSize = std::size_t{4} << 10;
inline constexpr std::size_t maxChunkSize = std::size_t{64} << 10;
inline constexpr unsigned boundaryBits = 14;

// The length of the chunk that begins at `data[0]`: the first boundary within `data`, or
// `data.size()` when there is none and `data` is shorter than maxChunkSize (so the caller either
// feeds more bytes or, at the end of the file, takes what is left as the last chunk). Never 0
// for non-empty data, never above maxChunkSize.
std::size_t chunkLength(std::span<const std::uint8_t> data);

}  // namespace vh::chunk
