/*
 * Tables of URLs fix how the base is cut from the manifest URL and how an archive path is then
 * joined to that base; no network is involved.
 */
#include "update.h"

#include <gtest/gtest.h>

#include "download.h"

namespace vh::launcher {
namespace {

// The "/api/" search covers the query too, so "?from=/api/x" is cut inside the query. The suffix
// needs its slash: "manifest.json" alone stays whole.
TEST(UpdateUrls, DerivesTheBaseFromTheManifestUrl) {
  struct Case {
    const char* manifest;
    const char* base;
  };
  const Case cases[] = {
      {"https://h.example/api/v1/updates/manifest.json", "https://h.example"},
      {"https://h.example/files/manifest.json", "https://h.example/files"},
      {"https://h.example/feed.json", "https://h.example/feed.json"},
      {"https://h.example/manifest.json?from=/api/x", "https://h.example/manifest.json?from="},
      {"/api/manifest.json", "/api"},  // "/api/" at the very start does not count
      {"/manifest.json", ""},
      {"manifest.json", "manifest.json"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(deriveBaseUrl(c.manifest), c.base) << c.manifest;
}

// Only a path starting with "/" is joined; even a bare "game.zip" passes through unchanged. The
// join drops one trailing slash of the base, not all of them.
TEST(UpdateUrls, ResolvesTheArchiveAgainstTheBase) {
  struct Case {
    const char* base;
    const char* asset;
    const char* url;
  };
  const Case cases[] = {
      {"https://h.example", "/downloads/game-1.4.zip", "https://h.example/downloads/game-1.4.zip"},
      {"https://h.example/files/", "/game.zip", "https://h.example/files/game.zip"},
      {"https://h.example/files//", "/game.zip", "https://h.example/files//game.zip"},
      {"https://h.example", "game.zip", "game.zip"},
      {"https://h.example", "https://cdn.example/x.zip", "https://cdn.example/x.zip"},
      {"", "/x.zip", "/x.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveDownloadUrl(c.base, c.asset), c.url) << c.base << " + " << c.asset;
}

}  // namespace
}  // namespace vh::launcher
