#pragma once
// Fetching the two small update documents (the manifest and its signature).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"

namespace vh::update {

// Documents are read whole into memory; this bounds that memory. A longer body is cut here
// without error (and then fails the signature check).
constexpr std::size_t maxDocumentSize = 268435456;
// The signature is 128 hex digits and perhaps a line ending; a server without the key could
// otherwise make every start inflate a compressed body up to the manifest's cap.
constexpr std::size_t maxSignatureSize = 8192;

// GET `url`: the body of a 200 response, at most `maxSize` bytes. Any other status is
// "unexpected status N for URL" (the URL as passed in); a client or read failure is returned
// unchanged and no bytes are kept.
Result<std::vector<std::uint8_t>> fetchBytes(net::HttpClient& client, std::string_view url, std::size_t maxSize);
// The same past every cache on the way: "Cache-Control: no-cache" (HttpClient::getFresh).
Result<std::vector<std::uint8_t>> fetchFreshBytes(net::HttpClient& client, std::string_view url, std::size_t maxSize);

// `url` with "vh-fresh=N" added to its query ("?" or "&"), before any fragment: a URL no cache
// has seen when `n` is new, which also passes a cache that ignores Cache-Control.
std::string freshUrl(std::string_view url, std::uint64_t n);

}  // namespace vh::update
