#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/format.h"
#include "zip/crc32.h"
#include "zip/zip_source.h"

namespace vh::zip {
namespace {

using Source = Archive::Source;
using ull = unsigned long long;

class EntryReaderImpl final : public EntryReader {
 public:
  EntryReaderImpl(Source& source, const Entry& entry, std::uint64_t dataStart)
      : source_(source),
        name_(entry.name),
        deflated_(entry.method == 8),
        expectedCrc_(entry.crc32),
        declared_(entry.uncompressedSize),
        inPos_(dataStart),
        inLeft_(entry.compressedSize) {}

  ~EntryReaderImpl() override {
    // Only a stream whose inflateInit2 succeeded may be ended; stored entries never start one.
    if (inflating_) inflateEnd(&stream_);
  }
  // A copy would share zlib's internal state, and both destructors would free it.
  EntryReaderImpl(const EntryReaderImpl&) = delete;
  EntryReaderImpl& operator=(const EntryReaderImpl&) = delete;

  Status start() {
    if (!deflated_) return {};
    // Negative window bits select raw deflate without zlib's header and trailer, which is how ZIP
    // stores it; 15 allows the full 32 KiB window.
    if (inflateInit2(&stream_, -15) != Z_OK) return fail("zip: cannot start inflating: " + name_);
    inflating_ = true;
    if (source_.memory().empty()) buffer_.resize(64 * 1024);
    return {};
  }

  // libdeflate decodes the entry in one call; anything it does not accept as exactly the
  // declared bytes with no input left over goes through zlib's stream instead, which either
  // finds it sound after all or fails with the texts read() gives. So the fast path only ever
  // changes the speed, never a verdict or its wording.
  Result<std::span<const std::uint8_t>> readWhole(DecodeScratch& scratch) override {
    const std::size_t size = static_cast<std::size_t>(declared_);
    std::span<std::uint8_t> out = scratch.decoded(size);
    if (deflated_ && produced_ == 0 && !failed_ && scratch.decompressor()) {
      std::span<const std::uint8_t> in;
      if (auto mem = source_.memory(); !mem.empty()) {
        in = mem.subspan(static_cast<std::size_t>(inPos_), static_cast<std::size_t>(inLeft_));
      } else {
        std::span<std::uint8_t> buffer = scratch.compressed(static_cast<std::size_t>(inLeft_));
        if (auto got = source_.readAt(inPos_, buffer); !got) {
          failed_ = got.error();
          return fail(got.error());
        }
        in = buffer;
      }
      std::size_t usedIn = 0, madeOut = 0;
      auto* decompressor = static_cast<libdeflate_decompressor*>(scratch.decompressor());
      if (libdeflate_deflate_decompress_ex(decompressor, in.data(), in.size(), out.data(), out.size(), &usedIn,
                                           &madeOut) == LIBDEFLATE_SUCCESS &&
          usedIn == in.size() && madeOut == size) {
        crc_ = crc32Update(0, out);
        produced_ = declared_;
        inPos_ += inLeft_;
        inLeft_ = 0;
        if (auto status = finish(); !status) {
          failed_ = status.error();
          return fail(status.error());
        }
        return std::span<const std::uint8_t>(out);
      }
    }
    std::size_t filled = 0;
    std::uint8_t probe = 0;
    for (;;) {
      // Once the declared bytes are in, one more read tells a clean end from more data.
      VH_TRY_ASSIGN(got, read(filled < size ? out.subspan(filled) : std::span(&probe, 1)));
      if (got == 0) break;
      filled += got;
    }
    return std::span<const std::uint8_t>(out);
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (failed_) return fail(*failed_);
    // An empty `out` also gives 0, so a caller must offer room for 0 to mean the end.
    if (ended_ || out.empty()) return 0;
    auto got = deflated_ ? readDeflated(out) : readStored(out);
    // The error replaces the byte count, even if part of `out` has been written by then.
    if (!got) failed_ = got.error();
    return got;
  }

 private:
  Result<std::size_t> readStored(std::span<std::uint8_t> out) {
    // With 100 bytes declared and room for 64, the calls give 64 and then 36; the second also runs
    // finish(). An entry of zero bytes reaches finish() on its first read.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), declared_ - produced_));
    VH_TRY(source_.readAt(inPos_, out.first(n)));
    inPos_ += n;
    inLeft_ -= n;
    crc_ = crc32Update(crc_, out.first(n));
    produced_ += n;
    if (produced_ == declared_) {
      VH_TRY(finish());
    }
    return n;
  }

