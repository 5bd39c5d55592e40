#pragma once
// Each chunk of a transfer pack is one zstd frame of its own, so that any chunk can be fetched
// by its byte range and decoded alone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.h"

namespace vh::chunk {

// zstd's level for chunks: publishing is done once and fetched by every player, so bytes count
// more than the publisher's time, but the levels above this one cost several times the time
// for a percent or two on chunks this small.
inline constexpr int chunkCompressionLevel = 12;

// One compression context, reused from chunk to chunk (a context costs megabytes to set up).
class ChunkCompressor {
 public:
  ChunkCompressor();
  ~ChunkCompressor();
  ChunkCompressor(const ChunkCompressor&) = delete;
  ChunkCompressor& operator=(const ChunkCompressor&) = delete;

  // `chunk` as one frame into `out` (replacing what it held).
  Status compress(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& out);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The largest frame a chunk of `size` bytes can take.
std::size_t storedBound(std::size_t size);

// Decodes `stored`, which must be exactly one frame, into `out`, which it must fill exactly:
// anything else (a frame cut short, one followed by more bytes, one of another size, damaged
// bytes) is an error and `out` holds nothing of use.
Status decompressChunk(std::span<const std::uint8_t> stored, std::span<std::uint8_t> out);

}  // namespace vh::chunk
