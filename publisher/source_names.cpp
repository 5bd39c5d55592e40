#include "source_names.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/path.h"
#include "install/release_names.h"
#include "platform/platform.h"

namespace vh::release {
namespace {

Status listNames(const std::string& dir, const std::string& prefix, std::vector<install::ReleaseName>& out) {
  VH_TRY_ASSIGN(entries, platform::listDirectory(dir));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& entry : entries) {
    const std::string name = prefix + entry.name;
    if (entry.isDirectory && !entry.isLink) {
      out.push_back({name + "/", false});
      VH_TRY(listNames(joinPath({dir, entry.name}), name + "/", out));
    } else {
      out.push_back({name, entry.isLink});
    }
  }
  return {};
}

}  // namespace

void warnOnStandardError(const std::string& line) {
  const std::string text = "vanterholme-release: warning: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

Status checkSourceNames(std::string_view sourceDir, const WarningSink& warn) {
  std::vector<install::ReleaseName> names;
  VH_TRY(listNames(std::string(sourceDir), "", names));
  auto findings = install::checkReleaseNames(names);
  install::refuseBookkeeping(names, "pack", findings);
  for (const auto& finding : findings) {
    if (finding.severity == install::NameFinding::Severity::warn) warn(finding.name + ": " + finding.reason);
  }
  if (auto refusal = install::describeRefusals("refusing to pack " + std::string(sourceDir), findings);
      !refusal.empty()) {
    return fail(refusal);
  }
  return {};
}

}  // namespace vh::release
