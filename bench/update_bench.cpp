// The update's extraction, natively: an update archive on disk applied over a folder with
// extractZipSafe, as the launcher does after the download (no running launcher to replace).
//
// Usage: vh-update-bench ARCHIVE.zip FOLDER

#include <cstdio>

#include "extract_safe.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vh-update-bench ARCHIVE.zip FOLDER\n");
    return 2;
  }
  auto result = vh::launcher::extractZipSafe(argv[1], argv[2], "");
  if (!result) {
    std::fprintf(stderr, "update failed: %s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}
