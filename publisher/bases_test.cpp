#include "bases.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/path.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "install/archive_list.h"
#include "install/file_list.h"
#include "platform/platform.h"
#include "release.h"
#include "staged_file.h"
#include "tests/support/packed_bytes.h"
#include "tests/support/testutil.h"
#include "update/extract_safe.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vh::release {
namespace {

using Contents = std::map<std::string, std::string>;  // name -> bytes; a name ending in "/" is a folder

// An ASSERT_ that fails here leaves this helper but not the calling test, which runs on with an
// incomplete folder.
void makeFolder(const std::string& dir, const Contents& contents) {
  ASSERT_TRUE(platform::makeDirs(dir));
  for (const auto& [name, data] : contents) {
    const std::string path = joinPath({dir, name});
    if (name.ends_with("/")) {
      ASSERT_TRUE(platform::makeDirs(path));
    } else {
      ASSERT_TRUE(platform::makeDirs(parentPath(path)));
      ASSERT_TRUE(platform::writeFile(path, asBytes(data), 0644));
    }
  }
}

// What a folder holds, in the same form (folders that hold something are implied, not listed).
Contents readFolder(const std::string& dir) {
  Contents out;
  auto tree = listTree(vh::platform::realFileSystem(), dir);
  EXPECT_TRUE(tree) << tree.error().message();
  if (!tree) return out;
  std::set<std::string> parents;
  for (const TreeEntry& entry : *tree) {
    if (auto slash = entry.name.rfind('/'); slash != std::string::npos) parents.insert(entry.name.substr(0, slash));
  }
  for (const TreeEntry& entry : *tree) {
    if (entry.isDirectory) {
      if (!parents.contains(entry.name)) out[entry.name + "/"] = "";
    } else {
      out[entry.name] = test::readText(joinPath({dir, entry.name}));
    }
  }
  return out;
}

// Names come back as stored, folders with their closing "/". Being a set, the result shows neither
// order nor duplicates.
std::set<std::string> entryNames(std::span<const std::uint8_t> archiveBytes) {
  std::set<std::string> names;
  auto archive = zip::Archive::openMemory(archiveBytes);
  EXPECT_TRUE(archive);
  if (archive) {
    for (const zip::Entry& entry : archive->entries()) names.insert(entry.name);
  }
  return names;
}

// The list an archive carries, as text (the format is what the launcher reads).
std::string listText(std::span<const std::uint8_t> archiveBytes) {
  auto archive = zip::Archive::openMemory(archiveBytes);
  EXPECT_TRUE(archive);
  if (!archive) return {};
  auto list = install::readArchiveList(*archive);
  EXPECT_TRUE(list && *list) << (list ? "no list" : list.error().message());
  return list && *list ? install::formatFileList(**list) : "";
}

// The list a folder of these contents must get, worked out from the contents themselves:
// every file with its size and digest, every folder (named or holding something), but
// version.txt at the root.
std::string expectedList(const Contents& contents) {
  install::FileList list;
  std::set<std::string> folders;
  for (const auto& [name, data] : contents) {
    const std::string path = name.ends_with("/") ? name.substr(0, name.size() - 1) : name;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash));
    }
    if (name.ends_with("/")) {
      folders.insert(path);
    } else if (name != "version.txt") {
      list.files.push_back({name, data.size(), encodeHex(crypto::sha256(asBytes(data)))});
    }
  }
  list.folders.assign(folders.begin(), folders.end());
  return install::formatFileList(list);
}

// One name across the new version and two bases: its content in each (nullopt: absent), and
// whether a cumulative archive must carry it.
struct Row {
  std::string name;
  std::optional<std::string> current, baseA, baseB;
  bool packed;
};

