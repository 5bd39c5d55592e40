#include "chunk/chunk_stream.h"

#include <cstring>
#include <vector>

#include "chunk/chunker.h"

namespace vh::chunk {

Status forEachChunk(platform::File& file, const std::function<Status(std::span<const std::uint8_t>)>& each) {
  // Refilled whenever less than a whole largest chunk is left, so the chunker always sees
  // either maxChunkSize bytes or the file's end.
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::size_t begin = 0, end = 0;
  bool atEnd = false;
  for (;;) {
    if (!atEnd && end - begin < maxChunkSize) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      while (!atEnd && end < buffer.size()) {
        VH_TRY_ASSIGN(got, file.read(std::span(buffer).subspan(end)));
        if (got == 0) atEnd = true;
        end += got;
      }
    }
    if (begin == end) return {};
    const std::size_t length = chunkLength(std::span(buffer).subspan(begin, end - begin));
    VH_TRY(each(std::span<const std::uint8_t>(buffer).subspan(begin, length)));
    begin += length;
  }
}

}  // namespace vh::chunk
