#pragma once
// A file's chunk index: the file's content as a list of chunks (chunker.h), each with its
// SHA-256 and where its compressed frame lies in a transfer pack. An index never changes once
// published (packs are immutable and named by their digest), so it is itself named by its
// digest and an unchanged file keeps the same index from release to release.
//
// Binary, little-endian, fixed widths, nothing else in the file:
//
//   "VHCHUNK1"                      8 bytes: the format, chunker's rule included
//   file size                       u64
//   pack count P, chunk count C     u32, u32
//   P pack digests                  32 bytes each, each pack named at least once below
//   C chunks:
//     SHA-256 of the chunk's bytes  32 bytes
//     size                          u32, 1 to maxChunkSize
//     pack                          u32, below P
//     offset, stored size           u64, u32: the frame's bytes in that pack
//
// The chunk sizes add up to the file size (no chunk for an empty file). Binary because a
// large file has tens of thousands of chunks, whose digests are most of the bytes a player
// fetches beside the changed chunks themselves.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "crypto/crypto.h"

namespace vh::chunk {

// Two million chunks: a 40 GB file. Larger indexes are not read.
inline constexpr std::uint64_t maxChunkIndexSize = std::uint64_t{110} << 20;

struct ChunkRef {
  crypto::Digest sha256{};
  std::uint32_t size = 0;
  std::uint32_t pack = 0;
  std::uint64_t offset = 0;
  std::uint32_t stored = 0;

  bool operator==(const ChunkRef&) const = default;
};

struct ChunkIndex {
  std::uint64_t fileSize = 0;
  std::vector<crypto::Digest> packs;
  std::vector<ChunkRef> chunks;

  bool operator==(const ChunkIndex&) const = default;
};

std::vector<std::uint8_t> formatChunkIndex(const ChunkIndex& index);

// Reads an index strictly; an error names what is wrong ("chunk index: ...").
Result<ChunkIndex> parseChunkIndex(std::span<const std::uint8_t> bytes);

}  // namespace vh::chunk