const Row rows[] = {
    {"unchanged.dat", "same", "same", "same", false},
    {"nested/deep/unchanged.dat", "deep", "deep", "deep", false},
    {"changed-same-size.dat", "new!", "old!", "old!", true},
    {"changed-size.dat", "longer now", "short", "short", true},
    {"added.dat", "fresh", std::nullopt, std::nullopt, true},
    {"deleted.dat", std::nullopt, "gone", "gone", false},
    {"differs-in-b-only.dat", "v2", "v2", "v1", true},
    {"missing-from-a-only.dat", "v2", std::nullopt, "v2", true},
    {"kept-empty/", "", "", "", false},
    {"new-empty/", "", std::nullopt, std::nullopt, true},
    {"version.txt", "0.9.2\n", "0.9.0\n", "0.9.1\n", true},  // packed, never listed
};

Contents column(std::optional<std::string> Row::*which) {
  Contents out;
  for (const Row& row : rows) {
    // Tests whether the optional is set, not its text; otherwise the empty folders would be lost.
    if (row.*which) out[row.name] = *(row.*which);
  }
  return out;
}

TEST(CumulativeArchive, HoldsWhatSomeBaseLacksAndRestoresEveryBase) {
  test::TempDir tmp;
  const std::string current = tmp / "0.9.2", baseA = tmp / "0.9.0", baseB = tmp / "0.9.1";
  makeFolder(current, column(&Row::current));
  makeFolder(baseA, column(&Row::baseA));
  makeFolder(baseB, column(&Row::baseB));

  const std::vector<std::string> bases = {baseA, baseB};
  auto packed = test::packToBytes(current, bases);
  ASSERT_TRUE(packed) << packed.error().message();
  std::set<std::string> want;
  for (const Row& row : rows) {
    if (row.packed) want.insert(row.name);
  }
  want.insert(std::string(install::fileListPath));
  EXPECT_EQ(entryNames(packed->bytes), want);
  // The whole new version is listed, though only the changed files are carried.
  EXPECT_EQ(listText(packed->bytes), expectedList(column(&Row::current)));

  ASSERT_EQ(packed->bases.size(), 2u);
  for (const BaseReport& report : packed->bases) {
    EXPECT_EQ(report.deleted, (std::vector<std::string>{"deleted.dat"})) << report.baseDir;
    EXPECT_TRUE(report.wrong.empty()) << report.baseDir;
    EXPECT_TRUE(report.plan.applies()) << report.baseDir;
  }

  // Applied the launcher's way over each base, the archive gives the new version and its list;
  // what was deleted since the base stays, since these bases carry no list of their own.
  const std::string archivePath = tmp / "update.zip";
  ASSERT_TRUE(platform::writeFile(archivePath, packed->bytes, 0644));
  for (const std::string& base : bases) {
    ASSERT_TRUE(update::extractZipSafe(archivePath, base, "", platform::realFileSystem()));
    Contents expected = column(&Row::current);
    expected["deleted.dat"] = "gone";
    expected[std::string(install::fileListPath)] = expectedList(column(&Row::current));
    EXPECT_EQ(readFolder(base), expected) << base;
  }
}

TEST(CumulativeArchive, WithoutBasesHoldsEverythingAndSameFolderGivesSameBytes) {
  test::TempDir tmp;
  makeFolder(tmp / "v", column(&Row::current));
  auto first = test::packToBytes(tmp / "v");
  auto second = test::packToBytes(tmp / "v");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes, second->bytes);
  EXPECT_TRUE(first->bases.empty());
  std::set<std::string> want;
  for (const Row& row : rows) {
    if (row.current) want.insert(row.name);
  }
  want.insert({"nested/", "nested/deep/", std::string(install::fileListPath)});
  EXPECT_EQ(entryNames(first->bytes), want);
  EXPECT_EQ(listText(first->bytes), expectedList(column(&Row::current)));
  // The list comes last, after every entry it names.
  auto archive = zip::Archive::openMemory(first->bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->entries().back().name, install::fileListPath);
}

TEST(CumulativeArchive, UnreadableBaseIsNamed) {
  test::TempDir tmp;
  makeFolder(tmp / "v", {{"a", "1"}});
  test::writeText(tmp / "not-a-folder", "x");
  const std::vector<std::string> bases = {tmp / "not-a-folder"};
  auto packed = test::packToBytes(tmp / "v", bases);
  ASSERT_FALSE(packed);
  EXPECT_NE(packed.error().message().find("base " + bases[0] + ": "), std::string::npos) << packed.error().message();
}

