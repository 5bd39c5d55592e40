// The launcher's document fetch, natively: the manifest and its signature through one client
// with the launcher's 4-second limit, as the update does before anything else.
//
// Usage: vh-fetch-bench MANIFEST_URL

#include <cstdio>
#include <string>

#include "update/fetch.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vh-fetch-bench MANIFEST_URL\n");
    return 2;
  }
  vh::net::HttpClient client(std::chrono::seconds(4));
  for (const std::string url : {std::string(argv[1]), std::string(argv[1]) + ".sig"}) {
    auto body = vh::update::fetchBytes(client, url, vh::update::maxDocumentSize);
    if (!body) {
      std::fprintf(stderr, "%s\n", body.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
