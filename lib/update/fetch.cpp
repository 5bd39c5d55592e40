#include "update/fetch.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/format.h"

namespace vh::update {
namespace {

// Collects the body in blocks, never in a growing vector: growth by doubling reserves up to
// twice the cap and copies on each step, so a compressed body that inflates to the cap needed
// twice the cap and more at its peak. A freed block must go back to the system at once, or
// assembling the result would still hold both: after the first, blocks are of a size that
// allocators always map and unmap on their own (glibc does so from 32 MiB, whatever it has
// learnt from earlier frees; Windows' heap from 1 MiB), and the first is smaller because most
// documents are a few kilobytes.
class DocumentSink : public net::ResponseHandler {
 public:
  static constexpr std::size_t firstBlockSize = std::size_t{1} << 20;
  static constexpr std::size_t blockSize = std::size_t{32} << 20;

  DocumentSink(std::string_view url, std::size_t maxSize) : url_(url), maxSize_(maxSize) {}

  Result<net::Next> onResponse(const net::ResponseHead& head) override {
    if (head.status != 200) return fail(strprintf("unexpected status %d for %s", head.status, url_.c_str()));
    return net::Next::more;
  }

  Result<net::Next> onBody(std::span<const std::uint8_t> piece) override {
    while (!piece.empty() && size_ < maxSize_) {
      if (blocks_.empty() || blocks_.back().used == blocks_.back().size) {
        const std::size_t size = std::min(blocks_.empty() ? firstBlockSize : blockSize, maxSize_ - size_);
        blocks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(size), size, 0});
      }
      Block& block = blocks_.back();
      const std::size_t take = std::min({piece.size(), block.size - block.used, maxSize_ - size_});
      std::copy_n(piece.begin(), take, block.data.get() + block.used);
      block.used += take;
      size_ += take;
      piece = piece.subspan(take);
    }
    return size_ < maxSize_ ? net::Next::more : net::Next::stop;
  }

  // The body in one vector of exactly its size. Each block is freed once copied, and the
  // vector's reserved pages only count once written, so the peak stays near size + one block.
  std::vector<std::uint8_t> take() {
    std::vector<std::uint8_t> body;
    body.reserve(size_);
    for (Block& block : blocks_) {
      body.insert(body.end(), block.data.get(), block.data.get() + block.used);
      block.data.reset();
    }
    blocks_.clear();
    size_ = 0;
    return body;
  }

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size;
    std::size_t used;
  };

  std::string url_;
  std::size_t maxSize_;
  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

}  // namespace

Result<std::vector<std::uint8_t>> fetchBytes(net::HttpClient& client, std::string_view url, std::size_t maxSize) {
  DocumentSink sink(url, maxSize);
  VH_TRY(client.get(url, sink));
  return sink.take();
}

Result<std::vector<std::uint8_t>> fetchFreshBytes(net::HttpClient& client, std::string_view url, std::size_t maxSize) {
  DocumentSink sink(url, maxSize);
  VH_TRY(client.getFresh(url, sink));
  return sink.take();
}

std::string freshUrl(std::string_view url, std::uint64_t n) {
  const std::size_t fragment = std::min(url.find('#'), url.size());
  const std::string_view base = url.substr(0, fragment);
  const char joint = base.find('?') == std::string_view::npos ? '?' : '&';
  return std::string(base) + joint + "vh-fresh=" + std::to_string(n) + std::string(url.substr(fragment));
}

}  // namespace vh::update
