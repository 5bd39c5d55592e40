#pragma once
// Cumulative update archives: an archive that holds only what changed since the releases
// players still have (the bases), so that extracted over any of them it gives the whole new
// version. The launcher needs nothing new for it: it already extracts over the install folder.
//
// A base is an earlier release's folder, laid out as the install folder. Files deleted since a
// base stay on players' disks, as they do with a full archive: the report names them.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "crypto/crypto.h"
#include "folder_tree.h"
#include "zip/zip_reader.h"

namespace vh::release {

// The earlier releases an archive is made against, listed once and asked per file.
class Bases {
 public:
  struct Base {
    std::string dir;                                        // as given
    std::map<std::string, TreeEntry, std::less<>> entries;  // by relative name
  };

  // Lists every base folder; an error names the base that cannot be read.
  static Result<Bases> load(std::span<const std::string> baseDirs);

  bool empty() const { return bases_.empty(); }

  // Whether the archive must hold `entry` of the new version (found at `path`): a file when it
  // is missing from, or differs in content from, at least one base; a folder when at least one
  // base lacks it as a folder (its files bring the folders they are in, but an empty one needs
  // its own entry). With no bases, everything is needed.
  Result<bool> needs(const TreeEntry& entry, std::string_view path) const;

  const std::vector<Base>& all() const { return bases_; }

 private:
  std::vector<Base> bases_;
};

// An archive's files as the report reads them: names as stored, and each one's SHA-256.
struct ArchiveFiles {
  std::vector<std::string> names;    // file entries only, in archive order
  std::vector<std::string> folders;  // folder entries
  // The SHA-256 of names[index]'s data.
  std::function<Result<crypto::Digest>(std::size_t index)> digest;
};

// The file entries of `archive`, their digests read through it (CRC-32 and length checked on
// the way). The archive must outlive the result.
ArchiveFiles archiveFiles(zip::Archive& archive);

struct BaseProblem {
  std::string name;  // relative, "/"-separated
  std::string why;
};

struct BaseReport {
  std::string baseDir;  // as given
  // Files of the base that the new version no longer has: they stay on players' disks.
  std::vector<std::string> deleted;
  // What extracting the archive over the base would leave missing or different from the new
  // version, or add that the new version does not have. Empty: the base is fully served.
  std::vector<BaseProblem> wrong;
};

// For each base, in the order given: what the archive (whose files are `archive`), extracted
// over it, would leave different from the new version in `newDir`, and what the base has that
// the new version deleted. Archive names are matched after "\" becomes "/" and empty or "."
// components go, as the extractor reads them.
Result<std::vector<BaseReport>> compareWithBases(const ArchiveFiles& archive, std::string_view newDir,
                                                 std::span<const std::string> baseDirs);

}  // namespace vh::release
