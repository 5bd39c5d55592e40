/*
 * Plays back scripted HTTP answers in place of the network. A client made here owns a transport
 * that looks each URL up in the server's state, logs the request there, and feeds the sink a head
 * and then body pieces, or fails where the script says so. Server and transports share that state,
 * so an answer scripted after a client was made still reaches it.
 */
#include "tests/support/scripted_server.h"

#include <algorithm>
#include <span>

namespace vh::test {
namespace {

// What a static file server sends for a ranged request of `whole`.
ScriptedResponse rangeAnswer(ScriptedResponse whole, const net::ByteRange& range) {
  const bool current = range.ifRange == whole.etag || range.ifRange == whole.lastModified;
  // An empty If-Range sets no condition, so the range is then served whatever the validators are.
  if (!range.ifRange.empty() && !current) return whole;
  const std::size_t size = whole.body.size();
  // Also catches an empty body, even from byte 0, so `size - 1` below cannot wrap. For 10 bytes, a
  // range from 4 gives "bytes 4-9/10" and 6 bytes of body; one from 10 gives 416.
  if (range.from >= size) {
    whole.status = 416;
    whole.contentRange = "bytes */" + std::to_string(size);
    whole.body.clear();
    return whole;
  }
  whole.status = 206;
  whole.contentRange =
      "bytes " + std::to_string(range.from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
  whole.body = whole.body.substr(range.from);
  return whole;
}

class ScriptedTransport : public net::Transport {
 public:
  explicit ScriptedTransport(std::shared_ptr<ScriptedServer::State> state) : state_(std::move(state)) {}

  Status perform(const net::TransportRequest& request, net::TransportSink& sink) override {
    const std::string url = request.url.text();
    state_->requests.push_back(url);
    // Logged before the answer is chosen, so requests that get 404 or fail are counted too.
    state_->sent.push_back({url, request.acceptEncoding, request.range, request.noCache});
    auto found = state_->answers.find(url);
    // A copy, so that cutting it to a range leaves the script whole for the next request.
    ScriptedResponse response = found == state_->answers.end() ? statusOnly(404) : found->second;
    if (response.servesRanges && request.range) response = rangeAnswer(std::move(response), *request.range);
    if (response.failure && !response.breakAfter)
      return fail(net::transportError(*response.failure, request, "scripted"));

    net::TransportHead scripted;
    scripted.status = response.status;
    scripted.httpVersion = 11;
    scripted.location = response.location;
    scripted.contentEncoding = response.contentEncoding;
    scripted.etag = response.etag;
    scripted.lastModified = response.lastModified;
    scripted.contentRange = response.contentRange;
    // Taken before `breakAfter` applies: a body of 6 bytes broken after 2 still declares 6.
    if (response.declaresLength) scripted.contentLength = response.body.size();
    VH_TRY_ASSIGN(head, sink.onHead(scripted));
    if (head == net::Next::stop) return {};
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(response.body.data()), response.body.size());
    // A `breakAfter` beyond the body's end is cut to its size, so the whole body is sent before
    // the failure.
    const std::size_t end = std::min(bytes.size(), response.breakAfter.value_or(bytes.size()));
    // 40000 bytes arrive as pieces of 16384, 16384 and 7232; an empty body never calls onData.
    for (std::size_t at = 0; at < end;) {
      const std::size_t n = std::min<std::size_t>(end - at, 16 * 1024);
      VH_TRY_ASSIGN(next, sink.onData(bytes.subspan(at, n)));
      // A sink that stops early ends the exchange as a success, even when a failure was scripted
      // for later.
      if (next == net::Next::stop) return {};
      at += n;
    }
    if (response.failure) return fail(net::transportError(*response.failure, request, "scripted"));
    return {};
  }

 private:
  std::shared_ptr<ScriptedServer::State> state_;
};

}  // namespace

ScriptedResponse answer(std::string body) {
  ScriptedResponse response;
  response.body = std::move(body);
  return response;
}

ScriptedResponse statusOnly(int status) {
  ScriptedResponse response;
  response.status = status;
  return response;
}

ScriptedResponse failing(net::Failure kind) {
  ScriptedResponse response;
  response.failure = kind;
  return response;
}

ScriptedResponse breaksAfter(std::string body, std::size_t count) {
  ScriptedResponse response = answer(std::move(body));
  response.failure = net::Failure::read;
  response.breakAfter = count;
  return response;
}

ScriptedResponse rangesOf(std::string body, std::string etag) {
  ScriptedResponse response = answer(std::move(body));
  response.etag = std::move(etag);
  response.servesRanges = true;
  return response;
}

// Replaces an earlier script for the same URL; the log of requests stays.
void ScriptedServer::serve(const std::string& url, ScriptedResponse response) {
  state_->answers[url] = std::move(response);
}

net::HttpClient ScriptedServer::client(std::chrono::nanoseconds timeout) const {
  return net::HttpClient(timeout, std::make_unique<ScriptedTransport>(state_));
}

}  // namespace vh::test
