#include "source_names.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/path.h"
#include "core/release_names.h"
#include "platform/file_system.h"

namespace vh::release {
namespace {

Status listNames(platform::FileSystem& files, const std::string& dir, const std::string& prefix,
                 std::vector<ReleaseName>& out) {
  VH_TRY_ASSIGN(entries, files.listDirectory(dir));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& entry : entries) {
    const std::string name = prefix + entry.name;
    if (entry.isDirectory && !entry.isLink) {
      out.push_back({name + "/", false});
      VH_TRY(listNames(files, joinPath({dir, entry.name}), name + "/", out));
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

Status checkSourceNames(platform::FileSystem& files, std::string_view sourceDir, const WarningSink& warn) {
  std::vector<ReleaseName> names;
  VH_TRY(listNames(files, std::string(sourceDir), "", names));
  auto findings = checkReleaseNames(names);
  refuseBookkeeping(names, "pack", findings);
  for (const auto& finding : findings) {
    if (finding.severity == NameFinding::Severity::warn) warn(finding.name + ": " + finding.reason);
  }
  if (auto refusal = describeRefusals("refusing to pack " + std::string(sourceDir), findings); !refusal.empty()) {
    return fail(refusal);
  }
  return {};
}

}  // namespace vh::release
