/*
 * Collects the name of each entry a folder walk meets, runs the release name rules over the whole
 * list, and turns the findings into warnings and, where needed, one refusal. Both rule checks work
 * on the same findings list, so a single error can carry the results of both.
 */
#include "source_names.h"

#include <cstdio>
#include <vector>

#include "install/release_names.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/platform.h"

namespace vh::release {
namespace {

// Every name as packing would meet it, a folder's with a "/" after it; links are named as
// links, whatever they lead to.
class NameLister : public platform::FolderVisitor {
 public:
  explicit NameLister(std::vector<install::ReleaseName>& out) : out_(out) {}

  Status visit(const platform::WalkEntry& entry) override {
    if (entry.isFolder()) {
      out_.push_back({entry.relative + "/", false});
    } else {
      out_.push_back({entry.relative, entry.entry.isLink});
    }
    return {};
  }

 private:
  std::vector<install::ReleaseName>& out_;
};

}  // namespace

void warnOnStandardError(const std::string& line) {
  const std::string text = "vanterholme-release: warning: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

Status checkSourceNames(platform::FileSystem& files, std::string_view sourceDir, const WarningSink& warn) {
  std::vector<install::ReleaseName> names;
  NameLister lister(names);
  VH_TRY(platform::walkFolder(files, sourceDir, lister));
  auto findings = install::checkReleaseNames(names);
  install::refuseBookkeeping(names, "pack", findings);
  // Warnings go out before refusals are looked at, so a folder that is refused still gets its
  // warnings.
  for (const auto& finding : findings) {
    if (finding.severity == install::NameFinding::Severity::warn) warn(finding.name + ": " + finding.reason);
  }
  // An empty text means that no finding refuses the folder, so warnings alone let it pass.
  if (auto refusal = install::describeRefusals("refusing to pack " + std::string(sourceDir), findings);
      !refusal.empty()) {
    return fail(refusal);
  }
  return {};
}

}  // namespace vh::release
