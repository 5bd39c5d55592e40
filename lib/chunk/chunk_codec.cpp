/*
 * Turns one chunk at a time into a zstd frame and back. The compressor holds a single zstd context
 * for its whole life, while decoding is a free function that learns the expected size from the
 * caller's output span. Each zstd error code becomes a failed Status carrying zstd's own error
 * name.
 */
#include "chunk/chunk_codec.h"

#include <zstd.h>

#include "core/format.h"

namespace vh::chunk {

struct ChunkCompressor::Context {
  // May be null when memory runs out; compress() reports that, since the constructor returns no
  // Status, and ZSTD_freeCCtx accepts null.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ~Context() { ZSTD_freeCCtx(cctx); }
};

ChunkCompressor::ChunkCompressor() : context_(std::make_unique<Context>()) {}
ChunkCompressor::~ChunkCompressor() = default;

Status ChunkCompressor::compress(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& out) {
  if (!context_->cctx) return fail("cannot compress a chunk: zstd has no memory for its context");
  // Sized for the worst case before compressing, then cut to the bytes written.
  out.resize(ZSTD_compressBound(chunk.size()));
  const std::size_t written =
      ZSTD_compressCCtx(context_->cctx, out.data(), out.size(), chunk.data(), chunk.size(), chunkCompressionLevel);
  if (ZSTD_isError(written)) return fail(std::string("cannot compress a chunk: ") + ZSTD_getErrorName(written));
  out.resize(written);
  return {};
}

std::size_t storedBound(std::size_t size) { return ZSTD_compressBound(size); }

Status decompressChunk(std::span<const std::uint8_t> stored, std::span<std::uint8_t> out) {
  // One frame and nothing after it: a second frame would decode too, and one text has one
  // meaning.
  const std::size_t frame = ZSTD_findFrameCompressedSize(stored.data(), stored.size());
  if (ZSTD_isError(frame)) return fail(std::string("a chunk is not one whole frame: ") + ZSTD_getErrorName(frame));
  if (frame != stored.size()) {
    return fail(strprintf("a chunk's frame ends after %zu of its %zu bytes", frame, stored.size()));
  }
  // A chunk longer than `out` fails inside zstd for lack of room; a shorter one decodes and is
  // caught by the size comparison below.
  const std::size_t written = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(written)) return fail(std::string("a chunk does not decode: ") + ZSTD_getErrorName(written));
  if (written != out.size()) {
    return fail(strprintf("a chunk decodes to %zu bytes, not the %zu its index gives", written, out.size()));
  }
  return {};
}

}  // namespace vh::chunk
