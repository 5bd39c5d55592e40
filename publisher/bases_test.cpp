/*
 * Tests cumulative archives end to end on small folder trees in temporary directories. The rows
 * table gives each name's content in the new version and in two bases; column() turns one of these
 * into Contents, makeFolder() puts that on disk, and readFolder() reads a folder back into the
 * same form for comparison. The CumulativeArchive cases pack with packFolder(), while the
 * BaseReport cases build archives by hand with zip::Writer and pass them to compareWithBases().
 */
#include "bases.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/path.h"
#include "core/text.h"
#include "extract_safe.h"
#include "platform/platform.h"
#include "release.h"
#include "staged_file.h"
#include "tests/support/testutil.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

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
  auto tree = listTree(dir);
  EXPECT_TRUE(tree) << tree.error().message();
  if (!tree) return out;
  std::set<std::string> parents;
  for (const TreeEntry& entry : *tree) {
    // One parent per entry is enough because the tree lists folders too:
    // "nested/deep/unchanged.dat" marks "nested/deep", and the folder "nested/deep" in turn marks
    // "nested".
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

// One name across the new version and two bases: its content in each (nullopt: absent), and
// whether a cumulative archive must carry it.
struct Row {
  std::string name;
  std::optional<std::string> current, baseA, baseB;
  bool packed;
};

// An empty string means present without content, as for folders, and differs from nullopt. "new!"
// and "old!" have equal lengths, so comparing sizes is not enough to find that change. The two
// rows where a single base differs show that one base is enough for an entry to be packed. A
// further deleted name must also be added to the first test, which spells out "deleted.dat".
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
  auto packed = packFolder(current, bases);
  ASSERT_TRUE(packed) << packed.error().message();
  // "nested/" and "nested/deep/" are rightly absent from this set: both bases have these folders,
  // so they need no entries.
  std::set<std::string> want;
  for (const Row& row : rows) {
    if (row.packed) want.insert(row.name);
  }
  EXPECT_EQ(entryNames(packed->bytes), want);

  ASSERT_EQ(packed->bases.size(), 2u);
  for (const BaseReport& report : packed->bases) {
    EXPECT_EQ(report.deleted, (std::vector<std::string>{"deleted.dat"})) << report.baseDir;
    EXPECT_TRUE(report.wrong.empty()) << report.baseDir;
  }

  // Applied the launcher's way over each base, the archive gives the new version; what was
  // deleted since the base stays.
  const std::string archivePath = tmp / "update.zip";
  ASSERT_TRUE(platform::writeFile(archivePath, packed->bytes, 0644));
  // Extraction changes the base folders in place, so it has to come after packFolder() has
  // compared against them.
  for (const std::string& base : bases) {
    ASSERT_TRUE(launcher::extractZipSafe(archivePath, base, ""));
    Contents expected = column(&Row::current);
    expected["deleted.dat"] = "gone";
    EXPECT_EQ(readFolder(base), expected) << base;
  }
}

TEST(CumulativeArchive, WithoutBasesHoldsEverythingAndSameFolderGivesSameBytes) {
  test::TempDir tmp;
  makeFolder(tmp / "v", column(&Row::current));
  auto first = packFolder(tmp / "v");
  auto second = packFolder(tmp / "v");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes, second->bytes);
  EXPECT_TRUE(first->bases.empty());
  std::set<std::string> want;
  for (const Row& row : rows) {
    if (row.current) want.insert(row.name);
  }
  // With no bases each folder gets its own entry, even one that its files would bring along. The
  // table has no rows for these two, so they are added by hand.
  want.insert({"nested/", "nested/deep/"});
  EXPECT_EQ(entryNames(first->bytes), want);
}

TEST(CumulativeArchive, UnreadableBaseIsNamed) {
  test::TempDir tmp;
  makeFolder(tmp / "v", {{"a", "1"}});
  // A plain file where a folder is expected makes the listing fail, and Bases::load() puts the
  // base's path in front of the error.
  test::writeText(tmp / "not-a-folder", "x");
  const std::vector<std::string> bases = {tmp / "not-a-folder"};
  auto packed = packFolder(tmp / "v", bases);
  ASSERT_FALSE(packed);
  EXPECT_NE(packed.error().message().find("base " + bases[0] + ": "), std::string::npos) << packed.error().message();
}

