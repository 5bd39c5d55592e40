#include "bases.h"

#include <algorithm>
#include <unordered_set>

#include "core/entry_name.h"
#include "core/path.h"
#include "platform/file_system.h"

namespace vh::release {
namespace {

// A base folder on disk as the plan asks about an install.
class FolderView : public install::InstallView {
 public:
  FolderView(platform::FileSystem& files, std::string dir) : files_(files), dir_(std::move(dir)) {}

  std::optional<Found> stat(std::string_view relative) const override {
    auto info = files_.stat(joinPath({dir_, relative}));
    if (!info) return std::nullopt;
    return Found{info->isDirectory, info->isDirectory ? 0 : info->size};
  }

  // A folder that cannot be listed holds, as far as the plan can tell, nothing; the plan then
  // takes it for a folder of the launcher's and would replace it, which the launcher's own
  // listing of the install checks again on the player's machine.
  std::vector<std::string> filesBelow(std::string_view relative) const override {
    std::vector<std::string> out;
    auto tree = listTree(files_, joinPath({dir_, relative}));
    if (!tree) return out;
    for (const TreeEntry& entry : *tree) {
      if (!entry.isDirectory) out.push_back(std::string(relative) + "/" + entry.name);
    }
    return out;
  }

 private:
  platform::FileSystem& files_;
  std::string dir_;
};

// A plan's line "PATH: REASON" as a problem; paths hold no colon (no release name does).
BaseProblem problemOf(const std::string& line) {
  const std::size_t colon = line.find(": ");
  if (colon == std::string::npos) return {line, ""};
  return {line.substr(0, colon), line.substr(colon + 2)};
}

std::string keyOf(std::string_view path) { return windowsCaseKey(path); }

// The base's files that go on players' machines, by the plan: those it removes, those that
// become folders, and those inside a folder that becomes a file.
std::vector<std::string> deletedBy(const install::InstallPlan& plan, const install::FileList& baseList) {
  std::vector<std::string> deleted = plan.remove;
  deleted.insert(deleted.end(), plan.fileToFolder.begin(), plan.fileToFolder.end());
  for (const std::string& folder : plan.folderToFile) {
    const std::string prefix = keyOf(folder) + "/";
    for (const install::ListedFile& file : baseList.files) {
      if (keyOf(file.path).starts_with(prefix)) deleted.push_back(file.path);
    }
  }
  std::sort(deleted.begin(), deleted.end());
  deleted.erase(std::unique(deleted.begin(), deleted.end()), deleted.end());
  return deleted;
}

std::vector<BaseProblem> problemsOf(const install::InstallPlan& plan, const install::FileList& baseList) {
  std::unordered_set<std::string> inBase;
  for (const install::ListedFile& file : baseList.files) inBase.insert(keyOf(file.path));
  std::vector<BaseProblem> wrong;
  for (const std::string& line : plan.inconsistent) wrong.push_back(problemOf(line));
  for (const std::string& line : plan.blocked) wrong.push_back(problemOf(line));
  for (const std::string& name : plan.missing) {
    wrong.push_back({name, inBase.contains(keyOf(name)) ? "the base's copy differs and the archive does not replace it"
                                                        : "missing: neither in the base nor in the archive"});
  }
  std::sort(wrong.begin(), wrong.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return wrong;
}

}  // namespace

Result<Bases> Bases::load(platform::FileSystem& files, std::span<const std::string> baseDirs) {
  Bases bases(files);
  for (const std::string& dir : baseDirs) {
    auto list = folderList(files, dir);
    if (!list) return fail(Error::wrap("base " + dir + ": ", list.error()));
    Base base{dir, std::move(*list), {}, {}};
    for (std::size_t i = 0; i < base.list.files.size(); ++i) base.files.emplace(base.list.files[i].path, i);
    base.folders.insert(base.list.folders.begin(), base.list.folders.end());
    bases.bases_.push_back(std::move(base));
  }
  return bases;
}

bool Bases::needs(const TreeEntry& entry) const {
  for (const Base& base : bases_) {
    if (entry.isDirectory) {
      if (!base.folders.contains(entry.name)) return true;
      continue;
    }
    auto found = base.files.find(entry.name);
    if (found == base.files.end() || base.list.files[found->second].size != entry.size) return true;
  }
  return bases_.empty();
}

bool Bases::needs(const TreeEntry& entry, std::string_view sha256) const {
  for (const Base& base : bases_) {
    auto found = base.files.find(entry.name);
    if (found == base.files.end() || base.list.files[found->second].sha256 != sha256) return true;
  }
  return bases_.empty();
}

std::vector<BaseReport> Bases::plan(const install::FileList& newList,
                                    std::span<const install::ArchiveFile> archive) const {
  std::vector<BaseReport> reports;
  for (const Base& base : bases_) {
    const FolderView disk(*files_, base.dir);
    BaseReport report{base.dir, install::planInstall({&base.list, &newList, archive, &disk}), {}, {}};
    report.deleted = deletedBy(report.plan, base.list);
    report.wrong = problemsOf(report.plan, base.list);
    reports.push_back(std::move(report));
  }
  return reports;
}

std::string describeShortBases(std::span<const BaseReport> reports, std::string_view what) {
  std::string text;
  for (const BaseReport& report : reports) {
    if (report.wrong.empty()) continue;
    if (!text.empty()) text += "\n";
    text += "the archive would leave base " + report.baseDir + " short of " + std::string(what) + ":";
    for (const BaseProblem& problem : report.wrong) text += "\n  " + escapeControls(problem.name) + ": " + problem.why;
  }
  return text;
}

}  // namespace vh::release
