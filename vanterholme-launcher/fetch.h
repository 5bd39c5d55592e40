#pragma once
// Fetching the two small update documents (the manifest and its signature).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"

namespace vh::launcher {

// Documents are read whole into memory; this bounds that memory. A longer body is cut here
// without error (and then fails the signature check).
constexpr std::size_t maxDocumentSize = 268435456;

// GET `url`: the body of a 200 response, at most maxDocumentSize bytes. Any other status is
// "unexpected status N for URL" (the URL as passed in); a client or read failure is returned
// unchanged and no bytes are kept.
Result<std::vector<std::uint8_t>> fetchBytes(net::HttpClient& client, std::string_view url);

}  // namespace vh::launcher