#ifndef _WIN32
// A base is read as a copy of it would hold it: a link to a file counts as that file. A link to
// a folder is refused, naming it, since the folder walk never follows one (a loop would never end).
TEST(CumulativeArchive, BaseLinkToAFileCountsAndToAFolderIsRefused) {
  test::TempDir tmp;
  makeFolder(tmp / "v", {{"a", "1"}});
  makeFolder(tmp / "base", {{"real/a", "22"}});
  ASSERT_EQ(::symlink((tmp / "base/real/a").c_str(), (tmp / "base/a").c_str()), 0);
  auto tree = listTree(vh::platform::realFileSystem(), tmp / "base");
  ASSERT_TRUE(tree) << tree.error().message();
  std::vector<std::string> seen;
  for (const TreeEntry& entry : *tree)
    seen.push_back(entry.name + (entry.isDirectory ? "/" : ":" + std::to_string(entry.size)));
  EXPECT_EQ(seen, (std::vector<std::string>{"a:2", "real/", "real/a:2"}));

  ASSERT_EQ(::symlink((tmp / "base").c_str(), (tmp / "base/real/loop").c_str()), 0);
  const std::vector<std::string> bases = {tmp / "base"};
  auto packed = test::packToBytes(tmp / "v", bases);
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().message(),
            "base " + bases[0] + ": " + (tmp / "base/real/loop") + ": a symbolic link to a folder");
}
#endif

// An archive made against some releases, planned over one base as the launcher plans it: what
// an update from that base deletes, and why the launcher would refuse the archive there.
TEST(BasePlan, DeletesWhatTheNewVersionDropsAndRefusesABaseLeftShort) {
  struct Case {
    const char* label;
    Contents base, next;
    bool packedAgainstBase;  // otherwise against `other` only
    Contents other;
    std::vector<std::string> deleted;
    std::vector<std::string> wrong;  // "NAME: WHY"
  };
  const Case cases[] = {
      {"a file becomes a folder",
       {{"shape", "a file"}, {"keep.dat", "k"}},
       {{"shape/inside.dat", "x"}, {"keep.dat", "k"}},
       true,
       {},
       {"shape"},
       {}},
      {"a folder becomes a file",
       {{"maps/a.dat", "a"}, {"maps/deep/b.dat", "b"}, {"keep.dat", "k"}},
       {{"maps", "one file now"}, {"keep.dat", "k"}},
       true,
       {},
       {"maps/a.dat", "maps/deep/b.dat"},
       {}},
      {"files and folders dropped",
       {{"old.dat", "o"}, {"old-dir/f.dat", "f"}, {"old-empty/", ""}, {"keep.dat", "k"}},
       {{"keep.dat", "k"}},
       true,
       {},
       {"old-dir/f.dat", "old.dat"},
       {}},
      {"a 1.0.0 base whose file changed in 1.0.1, the archive made against 1.0.1 only",
       {{"data/config.ini", "1.0.0"}, {"game.exe", "g1"}, {"version.txt", "1.0.0\n"}},
       {{"data/config.ini", "1.0.1"}, {"game.exe", "g2"}, {"version.txt", "1.0.2\n"}},
       false,
       {{"data/config.ini", "1.0.1"}, {"game.exe", "g1"}, {"version.txt", "1.0.1\n"}},
       {},
       {"data/config.ini: the base's copy differs and the archive does not replace it"}},
      {"a file the base never had, the archive made against one that has it",
       {{"game.exe", "g"}},
       {{"game.exe", "g"}, {"added-in-1.0.1.dat", "a"}},
       false,
       {{"game.exe", "g"}, {"added-in-1.0.1.dat", "a"}},
       {},
       {"added-in-1.0.1.dat: missing: neither in the base nor in the archive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir tmp;
    makeFolder(tmp / "base", c.base);
    makeFolder(tmp / "new", c.next);
    makeFolder(tmp / "other", c.other);
    const std::vector<std::string> checked = {tmp / "base"};
    const std::vector<std::string> against = {c.packedAgainstBase ? tmp / "base" : tmp / "other"};
    auto packed = test::packToBytes(tmp / "new", against);
    ASSERT_TRUE(packed) << packed.error().message();
    EXPECT_EQ(listText(packed->bytes), expectedList(c.next));

    auto archive = zip::Archive::openMemory(packed->bytes);
    ASSERT_TRUE(archive);
    auto list = install::readArchiveList(*archive);
    ASSERT_TRUE(list && *list);
    auto bases = Bases::load(vh::platform::realFileSystem(), checked);
    ASSERT_TRUE(bases) << bases.error().message();
    const auto reports = bases->plan(**list, install::archiveFilesOf(*archive));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].deleted, c.deleted);
    std::vector<std::string> wrong;
    for (const BaseProblem& problem : reports[0].wrong) wrong.push_back(problem.name + ": " + problem.why);
    EXPECT_EQ(wrong, c.wrong);
    EXPECT_EQ(reports[0].plan.applies(), c.wrong.empty());
    // Made against the base itself, pack reports the same plan.
    if (c.packedAgainstBase) {
      ASSERT_EQ(packed->bases.size(), 1u);
      EXPECT_EQ(packed->bases[0].deleted, c.deleted);
    }
    const std::string message = describeShortBases(reports, tmp / "new");
    if (c.wrong.empty()) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message,
                "the archive would leave base " + checked[0] + " short of " + tmp / "new" + ":\n  " + c.wrong[0]);
    }
  }
}

