/*
 * Compares a new version's folder with the folders of earlier releases. Bases lists each base once
 * into a map by relative name, and needs() tells for one entry of the new version whether some
 * base lacks it. compareWithBases() starts from the archive instead: it checks the archive's own
 * files against the new version, then walks each base to find what extraction would leave missing,
 * different or left over. A folder, file or entry that cannot be read ends the call with an error
 * and is not listed as a problem.
 */
#include "bases.h"

#include <algorithm>
#include <set>

#include "core/path.h"

namespace vh::release {
namespace {

// An archive name as the extractor places it: "\" separates too, empty and "." components
// vanish. ".." is kept; such an entry matches no file of the new version and is reported.
std::string normalName(std::string_view stored) {
  std::string out;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is handled like the others.
  // ".\sub\x.dat" splits into ".", "sub" and "x.dat" and becomes "sub/x.dat"; a doubled or
  // trailing separator gives an empty part, which is dropped.
  for (std::size_t i = 0; i <= stored.size(); ++i) {
    if (i < stored.size() && stored[i] != '/' && stored[i] != '\\') continue;
    std::string_view part = stored.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Every folder the archive makes: its folder entries and each file's parent folders.
std::set<std::string, std::less<>> foldersMade(const ArchiveFiles& archive) {
  std::set<std::string, std::less<>> made;
  for (const std::string& folder : archive.folders) made.insert(normalName(folder));
  for (const std::string& file : archive.names) {
    const std::string name = normalName(file);
    // Each slash ends one parent: "a/b/c.txt" adds "a" and then "a/b", but not the file's own
    // name.
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      made.insert(name.substr(0, slash));
    }
  }
  return made;
}

}  // namespace

Result<Bases> Bases::load(std::span<const std::string> baseDirs) {
  Bases bases;
  for (const std::string& dir : baseDirs) {
    auto tree = listTree(dir);
    if (!tree) return fail(Error::wrap("base " + dir + ": ", tree.error()));
    Base base{dir, {}};
    for (TreeEntry& entry : *tree) {
      // The key is a copy because the entry is moved in with its own name still in it.
      std::string name = entry.name;
      base.entries.emplace(std::move(name), std::move(entry));
    }
    bases.bases_.push_back(std::move(base));
  }
  return bases;
}

Result<bool> Bases::needs(const TreeEntry& entry, std::string_view path) const {
  for (const Base& base : bases_) {
    auto found = base.entries.find(entry.name);
    if (found == base.entries.end() || found->second.isDirectory != entry.isDirectory) return true;
    if (entry.isDirectory) continue;
    // Different sizes settle the matter without opening a file; contents are read just for equal
    // sizes.
    if (found->second.size != entry.size) return true;
    VH_TRY_ASSIGN(same, sameContent(path, joinPath({base.dir, entry.name})));
    if (!same) return true;
  }
  // Getting here means no base differed. With no bases the loop did not run at all, and the answer
  // must be true.
  return bases_.empty();
}

ArchiveFiles archiveFiles(zip::Archive& archive) {
  ArchiveFiles files;
  std::vector<const zip::Entry*> fileEntries;
  for (const zip::Entry& entry : archive.entries()) {
    if (entry.isDirectory()) {
      files.folders.push_back(entry.name);
    } else {
      files.names.push_back(entry.name);
      fileEntries.push_back(&entry);
    }
  }
  // fileEntries runs parallel to names, so one index serves both; at() throws for an index out of
  // range. The pointers refer to the archive's own entries.
  files.digest = [&archive, fileEntries](std::size_t index) -> Result<crypto::Digest> {
    const zip::Entry& entry = *fileEntries.at(index);
    auto reader = archive.open(entry);
    if (!reader) return fail(Error::wrap("archive entry " + entry.name + ": ", reader.error()));
    crypto::Sha256 digest;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
      auto got = (*reader)->read(buffer);
      if (!got) return fail(Error::wrap("archive entry " + entry.name + ": ", got.error()));
      if (*got == 0) return digest.finish();
      digest.update(std::span(buffer).first(*got));
    }
  };
  return files;
}

Result<std::vector<BaseReport>> compareWithBases(const ArchiveFiles& archive, std::string_view newDir,
                                                 std::span<const std::string> baseDirs) {
  VH_TRY_ASSIGN(tree, listTree(newDir));
  std::map<std::string, const TreeEntry*, std::less<>> current;
  for (const TreeEntry& entry : tree) current.emplace(entry.name, &entry);

  // A name stored twice is extracted twice; the later copy is the one left on disk.
  std::map<std::string, std::size_t, std::less<>> archived;
  // Names that differ as stored can meet here: "sub\x" at index 0 and "sub/x" at index 3 leave
  // index 3 for "sub/x".
  for (std::size_t i = 0; i < archive.names.size(); ++i) archived[normalName(archive.names[i])] = i;

  // What the archive gets wrong by itself holds for every base.
  std::vector<BaseProblem> always;
  for (const auto& [name, index] : archived) {
    auto found = current.find(name);
    if (found == current.end() || found->second->isDirectory) {
      always.push_back({name, "the archive holds it, the new version has no such file"});
      continue;
    }
    VH_TRY_ASSIGN(archivedDigest, archive.digest(index));
    VH_TRY_ASSIGN(currentDigest, fileDigest(joinPath({newDir, name})));
    if (archivedDigest != currentDigest) always.push_back({name, "the archive's copy differs from the new version"});
  }
  const auto made = foldersMade(archive);

  VH_TRY_ASSIGN(bases, Bases::load(baseDirs));
  std::vector<BaseReport> reports;
  for (const Bases::Base& base : bases.all()) {
    BaseReport report{base.dir, {}, always};
    for (const TreeEntry& entry : tree) {
      // A file the archive holds replaces the base's copy, so that copy does not matter. If the
      // archive's copy is stale, `always` already says so.
      if (entry.isDirectory ? made.contains(entry.name) : archived.contains(entry.name)) continue;
      auto found = base.entries.find(entry.name);
      if (found == base.entries.end() || found->second.isDirectory != entry.isDirectory) {
        report.wrong.push_back({entry.name, std::string(entry.isDirectory ? "folder" : "file") +
                                                " missing: neither in the base nor in the archive"});
      } else if (!entry.isDirectory) {
        VH_TRY_ASSIGN(same, sameContent(joinPath({newDir, entry.name}), joinPath({base.dir, entry.name})));
        if (!same) report.wrong.push_back({entry.name, "the base's copy differs and the archive does not replace it"});
      }
    }
    // The archive's own problems come first in the list and the base's follow, so the names need
    // sorting together.
    std::sort(report.wrong.begin(), report.wrong.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& [name, entry] : base.entries) {
      auto found = current.find(name);
      // Leftover folders are not listed. A base file whose name is now a folder counts as deleted.
      if (!entry.isDirectory && (found == current.end() || found->second->isDirectory)) report.deleted.push_back(name);
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace vh::release
