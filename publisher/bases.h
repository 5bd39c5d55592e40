#pragma once
// Cumulative update archives: an archive that holds only what changed since the releases
// players still have (the bases), with the file list of the whole new version. Over an
// install of a base, the launcher keeps the files its list names with the same digest, writes
// the archive's, deletes what the new list no longer names, and refuses the archive when a
// file of the new version is in neither place; these checks run its own plan (planInstall).
//
// A base is an earlier release's folder, laid out as the install folder: what a player on that
// version has. Its file list is made from the folder itself, not taken from any list inside it.

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "folder_tree.h"
#include "install/file_list.h"
#include "install/install_plan.h"

namespace vh::release {

struct BaseProblem {
  std::string name;  // relative, "/"-separated
  std::string why;
};

struct BaseReport {
  std::string baseDir;  // as given
  // What the launcher would do over an install of this base.
  install::InstallPlan plan;
  // Files of the base that the update deletes on players' machines: those the new version no
  // longer has, those where it has a folder, and those inside a folder that becomes a file.
  // Sorted by name.
  std::vector<std::string> deleted;
  // Why the launcher would refuse the archive over this base, one line per file. Empty: the
  // base is brought exactly to the new version.
  std::vector<BaseProblem> wrong;
};

// The earlier releases an archive is made against, each listed and hashed once.
class Bases {
 public:
  struct Base {
    std::string dir;                                        // as given
    install::FileList list;                                 // made from the folder
    std::map<std::string, std::size_t, std::less<>> files;  // relative name -> index in list.files
    std::set<std::string, std::less<>> folders;
  };

  // Lists and hashes every base folder; an error names the base that cannot be read.
  // Each base is read through `files`, which the plans read through too and which must outlive this.
  static Result<Bases> load(platform::FileSystem& files, std::span<const std::string> baseDirs);

  bool empty() const { return bases_.empty(); }
  const std::vector<Base>& all() const { return bases_; }

  // Whether the archive must hold `entry` of the new version whatever its bytes: a folder
  // that some base lacks as a folder (files bring the folders they are in, but an empty one
  // needs its own entry; the launcher also makes listed folders itself); a file that some base
  // lacks, has as a folder, or has with another size. With no bases, everything is needed.
  bool needs(const TreeEntry& entry) const;
  // For a file the first form does not need: whether some base holds other bytes for it.
  bool needs(const TreeEntry& entry, std::string_view sha256) const;

  // For each base, in the order given: the launcher's plan for an archive whose files are
  // `archive` and whose list is `newList`, over an install of the base with the base's list.
  std::vector<BaseReport> plan(const install::FileList& newList, std::span<const install::ArchiveFile> archive) const;

 private:
  explicit Bases(platform::FileSystem& files) : files_(&files) {}

  platform::FileSystem* files_;
  std::vector<Base> bases_;
};

// The reports' refusals as one message (empty when every base applies): "the archive would
// leave base DIR short of WHAT:" and a line per file, for each base the plan refuses.
std::string describeShortBases(std::span<const BaseReport> reports, std::string_view what);

}  // namespace vh::release
