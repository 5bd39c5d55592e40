// Packs the installer payload: one deflated entry per NAME=PATH argument, in the order given,
// at the archive's root, with no folder entries, no data descriptors and no comment, and the
// file list of the install it makes (every file but version.txt, with its size and SHA-256)
// just before version.txt, or last when there is none. The installer reports its progress by
// entry, so the files it names first keep their place and version.txt stays the last word.
// The installed version is a base like any other release: the launcher's first update plans
// from this list. The names are checked first, as the publisher checks an update's: a name the
// installer would refuse, or that Windows would misread, or the list's own place, stops the
// build before the archive is written.
//
// Usage: vh-mkpayload OUT.zip NAME=PATH...

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/text.h"
#include "crypto/crypto.h"
#include "install/file_list.h"
#include "install/release_names.h"
#include "platform/platform.h"
#include "zip/zip_writer.h"

namespace {

int failed(const vh::Error& error) {
  std::fprintf(stderr, "vh-mkpayload: %s\n", error.message().c_str());
  return 1;
}

// Every folder above a name, for the list ("a/b/c" gives "a" and "a/b").
void addFoldersAbove(const std::string& name, std::vector<std::string>& folders) {
  for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    folders.push_back(name.substr(0, slash));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vh-mkpayload OUT.zip NAME=PATH...\n");
    return 2;
  }
  std::vector<vh::install::ReleaseName> names;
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
  auto findings = vh::install::checkReleaseNames(names);
  vh::install::refuseBookkeeping(names, "vh-mkpayload", findings);
  for (const auto& finding : findings) {
    if (finding.severity == vh::install::NameFinding::Severity::warn) {
      std::fprintf(stderr, "vh-mkpayload: warning: %s: %s\n", finding.name.c_str(), finding.reason.c_str());
    }
  }
  if (auto refusal = vh::install::describeRefusals("refusing to pack the payload", findings); !refusal.empty()) {
    std::fprintf(stderr, "vh-mkpayload: %s\n", refusal.c_str());
    return 1;
  }

  // Every file hashed before any entry is added: the list goes in ahead of version.txt
  // wherever that stands. The entries are deflated whatever their size, as the installer's
  // payload always was, so each file is read again when it is added.
  vh::install::FileList list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i].name;
    if (vh::install::isBookkeeping(name)) continue;
    auto bytes = vh::platform::readFile(paths[i]);
    if (!bytes) return failed(bytes.error());
    list.files.push_back({name, bytes->size(), vh::encodeHex(vh::crypto::sha256(*bytes))});
    addFoldersAbove(name, list.folders);
  }
  std::sort(list.folders.begin(), list.folders.end());
  list.folders.erase(std::unique(list.folders.begin(), list.folders.end()), list.folders.end());

  vh::platform::FileSystem& files = vh::platform::realFileSystem();
  vh::zip::Writer writer;
  bool listed = false;
  auto addList = [&]() -> vh::Status {
    listed = true;
    return writer.addFile(vh::install::fileListPath, vh::asBytes(vh::install::formatFileList(list)));
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (vh::install::isBookkeeping(names[i].name) && !listed) {
      if (auto added = addList(); !added) return failed(added.error());
    }
    if (auto added = writer.addFileFromDisk(files, names[i].name, paths[i]); !added) return failed(added.error());
  }
  if (!listed) {
    if (auto added = addList(); !added) return failed(added.error());
  }
  if (auto done = writer.finishToFile(files, argv[1]); !done) return failed(done.error());
  return 0;
}
