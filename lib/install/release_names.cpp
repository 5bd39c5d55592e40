#include "install/release_names.h"

#include <algorithm>

#include "core/entry_name.h"
#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"

namespace vh::install {
namespace {

// Any absolute folder gives the same answers for relative names; the launcher's is its own
// program's folder.
constexpr std::string_view standInFolder = "C:\\install";

// What the launcher would still write but a release must not hold; more precise wording
// comes first, so "C:/x" is a drive path rather than a colon.
std::optional<std::string> releaseHazard(std::string_view name, bool isLink) {
  if (isLink) return "a symbolic link (an archive cannot carry it; the launcher would write a file)";
  if (name.empty()) return "an empty name";
  if (name.starts_with('/') || name.starts_with('\\')) return "an absolute path";
  if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') return "a drive path";
  // Whole components are compared, split at either slash, so "a..b" passes and "a\.." is reported
  // for its dots before its backslash. At the end of the name, end is the size and start becomes
  // size + 1, which stops the loop.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return "a \"..\" element";
    start = end + 1;
  }
  if (name.find('\\') != std::string_view::npos) return "a backslash, which Windows reads as a folder separator";
  return std::nullopt;
}

}  // namespace

std::vector<NameFinding> checkReleaseNames(std::span<const ReleaseName> names) {
  using Severity = NameFinding::Severity;
  std::vector<NameFinding> out;
  EntryPlacements placements;
  const std::string folder = cleanPath(standInFolder);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i].name;
    const std::string shown = escapeControls(name);
    const std::string finalPath = joinPath({folder, name});
    auto refused = placementHazard(folder, finalPath);
    // Asked only when the placement itself is acceptable, so the path handed to pathBelow is one
    // inside the folder.
    if (!refused) refused = launcherStateHazard(pathBelow(folder, finalPath));
    const auto hazard = releaseHazard(name, names[i].isLink);
    // The text's reason is preferred, but the flag follows the placement alone: "../evil.dll" and
    // "a/../b.txt" both report the ".." element, and only the first is marked as refused by
    // extraction.
    if (hazard || refused) out.push_back({i, shown, Severity::fail, hazard ? *hazard : *refused, refused.has_value()});
    // Every name inside the folder joins the placements, so later ones meet it; a name that
    // already fails for itself is named once.
    if (!placementHazard(folder, finalPath)) {
      auto clash = placements.add(folder, finalPath, name.ends_with('/'), name);
      if (clash && !hazard && !refused) out.push_back({i, shown, Severity::fail, *clash, true});
    }

    // A folder's ending slashes are not counted: 200 letters and a "/" measure 200 units and pass,
    // while 201 letters warn. This runs for failed names too, so one name can have both a failure
    // and a warning.
    std::string_view relative = name;
    while (relative.ends_with('/')) relative.remove_suffix(1);
    if (const std::size_t units = utf8ToUtf16(relative).size(); units > longPathWarningLength) {
      out.push_back({i, shown, Severity::warn,
                     std::to_string(units) + " characters long (over " + std::to_string(longPathWarningLength) +
                         "; with the install folder in front, many programs fail beyond 260)",
                     false});
    }
  }
  return out;
}

// The findings must come from these same names, since their indexes are used to look names up. A
// name with only a warning is still examined.
void refuseBookkeeping(std::span<const ReleaseName> names, std::string_view maker, std::vector<NameFinding>& findings) {
  const std::string folder = windowsCaseKey(bookkeepingFolderName);
  std::vector<bool> refused(names.size());
  for (const auto& finding : findings) {
    if (finding.severity == NameFinding::Severity::fail) refused[finding.index] = true;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i].name;
    // Without a separator the whole name is compared, so the bare folder matches as well as
    // anything below it; the same folder name deeper down does not.
    if (refused[i] || windowsCaseKey(name.substr(0, name.find_first_of("/\\"))) != folder) continue;
    findings.push_back({i, escapeControls(name), NameFinding::Severity::fail,
                        "the file list's folder: " + std::string(maker) + " writes it", false});
  }
  // Stability keeps a name's earlier findings, such as a length warning, ahead of the refusal
  // appended here.
  std::stable_sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
}

std::string describeRefusals(std::string_view what, std::span<const NameFinding> findings) {
  std::string lines;
  std::size_t count = 0;
  // Failures are counted, not distinct names; the two functions above give a name at most one
  // failure between them, so the numbers agree.
  for (const auto& finding : findings) {
    if (finding.severity != NameFinding::Severity::fail) continue;
    lines += "\n  " + finding.name + ": " + finding.reason;
    ++count;
  }
  if (count == 0) return {};
  return std::string(what) + ": " + std::to_string(count) + (count == 1 ? " name" : " names") +
         " Windows or the launcher would not take" + lines;
}

}  // namespace vh::install
