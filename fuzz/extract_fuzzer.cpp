// The extraction walker over mutated archives, as the launcher runs it (extractZipSafe, from
// a file) and as the installer does (extractZipBytes, from memory): either may fail, but
// neither may crash or write anything outside its target folder.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "extract.h"  // the installer's
#include "platform/platform.h"
#include "update/extract_safe.h"

namespace {

// Everything below `dir` other than `allowed` (a path relative to dir) must be inside `target`.
void checkTree(const std::string& dir, const std::string& rel, const std::string& allowedFile,
               const std::string& targetName, const std::string& otherTarget) {
  auto entries = vh::platform::listDirectory(dir + (rel.empty() ? "" : "/" + rel));
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string path = rel.empty() ? entry.name : rel + "/" + entry.name;
    if (path == allowedFile || path == targetName || path.rfind(targetName + "/", 0) == 0) continue;
    if (path == otherTarget || path.rfind(otherTarget + "/", 0) == 0) continue;
    std::abort();  // something was written outside the target folder
  }
}

std::string scratch() {
  static std::string dir = [] {
    char name[] = "/tmp/vh-extract-fuzz-XXXXXX";
    return std::string(::mkdtemp(name));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string root = scratch();
  (void)vh::platform::removeTree(root + "/target");
  const std::string archive = root + "/update.zip";
  if (!vh::platform::writeFile(archive, {data, size}, 0644)) return 0;
  (void)vh::update::extractZipSafe(archive, root + "/target", "", vh::platform::realFileSystem());
  (void)vh::platform::removeTree(root + "/installed");
  (void)vh::installer::extractZipBytes({data, size}, root + "/installed", vh::platform::realFileSystem(), nullptr);
  checkTree(root, "", "update.zip", "target", "installed");
  return 0;
}
