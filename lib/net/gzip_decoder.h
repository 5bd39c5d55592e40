#pragma once
// Streaming gzip decoding of a response body (Content-Encoding: gzip), so callers see the
// decoded bytes as they arrive and never the whole body at once. Several gzip members in a
// row decode as one stream, as gzip(1) does.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"

namespace vh::net {

class GzipDecoder {
 public:
  using Output = std::function<Result<Next>(std::span<const std::uint8_t>)>;

  // `output` receives the decoded bytes in pieces of at most `pieceSize`, never empty ones;
  // Next::stop or an error from it ends the decoding and is returned unchanged.
  GzipDecoder(std::size_t pieceSize, Output output);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes the next piece of the encoded body. Corrupt data is an error ("corrupt gzip data: ...").
  Result<Next> feed(std::span<const std::uint8_t> encoded);
  // The body has ended: an error when a member stopped half way ("gzip data ends early").
  // A body with no bytes at all is accepted as empty.
  Status finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::vector<std::uint8_t> out_;
  Output output_;
  bool started_ = false;   // some encoded bytes have been seen
  bool inMember_ = false;  // a member has begun and not ended
};

}  // namespace vh::net
