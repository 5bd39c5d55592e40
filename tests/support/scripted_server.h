#pragma once
// A scripted HTTP server behind the real HttpClient: each URL answers with what the test
// wrote down, so every rule above the wire (status checks, redirects, gzip, size limits) runs
// for real while the test decides exactly what the network does.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/transport.h"

namespace vh::test {

struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::string location;         // a Location header when not empty
  std::string contentEncoding;  // a Content-Encoding header when not empty
  bool declaresLength = true;   // a Content-Length header with the whole body's length
  // The exchange fails with this kind of transport failure: before the head when
  // `breakAfter` is not set, else after that many body bytes.
  std::optional<net::Failure> failure;
  std::optional<std::size_t> breakAfter;
  // Headers of the answer, sent when not empty.
  std::string etag, lastModified, contentRange;
  // Answers a ranged request as a file server does: the rest of `body` from the range's first
  // byte with status 206 and its Content-Range, unless If-Range names neither `etag` nor
  // `lastModified`, which gets the whole body with 200; a range at or past the end
  // gets 416. `breakAfter` then counts the bytes of what is sent.
  bool servesRanges = false;
};

// What a request asked for beyond its URL.
struct SentRequest {
  std::string url;
  std::string acceptEncoding;
  std::optional<net::ByteRange> range;
  bool noCache = false;
};

// The usual answers.
ScriptedResponse answer(std::string body);                          // 200 with this body
ScriptedResponse statusOnly(int status);                            // that status, empty body
ScriptedResponse failing(net::Failure kind);                        // no response at all
ScriptedResponse breaksAfter(std::string body, std::size_t count);  // 200, cut off after `count` bytes
ScriptedResponse rangesOf(std::string body, std::string etag);      // a file server's answers

class ScriptedServer {
 public:
  // What `url` (as the client sends it) answers; a URL without a script answers 404.
  void serve(const std::string& url, ScriptedResponse response);
  // Every URL requested so far, in order.
  const std::vector<std::string>& requests() const { return state_->requests; }
  // The same with their headers.
  const std::vector<SentRequest>& sent() const { return state_->sent; }
  // A client over this server, with the given limit per request.
  net::HttpClient client(std::chrono::nanoseconds timeout) const;

  struct State {
    std::map<std::string, ScriptedResponse> answers;
    std::vector<std::string> requests;
    std::vector<SentRequest> sent;
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vh::test
