/*
 * Writes and reads the binary chunk index: a header, the pack digests, then one fixed-size record
 * per chunk, with integers stored low byte first. Reading first proves that the length matches the
 * counts, then checks each record, and last the rules that span records: the sizes add up to the
 * file size and each pack is used. Writing checks nothing, so it relies on the caller for a
 * consistent index. Digests are only carried here, not compared with any data.
 */
#include "chunk/chunk_index.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "chunk/chunk_codec.h"
#include "chunk/chunker.h"
#include "core/format.h"
#include "core/text.h"

namespace vh::chunk {
namespace {

constexpr std::string_view magic = "VHCHUNK1";
constexpr std::size_t headerSize = 8 + 8 + 4 + 4;
// 52 bytes, after a 24-byte header: an index of 1 pack and 2 chunks takes 24 + 32 + 2 * 52 = 160
// bytes.
constexpr std::size_t chunkRecordSize = 32 + 4 + 4 + 8 + 4;

// Writes at a cursor into a buffer sized beforehand (growing a vector byte by byte trips GCC
// 12's overflow warning at -O3 on mingw).
struct Cursor {
  std::uint8_t* at;
  template <class T>
  void put(T value) {
    // Shifting makes the byte order independent of the host: 0x0102 as 32 bits becomes 02 01 00
    // 00.
    for (std::size_t i = 0; i < sizeof(T); ++i) *at++ = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void putBytes(std::span<const std::uint8_t> bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    at += bytes.size();
  }
};

template <class T>
T get(const std::uint8_t* at) {
  T value = 0;
  // Widened before the shift, because a byte promoted to int could not be shifted by up to 56
  // bits.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(at[i]) << (8 * i);
  return value;
}

crypto::Digest getDigest(const std::uint8_t* at) {
  crypto::Digest digest;
  std::memcpy(digest.data(), at, digest.size());
  return digest;
}

Status checkChunk(const ChunkRef& chunk, std::size_t i, std::size_t packs) {
  if (chunk.size == 0 || chunk.size > maxChunkSize) {
    return fail(strprintf("chunk index: chunk %zu has %u bytes, not 1 to %zu", i, chunk.size, maxChunkSize));
  }
  if (chunk.pack >= packs) return fail(strprintf("chunk index: chunk %zu names pack %u of %zu", i, chunk.pack, packs));
  if (chunk.stored == 0 || chunk.stored > storedBound(chunk.size)) {
    return fail(strprintf("chunk index: chunk %zu is stored in %u bytes, which no frame of %u bytes takes", i,
                          chunk.stored, chunk.size));
  }
  // Compared by subtraction, since offset + stored could itself wrap around and look small.
  if (chunk.offset > UINT64_MAX - chunk.stored) return fail(strprintf("chunk index: chunk %zu ends beyond 2^64", i));
  return {};
}

}  // namespace

std::vector<std::uint8_t> formatChunkIndex(const ChunkIndex& index) {
  // Must equal the sum of all the puts below, because Cursor does not check for the buffer's end.
  std::vector<std::uint8_t> out(headerSize + index.packs.size() * 32 + index.chunks.size() * chunkRecordSize);
  Cursor c{out.data()};
  c.putBytes(asBytes(magic));
  c.put<std::uint64_t>(index.fileSize);
  c.put<std::uint32_t>(static_cast<std::uint32_t>(index.packs.size()));
  c.put<std::uint32_t>(static_cast<std::uint32_t>(index.chunks.size()));
  for (const auto& pack : index.packs) c.putBytes(pack);
  // The order of these fields fixes the offsets 32, 36, 40 and 48 that parseChunkIndex reads.
  for (const auto& chunk : index.chunks) {
    c.putBytes(chunk.sha256);
    c.put<std::uint32_t>(chunk.size);
    c.put<std::uint32_t>(chunk.pack);
    c.put<std::uint64_t>(chunk.offset);
    c.put<std::uint32_t>(chunk.stored);
  }
  return out;
}

Result<ChunkIndex> parseChunkIndex(std::span<const std::uint8_t> bytes) {
  // The length is tested first, so the magic is not read past the end of a short input.
  if (bytes.size() < headerSize || std::string_view(reinterpret_cast<const char*>(bytes.data()), 8) != magic) {
    return fail("chunk index: not an index of this format (it must begin with VHCHUNK1)");
  }
  ChunkIndex index;
  index.fileSize = get<std::uint64_t>(bytes.data() + 8);
  // Held in 64 bits so that the expected length cannot overflow, even with both counts at their
  // 32-bit maximum.
  const std::uint64_t packs = get<std::uint32_t>(bytes.data() + 16);
  const std::uint64_t chunks = get<std::uint32_t>(bytes.data() + 20);
  const std::uint64_t expected = headerSize + packs * 32 + chunks * chunkRecordSize;
  // An exact match keeps the loops below inside `bytes`, and bounds the memory reserved by the
  // input's real length rather than by a claimed count.
  if (bytes.size() != expected) {
    return fail(strprintf("chunk index: %zu bytes, but its %llu packs and %llu chunks take %llu", bytes.size(),
                          static_cast<unsigned long long>(packs), static_cast<unsigned long long>(chunks),
                          static_cast<unsigned long long>(expected)));
  }
  const std::uint8_t* at = bytes.data() + headerSize;
  for (std::uint64_t i = 0; i < packs; ++i, at += 32) index.packs.push_back(getDigest(at));
  std::vector<bool> named(packs, false);
  std::uint64_t total = 0;
  index.chunks.reserve(chunks);
  for (std::size_t i = 0; i < chunks; ++i, at += chunkRecordSize) {
    ChunkRef chunk{getDigest(at), get<std::uint32_t>(at + 32), get<std::uint32_t>(at + 36), get<std::uint64_t>(at + 40),
                   get<std::uint32_t>(at + 48)};
    // Has to come before `named` is indexed, as it proves that chunk.pack is below the pack count.
    VH_TRY(checkChunk(chunk, i, packs));
    named[chunk.pack] = true;
    total += chunk.size;  // at most 2^32 chunks of at most 2^16 bytes: no overflow
    index.chunks.push_back(chunk);
  }
  if (total != index.fileSize) {
    return fail(strprintf("chunk index: the chunks hold %llu bytes, but the file has %llu",
                          static_cast<unsigned long long>(total), static_cast<unsigned long long>(index.fileSize)));
  }
  // With no packs and no chunks there is nothing to find, so a bare header with file size 0 is
  // accepted.
  if (auto unused = std::find(named.begin(), named.end(), false); unused != named.end()) {
    return fail(
        strprintf("chunk index: pack %zu is named by no chunk", static_cast<std::size_t>(unused - named.begin())));
  }
  return index;
}

}  // namespace vh::chunk
