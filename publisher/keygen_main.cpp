// vh-keygen: the build's development key pair, in vanterholme-release's format.
//
// Usage: vh-keygen keygen -key FILE -pub FILE  (the arguments vanterholme-release takes)

#include <cstdio>
#include <string>

#include "platform/file_system.h"
#include "release.h"

int main(int argc, char** argv) {
  if (argc != 6 || std::string(argv[1]) != "keygen" || std::string(argv[2]) != "-key" ||
      std::string(argv[4]) != "-pub") {
    std::fprintf(stderr, "usage: vh-keygen keygen -key FILE -pub FILE\n");
    return 2;
  }
  if (auto made = vh::release::generateKeyPair(vh::platform::realFileSystem(), argv[3], argv[5]); !made) {
    std::fprintf(stderr, "vh-keygen: %s\n", made.error().message().c_str());
    return 1;
  }
  return 0;
}
