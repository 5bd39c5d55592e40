// Packs the installer payload: one deflated entry per NAME=PATH argument, in the order given,
// at the archive's root, with no folder entries, no data descriptors and no comment.
//
// Usage: vh-mkpayload OUT.zip NAME=PATH...

#include <cstdio>
#include <string>

#include "zip/zip_writer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vh-mkpayload OUT.zip NAME=PATH...\n");
    return 2;
  }
  vh::zip::Writer writer;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "vh-mkpayload: expected NAME=PATH, got %s\n", argv[i]);
      return 2;
    }
    if (auto added = writer.addFileFromDisk(arg.substr(0, eq), arg.substr(eq + 1)); !added) {
      std::fprintf(stderr, "vh-mkpayload: %s\n", added.error().message().c_str());
      return 1;
    }
  }
  if (auto done = writer.finishToFile(argv[1]); !done) {
    std::fprintf(stderr, "vh-mkpayload: %s\n", done.error().message().c_str());
    return 1;
  }
  return 0;
}
