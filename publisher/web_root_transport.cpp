#include "web_root_transport.h"

#include <algorithm>

#include <vector>

#include "core/path.h"
#include "core/text.h"
#include "net/url.h"
#include "platform/platform.h"

namespace vh::release {
namespace {

constexpr std::size_t pieceSize = 1 << 16;

// A URL path as a server reads it: percent escapes decoded; nullopt for a broken escape or one
// that makes a NUL or a backslash, which no file name below a web root holds.
std::optional<std::string> decodePath(std::string_view path) {
  auto decoded = net::percentDecode(path);
  if (!decoded || decoded->find_first_of(std::string_view("\0\\", 2)) != std::string::npos) return std::nullopt;
  return decoded;
}

}  // namespace

std::optional<std::string> webRootFile(std::string_view site, std::string_view root, std::string_view url) {
  auto siteUrl = net::parseUrl(site);
  auto asked = net::parseUrl(url);
  if (!siteUrl || !asked) return std::nullopt;
  // An archive on another host (a CDN) is taken from the same path below the root, which is
  // where the publisher's copy of that host's files is.
  const bool sameHost =
      siteUrl->scheme == asked->scheme && siteUrl->host == asked->host && siteUrl->port == asked->port;
  std::string prefix = sameHost ? siteUrl->target.substr(0, siteUrl->target.find('?')) : "";
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  const std::string path = asked->target.substr(0, asked->target.find('?'));
  if (!path.starts_with(prefix + "/")) return std::nullopt;
  auto relative = decodePath(std::string_view(path).substr(prefix.size() + 1));
  if (!relative || relative->empty()) return std::nullopt;
  const std::string folder = cleanPath(root);
  const std::string file = joinPath({folder, *relative});
  if (!isWithinFolder(folder, file) || file == folder) return std::nullopt;
  return file;
}

Status WebRootTransport::perform(const net::TransportRequest& request, net::TransportSink& sink) {
  net::TransportHead head;
  head.httpVersion = 11;
  const auto path = webRootFile(site_, root_, request.url.text());
  auto info = path ? files_.stat(*path) : Result<platform::FileInfo>(fail("not below the web root"));
  if (!info || info->isDirectory) {
    head.status = 404;
    head.contentLength = 0;
    VH_TRY(sink.onHead(head));
    return {};
  }
  auto file = files_.openRead(*path);
  if (!file) return fail(net::transportError(net::Failure::other, request, file.error().message()));
  // A span in the middle (a pack's chunks) is answered as nginx answers it; a range to the end
  // gets the whole file, as before, which the download handles as a server ignoring ranges.
  std::uint64_t from = 0, left = info->size;
  if (request.range && request.range->to) {
    if (request.range->from >= info->size) {
      head.status = 416;
      head.contentLength = 0;
      VH_TRY(sink.onHead(head));
      return {};
    }
    from = request.range->from;
    left = std::min(*request.range->to + 1, info->size) - from;
    head.status = 206;
    head.contentRange =
        "bytes " + std::to_string(from) + "-" + std::to_string(from + left - 1) + "/" + std::to_string(info->size);
  } else {
    head.status = 200;
  }
  head.contentLength = left;
  VH_TRY_ASSIGN(next, sink.onHead(head));
  std::vector<std::uint8_t> buffer(pieceSize);
  while (next == net::Next::more && left > 0) {
    if (net::Clock::now() > request.deadline) {
      return fail(net::transportError(net::Failure::deadline, request, ""));
    }
    const auto piece = std::span(buffer).first(std::min<std::uint64_t>(buffer.size(), left));
    if (auto read = file->readAt(from, piece); !read) {
      return fail(net::transportError(net::Failure::read, request, read.error().message()));
    }
    from += piece.size();
    left -= piece.size();
    VH_TRY_ASSIGN(after, sink.onData(piece));
    next = after;
  }
  return {};
}

}  // namespace vh::release