// The report on archives made by hand, the way a foreign or stale archive would be.
TEST(BaseReport, NamesWhatAnArchiveLeavesWrongPerBase) {
  test::TempDir tmp;
  const std::string current = tmp / "new", baseA = tmp / "a", baseB = tmp / "b";
  makeFolder(current, {{"same.dat", "s"},
                       {"only-b-differs.dat", "2"},
                       {"in-archive.dat", "new"},
                       {"stale-in-archive.dat", "new"},
                       {"missing-everywhere.dat", "m"},
                       {"empty/", ""},
                       {"sub/x.dat", "x"}});
  // Base A lacks "missing-everywhere.dat" and files the archive brings. Base B also lacks "empty/"
  // and has an older "only-b-differs.dat".
  makeFolder(baseA, {{"same.dat", "s"}, {"only-b-differs.dat", "2"}, {"old-a.dat", "o"}, {"empty/", ""}});
  makeFolder(baseB, {{"same.dat", "s"}, {"only-b-differs.dat", "1"}, {"old-b.dat", "o"}, {"old-dir/f.dat", "o"}});

  zip::Writer writer;
  ASSERT_TRUE(writer.addFile("in-archive.dat", test::bytes("new")));
  ASSERT_TRUE(writer.addFile("stale-in-archive.dat", test::bytes("old")));
  // Normalised to "sub/x.dat", this entry supplies both the file and its folder "sub", so neither
  // may be reported as missing.
  ASSERT_TRUE(writer.addFile(".\\sub\\x.dat", test::bytes("x")));  // read as the extractor reads it
  ASSERT_TRUE(writer.addFile("extra.dat", test::bytes("?")));
  auto bytes = writer.finish();
  ASSERT_TRUE(bytes);
  auto archive = zip::Archive::openMemory(*bytes);
  ASSERT_TRUE(archive);

  const std::vector<std::string> bases = {baseA, baseB};
  auto reports = compareWithBases(archiveFiles(*archive), current, bases);
  ASSERT_TRUE(reports) << reports.error().message();
  ASSERT_EQ(reports->size(), 2u);

  auto names = [](const BaseReport& report) {
    std::vector<std::string> out;
    for (const BaseProblem& problem : report.wrong) out.push_back(problem.name);
    return out;
  };
  const BaseReport& a = (*reports)[0];
  const BaseReport& b = (*reports)[1];
  EXPECT_EQ(a.baseDir, baseA);
  // "extra.dat" and "stale-in-archive.dat" are faults of the archive itself and so appear for both
  // bases.
  EXPECT_EQ(names(a), (std::vector<std::string>{"extra.dat", "missing-everywhere.dat", "stale-in-archive.dat"}));
  // Folders are reported without a closing slash, and "empty" sorts before "extra.dat".
  EXPECT_EQ(names(b), (std::vector<std::string>{"empty", "extra.dat", "missing-everywhere.dat", "only-b-differs.dat",
                                                "stale-in-archive.dat"}));
  EXPECT_EQ(a.deleted, (std::vector<std::string>{"old-a.dat"}));
  // "old-dir/f.dat" is listed but "old-dir" is not, since the report names deleted files and no
  // folders.
  EXPECT_EQ(b.deleted, (std::vector<std::string>{"old-b.dat", "old-dir/f.dat"}));
  // These checks cannot be skipped unnoticed: the list of names above already proves that both
  // problems are present.
  for (const BaseProblem& problem : b.wrong) {
    if (problem.name == "only-b-differs.dat") {
      EXPECT_EQ(problem.why, "the base's copy differs and the archive does not replace it");
    }
    if (problem.name == "stale-in-archive.dat") {
      EXPECT_EQ(problem.why, "the archive's copy differs from the new version");
    }
  }
}

TEST(BaseReport, CorruptEntryIsAnErrorNamingIt) {
  test::TempDir tmp;
  makeFolder(tmp / "new", {{"a.dat", "aaaa"}});
  makeFolder(tmp / "base", {});
  zip::Writer writer;
  // Stored data lies in the archive as plain bytes. The name "a.dat" has 5 bytes, so the first
  // data byte is at 30 + 5 = 35, and flipping its lowest bit breaks the match with the recorded
  // CRC-32.
  ASSERT_TRUE(writer.addFile("a.dat", test::bytes("aaaa"), zip::Writer::Method::stored));
  auto bytes = writer.finish();
  ASSERT_TRUE(bytes);
  // The stored data follows the 30-byte local header and the name; change one byte of it.
  (*bytes)[30 + 5] ^= 1;
  // Opening still succeeds because the headers are untouched; the damage shows when the entry's
  // data is read.
  auto archive = zip::Archive::openMemory(*bytes);
  ASSERT_TRUE(archive);
  const std::vector<std::string> bases = {tmp / "base"};
  // The digest fails before any comparison, so the result is an error and not a "differs" problem
  // in a report.
  auto reports = compareWithBases(archiveFiles(*archive), tmp / "new", bases);
  ASSERT_FALSE(reports);
  EXPECT_NE(reports.error().message().find("archive entry a.dat: "), std::string::npos) << reports.error().message();
}

}  // namespace
}  // namespace vh::release
