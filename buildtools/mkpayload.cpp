// Packs the installer payload: one deflated entry per NAME=PATH argument, in the order given,
// at the archive's root, with no folder entries, no data descriptors and no comment. The
// names are checked first, as the publisher checks an update's: a name the installer would
// refuse, or that Windows would misread, stops the build before the archive is written.
//
// Usage: vh-mkpayload OUT.zip NAME=PATH...

#include <cstdio>
#include <string>
#include <vector>

#include "core/release_names.h"
#include "zip/zip_writer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vh-mkpayload OUT.zip NAME=PATH...\n");
    return 2;
  }
  std::vector<vh::ReleaseName> names;
  std::vector<std::string> paths;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "vh-mkpayload: expected NAME=PATH, got %s\n", argv[i]);
      return 2;
    }
    names.push_back({arg.substr(0, eq), false});
    paths.push_back(arg.substr(eq + 1));
  }
  const auto findings = vh::checkReleaseNames(names);
  for (const auto& finding : findings) {
    if (finding.severity == vh::NameFinding::Severity::warn) {
      std::fprintf(stderr, "vh-mkpayload: warning: %s: %s\n", finding.name.c_str(), finding.reason.c_str());
    }
  }
  if (auto refusal = vh::describeRefusals("refusing to pack the payload", findings); !refusal.empty()) {
    std::fprintf(stderr, "vh-mkpayload: %s\n", refusal.c_str());
    return 1;
  }
  vh::zip::Writer writer;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto added = writer.addFileFromDisk(names[i].name, paths[i]); !added) {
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
