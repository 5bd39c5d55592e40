#pragma once
// For the HTTP client's tests: one GET whose whole body is collected in memory, of any
// status, so that a table of cases can compare status, head and body in one line.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"

namespace vh::test {

struct Response {
  net::ResponseHead head;
  std::vector<std::uint8_t> body;
  bool truncated = false;  // the body was longer than the limit and was cut there
};

// The body is kept up to `maxBody` bytes; a longer body is cut there without error
// (`truncated` tells) and the rest is not read.
Result<Response> fetch(net::HttpClient& client, std::string_view url,
                       std::size_t maxBody = std::numeric_limits<std::size_t>::max());
// The same for a part of the resource.
Result<Response> fetchRange(net::HttpClient& client, std::string_view url, const net::ByteRange& range);

}  // namespace vh::test
