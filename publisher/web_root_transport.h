#pragma once
// A local web root answering the launcher's requests as the update host will once the folder
// is uploaded: the folder is what the host serves at `site` (scheme, host, port and an optional
// path prefix), so a request for site + "/x/y" gets the file x/y below the folder, a request to
// another host (a CDN) the file at its URL's path below the folder, and anything else, or
// anything that is not a file there, gets 404. What the launcher asks for, and how it
// builds those URLs from the manifest's, stays the launcher's own code above this seam.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/transport.h"
#include "platform/file_system.h"

namespace vh::release {

class WebRootTransport : public net::Transport {
 public:
  // The folder is read through `files`, which must outlive the transport.
  WebRootTransport(platform::FileSystem& files, std::string site, std::string root)
      : files_(files), site_(std::move(site)), root_(std::move(root)) {}
  Status perform(const net::TransportRequest& request, net::TransportSink& sink) override;

 private:
  platform::FileSystem& files_;
  std::string site_;
  std::string root_;
};

// The file below `root` that a request for `url` reads when the folder is served at `site`;
// nullopt when the URL is on the site's host but not below its prefix, or its path leaves the
// folder.
std::optional<std::string> webRootFile(std::string_view site, std::string_view root, std::string_view url);

}  // namespace vh::release
