/*
 * Turns gzip bytes into decoded pieces with zlib's inflate and hands them to the output callback
 * as they appear. The zlib state lives on between feed calls, so the input may be cut at any byte.
 * Two flags record whether decoding has begun and whether a member is still open; finish judges
 * the end of the body by them.
 */
#include "net/gzip_decoder.h"

#include <zlib.h>

#include <string>

namespace vh::net {

struct GzipDecoder::State {
  z_stream stream{};
  bool initialised = false;
  ~State() {
    if (initialised) inflateEnd(&stream);
  }
};

GzipDecoder::GzipDecoder(std::size_t pieceSize, Output output)
    : state_(std::make_unique<State>()), out_(pieceSize), output_(std::move(output)) {}

GzipDecoder::~GzipDecoder() = default;

Result<Next> GzipDecoder::feed(std::span<const std::uint8_t> encoded) {
  if (encoded.empty()) return Next::more;
  z_stream& s = state_->stream;
  if (!state_->initialised) {
    // 16 + MAX_WBITS: a gzip wrapper, not zlib's own.
    if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) return fail("cannot start gzip decoding");
    state_->initialised = true;
  }
  if (!started_) {
    started_ = true;
    inMember_ = true;
  }
  s.next_in = const_cast<Bytef*>(encoded.data());
  s.avail_in = static_cast<uInt>(encoded.size());
  while (true) {
    if (!inMember_) {
      // Another member follows the one that ended.
      if (inflateReset(&s) != Z_OK) return fail("cannot restart gzip decoding");
      inMember_ = true;
    }
    // The whole buffer is offered again on each pass, because its earlier content has already gone
    // to the callback.
    s.next_out = out_.data();
    s.avail_out = static_cast<uInt>(out_.size());
    int ret = inflate(&s, Z_NO_FLUSH);
    std::size_t produced = out_.size() - s.avail_out;
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
      return fail(std::string("corrupt gzip data: ") + (s.msg ? s.msg : "inflate failed"));
    }
    if (produced > 0) {
      auto next = output_(std::span<const std::uint8_t>(out_.data(), produced));
      if (!next || *next == Next::stop) return next;
    }
    if (ret == Z_STREAM_END) {
      // The reset waits until more input arrives, so a body that ends here has no open member and
      // finish accepts it.
      inMember_ = false;
      if (s.avail_in == 0) return Next::more;
      continue;
    }
    // Z_BUF_ERROR: no progress was possible, so all input is taken and nothing is pending.
    if (ret == Z_BUF_ERROR || (s.avail_in == 0 && s.avail_out != 0)) return Next::more;
  }
}

Status GzipDecoder::finish() {
  if (started_ && inMember_) return fail("gzip data ends early");
  return {};
}

}  // namespace vh::net
