// The update's extraction, natively: an update archive on disk applied over a folder with
// extractZipSafe, as the launcher does after the download (no running launcher to replace).
//
// Usage: vh-update-bench [-no-flush] ARCHIVE.zip FOLDER
//
// -no-flush writes through a file system whose flush does nothing, so that the cost of making
// every new file durable before the commit can be told apart from the rest.

#include <cstdio>
#include <string_view>

#include "platform/file_system.h"
#include "update/extract_safe.h"

namespace {

class NoFlush : public vh::platform::FileSystem {
 public:
  vh::Status flush(vh::platform::File&, std::string_view) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  const bool noFlush = argc == 4 && std::string_view(argv[1]) == "-no-flush";
  if (argc != 3 && !noFlush) {
    std::fprintf(stderr, "usage: vh-update-bench [-no-flush] ARCHIVE.zip FOLDER\n");
    return 2;
  }
  NoFlush withoutFlush;
  vh::platform::FileSystem& files = noFlush ? withoutFlush : vh::platform::realFileSystem();
  auto result = vh::update::extractZipSafe(argv[argc - 2], argv[argc - 1], "", files);
  if (!result) {
    std::fprintf(stderr, "update failed: %s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}