  // Inflates into `out` until it is full or the stream ends. Output is capped at the declared
  // size; once that much has come, a one-byte probe tells a clean end from a stream that
  // would go on (the "small declared size" bomb), so the latter fails without inflating more.
  Result<std::size_t> readDeflated(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    // When `out` fills up just as the declared size is reached, the stream's end may not have been
    // seen yet. The final checks then run in the next call, so callers must read until they get 0.
    while (filled < out.size()) {
      // Refilling replaces next_in, so it has to wait until zlib has used all earlier input.
      if (stream_.avail_in == 0 && inLeft_ > 0) {
        VH_TRY(refill());
      }
      const std::uint64_t remaining = declared_ - produced_;
      std::uint8_t probe = 0;
      if (remaining == 0) {
        stream_.next_out = &probe;
        stream_.avail_out = 1;
      } else {
        stream_.next_out = out.data() + filled;
        // The cap of 1 GiB keeps the value within zlib's 32-bit counter.
        stream_.avail_out = static_cast<uInt>(std::min<std::uint64_t>({out.size() - filled, remaining, 1u << 30}));
      }
      const uInt availOut = stream_.avail_out;
      const uInt availIn = stream_.avail_in;
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t n = availOut - stream_.avail_out;
      if (remaining == 0 && n > 0) {
        return fail(strprintf("zip: wrong uncompressed size (more data than the declared %llu bytes): %s",
                              static_cast<ull>(declared_), name_.c_str()));
      }
      if (n > 0) {
        crc_ = crc32Update(crc_, out.subspan(filled, n));
        filled += n;
        produced_ += n;
      }
      if (rc == Z_STREAM_END) {
        // Unused input can sit in two places: handed to zlib already, or not fed yet.
        if (stream_.avail_in > 0 || inLeft_ > 0) {
          return fail("zip: data after the end of the compressed stream: " + name_);
        }
        VH_TRY(finish());
        break;
      }
      if (rc == Z_BUF_ERROR || (rc == Z_OK && n == 0 && availIn == stream_.avail_in)) {
        // No progress: the input ran dry (refilled above unless it is all used up).
        if (stream_.avail_in == 0 && inLeft_ == 0) return fail("zip: compressed data ends early: " + name_);
        // Z_BUF_ERROR is not fatal in zlib; going round again refills the input.
        if (stream_.avail_in == 0) continue;
        return fail("zip: corrupt compressed data (no progress): " + name_);
      }
      if (rc != Z_OK) {
        return fail(strprintf("zip: corrupt compressed data (%s): %s", stream_.msg ? stream_.msg : "inflate failed",
                              name_.c_str()));
      }
    }
    return filled;
  }

  Status refill() {
    if (auto mem = source_.memory(); !mem.empty()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(inLeft_, 1u << 30));
      stream_.next_in = const_cast<Bytef*>(mem.data() + inPos_);  // zlib's API is not const
      stream_.avail_in = static_cast<uInt>(n);
      inPos_ += n;
      inLeft_ -= n;
      return {};
    }
    // The old buffer contents may be overwritten because zlib has consumed them. The position
    // moves only after the read succeeded.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(inLeft_, buffer_.size()));
    VH_TRY(source_.readAt(inPos_, std::span(buffer_).first(n)));
    stream_.next_in = buffer_.data();
    stream_.avail_in = static_cast<uInt>(n);
    inPos_ += n;
    inLeft_ -= n;
    return {};
  }

  Status finish() {
    // Catches a deflate stream that ends short; the stored path calls this only once the sizes
    // match.
    if (produced_ != declared_) {
      return fail(strprintf("zip: wrong uncompressed size (%llu bytes instead of the declared %llu): %s",
                            static_cast<ull>(produced_), static_cast<ull>(declared_), name_.c_str()));
    }
    if (crc_ != expectedCrc_) return fail("zip: checksum error: " + name_);
    ended_ = true;
    return {};
  }

  Source& source_;
  std::string name_;
  bool deflated_;
  std::uint32_t expectedCrc_;
  std::uint64_t declared_;
  std::uint64_t inPos_;   // next compressed byte to feed
  std::uint64_t inLeft_;  // compressed bytes not fed yet
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
  std::optional<Error> failed_;  // a failed reader keeps failing the same way
  z_stream stream_{};
  bool inflating_ = false;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

DecodeScratch::DecodeScratch() : decompressor_(libdeflate_alloc_decompressor()) {}
DecodeScratch::~DecodeScratch() { libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(decompressor_)); }

bool fitsWhole(const Entry& entry) {
  return entry.uncompressedSize <= wholeEntryLimit && entry.compressedSize <= wholeEntryLimit;
}

Result<std::unique_ptr<EntryReader>> openEntryData(Source& source, const Entry& entry, std::uint64_t dataStart) {
  auto reader = std::make_unique<EntryReaderImpl>(source, entry, dataStart);
  // If this fails, the reader is destroyed here and its destructor skips inflateEnd.
  VH_TRY(reader->start());
  return std::unique_ptr<EntryReader>(std::move(reader));
}

}  // namespace vh::zip
