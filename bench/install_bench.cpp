// The silent install's work, natively: the payload mapped read-only into memory (as it sits
// in the installer's image) and put into a new folder by the extraction walker, as the
// installer's extractZipBytes does it, without a progress callback.
//
// Usage: vh-install-bench PAYLOAD.zip FOLDER

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "extract.h"  // the installer's
#include "platform/file_system.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vh-install-bench PAYLOAD.zip FOLDER\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  std::span<const std::uint8_t> payload(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(st.st_size));
  auto& files = vh::platform::realFileSystem();
  if (auto result = vh::installer::extractZipBytes(payload, argv[2], files, nullptr); !result) {
    std::fprintf(stderr, "install failed: %s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}