// An archive made by hand, the way a foreign or stale one would be: its names are read as the
// extraction places them, and a file its list does not name, or names with another size, is
// refused over every base.
TEST(BasePlan, AnArchiveThatDisagreesWithItsListIsRefusedEverywhere) {
  test::TempDir tmp;
  makeFolder(tmp / "a", {{"same.dat", "s"}, {"sub/x.dat", "old"}});
  makeFolder(tmp / "b", {{"same.dat", "s"}});
  install::FileList list;
  list.folders = {"sub"};
  list.files = {{"same.dat", 1, encodeHex(crypto::sha256(asBytes(std::string("s"))))},
                {"sized.dat", 99, encodeHex(crypto::sha256(asBytes(std::string("short"))))},
                {"sub/x.dat", 3, encodeHex(crypto::sha256(asBytes(std::string("new"))))}};
  zip::Writer writer;
  ASSERT_TRUE(writer.addFile(".\\sub\\x.dat", test::bytes("new")));  // placed as sub/x.dat
  ASSERT_TRUE(writer.addFile("sized.dat", test::bytes("short")));
  ASSERT_TRUE(writer.addFile("extra.dat", test::bytes("?")));
  ASSERT_TRUE(writer.addFile(install::fileListPath, asBytes(install::formatFileList(list))));
  auto bytes = writer.finish();
  ASSERT_TRUE(bytes);
  auto archive = zip::Archive::openMemory(*bytes);
  ASSERT_TRUE(archive);

  const std::vector<std::string> dirs = {tmp / "a", tmp / "b"};
  auto bases = Bases::load(vh::platform::realFileSystem(), dirs);
  ASSERT_TRUE(bases) << bases.error().message();
  const auto reports = bases->plan(list, install::archiveFilesOf(*archive));
  ASSERT_EQ(reports.size(), 2u);
  for (const BaseReport& report : reports) {
    std::vector<std::string> wrong;
    for (const BaseProblem& problem : report.wrong) wrong.push_back(problem.name + ": " + problem.why);
    EXPECT_EQ(wrong, (std::vector<std::string>{"extra.dat: in the archive, not in its file list",
                                               "sized.dat: 5 bytes in the archive, 99 in its file list"}))
        << report.baseDir;
  }
}
}  // namespace
}  // namespace vh::release
