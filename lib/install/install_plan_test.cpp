/*
 * Runs planInstall over a table of small installs and compares every list of the plan, then checks
 * the messages refusal makes. The cases are plain data: listOf turns Items into a FileList,
 * FakeInstall answers the plan's questions about the disk from memory, and Expected holds the
 * lists wanted. A list that a case does not name is wanted empty, so an unexpected path fails the
 * case as well. The second test fills its plans by hand and does not depend on planInstall.
 */
#include "install/install_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/entry_name.h"

namespace vh::install {
namespace {

// One record of a list: a path ending in "/" is a folder; a file's digest is its one digit
// repeated, so that two records with the same digit have the same content.
struct Item {
  std::string path;
  std::uint64_t size = 0;
  char digest = '0';
};

// Keeps the order given and does not sort, so the plan is also tried on lists that are not in the
// order a parsed one has.
FileList listOf(const std::vector<Item>& items) {
  FileList list;
  for (const Item& item : items) {
    if (item.path.ends_with('/')) {
      // A FileList names its folders without the final slash. The size and digest of such an item
      // go unused.
      list.folders.push_back(item.path.substr(0, item.path.size() - 1));
    } else {
      list.files.push_back({item.path, item.size, std::string(64, item.digest)});
    }
  }
  return list;
}

// Stands in the size's place in a disk entry and marks a folder; no file has a negative size, so
// the two cannot be confused.
constexpr std::int64_t folder = -1;

// The install folder as Windows shows it: names compared as windowsCaseKey does, the folders
// above each file there, and nothing found below a file.
class FakeInstall : public InstallView {
 public:
  // What makes an entry a folder is the size given, not the final slash, which is only trimmed. An
  // empty folder is therefore written {"z/", folder}. The path is taken by copy because it is
  // trimmed here.
  explicit FakeInstall(const std::vector<std::pair<std::string, std::int64_t>>& entries) {
    for (auto [path, size] : entries) {
      if (path.ends_with('/')) path.pop_back();
      // Adds the folders above an entry before the entry itself: "a/b/c/x.pak" brings "a", "a/b"
      // and "a/b/c", so a case need not name them.
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        add(path.substr(0, slash), folder);
      }
      add(path, size);
    }
  }

  std::optional<Found> stat(std::string_view relative) const override {
    // Looked up by case key, so asking for "DATA/A.PAK" finds an entry given as "Data/a.pak", as
    // the case with a renamed folder needs.
    auto at = entries_.find(windowsCaseKey(relative));
    if (at == entries_.end()) return std::nullopt;
    return at->second.found;
  }

  std::vector<std::string> filesBelow(std::string_view relative) const override {
    // The slash belongs to the prefix: without it a search below "maps" would also take in a file
    // such as "maps-old/x".
    const std::string prefix = windowsCaseKey(relative) + "/";
    std::vector<std::string> out;
    for (const auto& [key, entry] : entries_) {
      // Gives back the spelling of the entry, not its key, because the plan's messages show these
      // paths: "maps/mine.map" must appear as the case wrote it.
      if (key.starts_with(prefix) && !entry.found.isDirectory) out.push_back(entry.spelling);
    }
    return out;
  }

 private:
  struct Entry {
    std::string spelling;
    Found found;
  };
  void add(const std::string& path, std::int64_t size) {
    // The folder mark must not reach the size: -1 made unsigned would be 18446744073709551615.
    Found found{size == folder, size == folder ? 0 : static_cast<std::uint64_t>(size)};
    // Two files in one folder add that folder twice; the first entry stays and the second is
    // dropped.
    entries_.try_emplace(windowsCaseKey(path), Entry{path, found});
  }
  // Ordered by key, so filesBelow lists files in the same order on every run.
  std::map<std::string, Entry> entries_;
};

using Strings = std::vector<std::string>;

// The cases name these fields in braces, and C++ wants them named in the order declared here;
// moving a field means reordering the cases that use it.
struct Expected {
  Strings write = {}, keep = {}, remove = {}, fileToFolder = {}, folderToFile = {};
  Strings emptiedFolders = {}, makeFolders = {};  // in the order the caller acts on them
  Strings missing = {};
  Strings blocked = {}, inconsistent = {};  // texts each message must hold, one message each
};

// Takes a copy, so the plan itself stays as planInstall left it. Sorting drops no duplicates: a
// path planned twice still makes the lists differ.
Strings sorted(Strings items) {
  std::sort(items.begin(), items.end());
  return items;
}

// The counts are compared first, so a message too many fails even when each wanted part is found.
// The ASSERT leaves this helper only, and the test goes on to its next check.
void expectMessages(const Strings& got, const Strings& wanted, const std::string& what) {
  ASSERT_EQ(got.size(), wanted.size()) << what << ": " << ::testing::PrintToString(got);
  for (const std::string& part : wanted) {
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const std::string& m) { return m.find(part) != m.npos; }))
        << what << ": no message holds \"" << part << "\" in " << ::testing::PrintToString(got);
  }
}

// Each case gives the old list, the new list, the archive and the disk, which need not agree with
// one another. In "a kept file where a folder stands is missing", the disk has "a.pak/x", so
// "a.pak" is a folder there. The old list knows no such folder, which blocks the place, and the
// archive does not bring the file, which makes it missing too: one path, two reasons.
TEST(PlanInstall, DecidesEveryPathFromTheListsTheArchiveAndWhatStandsThere) {
  struct Case {
    const char* name;
    std::optional<std::vector<Item>> old;  // nullopt: an install without a list
    std::vector<Item> next;
    std::vector<ArchiveFile> archive;
    // Path and size in bytes, or the folder mark. The size matters mostly for an install without a
    // list; with one, "settings.ini" is kept at 97 bytes though listed at 40.
    std::vector<std::pair<std::string, std::int64_t>> disk;
    Expected plan;
  };
  // Two cases traced. Emptied folders: "a", "a/b" and "z" are listed and "a/b/c" is implied by its
  // file, so the depths are 2, 1, 0 and 0, and the tie goes backwards by name, "z" before "a".
  // Without a list: "a.pak" has its listed 5 bytes and is kept, "b.pak" has 60 instead of 6 and
  // "c.pak" is not there, so both are missing, while "game.exe" comes from the archive and its 3
  // bytes on disk do not matter.
  const std::vector<Case> cases = {
      {"a changed file is written",
       std::vector<Item>{{"game.exe", 10, '1'}},
       {{"game.exe", 11, '2'}},
       {{"game.exe", 11}},
       {{"game.exe", 10}},
       {.write = {"game.exe"}}},
      {"an unchanged file the archive leaves out is kept",
       std::vector<Item>{{"game.exe", 10, '1'}, {"data/a.pak", 5, '3'}},
       {{"game.exe", 11, '2'}, {"data/a.pak", 5, '3'}},
       {{"game.exe", 11}},
       {{"game.exe", 10}, {"data/a.pak", 5}},
       {.write = {"game.exe"}, .keep = {"data/a.pak"}}},
      {"a shipped file the player edited is kept: its bytes are not read",
       std::vector<Item>{{"settings.ini", 40, '4'}},
       {{"settings.ini", 40, '4'}},
       {},
       {{"settings.ini", 97}},
       {.keep = {"settings.ini"}}},
      {"a kept file that is gone is missing",
       std::vector<Item>{{"a.pak", 5, '3'}, {"b.pak", 6, '5'}},
       {{"a.pak", 5, '3'}, {"b.pak", 6, '5'}},
       {},
       {{"b.pak", 6}},
       {.keep = {"b.pak"}, .missing = {"a.pak"}}},
      {"a changed file the archive leaves out is missing",
       std::vector<Item>{{"a.pak", 5, '3'}},
       {{"a.pak", 5, '4'}},
       {},
       {{"a.pak", 5}},
       {.missing = {"a.pak"}}},
      {"a kept file where a folder stands is missing",
       std::vector<Item>{{"a.pak", 5, '3'}},
       {{"a.pak", 5, '3'}},
       {},
       {{"a.pak/x", 1}},
       {.missing = {"a.pak"}, .blocked = {"a.pak: "}}},
      // The disk is not asked about what goes: an answer that failed would keep an old file.
      {"a file the new version drops is deleted, whether or not it is still there",
       std::vector<Item>{{"game.exe", 10, '1'}, {"old.dll", 3, '2'}, {"gone.dll", 3, '3'}},
       {{"game.exe", 10, '1'}},
       {},
       {{"game.exe", 10}, {"old.dll", 3}, {"player.sav", 9}},
       {.keep = {"game.exe"}, .remove = {"gone.dll", "old.dll"}}},
      {"a file that becomes a folder",
       std::vector<Item>{{"mods", 3, '1'}},
       {{"mods/", 0}, {"mods/a.pak", 4, '2'}},
       {{"mods/a.pak", 4}},
       {{"mods", 3}},
       {.write = {"mods/a.pak"}, .fileToFolder = {"mods"}}},
      {"a file that becomes an empty folder is made after the file goes",
       std::vector<Item>{{"Saves", 3, '1'}},
       {{"saves/", 0}},
       {},
       {{"Saves", 3}},
       {.fileToFolder = {"Saves"}, .makeFolders = {"saves"}}},
      {"a file that becomes a folder only a deeper listed folder implies",
       std::vector<Item>{{"mods", 3, '1'}},
       {{"mods/maps/", 0}},
       {},
       {{"mods", 3}},
       {.fileToFolder = {"mods"}, .makeFolders = {"mods", "mods/maps"}}},
      {"a player's file where a folder must go",
       std::vector<Item>{{"game.exe", 10, '1'}},
       {{"game.exe", 10, '1'}, {"mods/a.pak", 4, '2'}},
       {{"mods/a.pak", 4}},
       {{"game.exe", 10}, {"mods", 3}},
       {.write = {"mods/a.pak"}, .keep = {"game.exe"}, .blocked = {"mods: the new version has a folder here"}}},
      {"without a list, a file where a folder must go",
       std::nullopt,
       {{"mods/maps/a.pak", 4, '2'}},
       {{"mods/maps/a.pak", 4}},
       {{"mods", 3}},
       {.write = {"mods/maps/a.pak"}, .blocked = {"mods: the new version has a folder here"}}},
      {"without a list, a file where a folder only a deeper listed folder implies",
       std::nullopt,
       {{"mods/maps/", 0}},
       {},
       {{"mods", 3}},
       {.makeFolders = {"mods", "mods/maps"}, .blocked = {"mods: the new version has a folder here"}}},
      {"a folder that becomes a file goes with the listed files in it",
       std::vector<Item>{{"maps/", 0}, {"maps/a.map", 4, '1'}, {"maps/deep/b.map", 5, '2'}},
       {{"maps", 9, '3'}},
       {{"maps", 9}},
       {{"maps/a.map", 4}, {"maps/deep/b.map", 5}},
       {.write = {"maps"}, .folderToFile = {"maps"}}},
      {"a folder that must become a file but holds a player's file",
       std::vector<Item>{{"maps/", 0}, {"maps/a.map", 4, '1'}},
       {{"maps", 9, '3'}},
       {{"maps", 9}},
       {{"maps/a.map", 4}, {"maps/mine.map", 7}},
       {.write = {"maps"},
        .blocked = {"maps: the new version has a file here, and this folder holds files the launcher did not install "
                    "(maps/mine.map)"}}},
      {"without a list, a folder where a file must go",
       std::nullopt,
       {{"maps", 9, '3'}},
       {{"maps", 9}},
       {{"maps/a.map", 4}},
       {.write = {"maps"}, .blocked = {"maps: the new version has a file here"}}},
      {"a name that changes only in letter case is written, never deleted",
       std::vector<Item>{{"Readme.txt", 3, '1'}},
       {{"README.TXT", 4, '2'}},
       {{"README.TXT", 4}},
       {{"Readme.txt", 3}},
       {.write = {"README.TXT"}}},
      {"a kept file whose folder changes letter case",
       std::vector<Item>{{"Data/", 0}, {"Data/a.pak", 3, '1'}},
       {{"DATA/", 0}, {"DATA/A.PAK", 3, '1'}},
       {},
       {{"Data/a.pak", 3}},
       {.keep = {"DATA/A.PAK"}}},
      {"a listed folder that leaves keeps the player's files in it",
       std::vector<Item>{{"mods/", 0}, {"mods/a.pak", 4, '1'}, {"game.exe", 10, '2'}},
       {{"game.exe", 10, '2'}},
       {},
       {{"mods/a.pak", 4}, {"mods/mine.pak", 8}, {"game.exe", 10}},
       {.keep = {"game.exe"}, .remove = {"mods/a.pak"}, .emptiedFolders = {"mods"}}},
      {"folders that leave are emptied deepest first",
       std::vector<Item>{{"a/", 0}, {"a/b/", 0}, {"a/b/c/x.pak", 1, '1'}, {"z/", 0}},
       {},
       {},
       {{"a/b/c/x.pak", 1}, {"z/", folder}},
       {.remove = {"a/b/c/x.pak"}, .emptiedFolders = {"a/b/c", "a/b", "z", "a"}}},
      {"a listed folder the new version lacks is emptied, whether or not it is still there",
       std::vector<Item>{{"extras/", 0}}, {}, {}, {}, {.emptiedFolders = {"extras"}}},
      {"without a list: files there with their listed size are kept, nothing is deleted",
       std::nullopt,
       {{"game.exe", 10, '1'}, {"a.pak", 5, '2'}, {"b.pak", 6, '3'}, {"c.pak", 7, '4'}},
       {{"game.exe", 10}},
       {{"game.exe", 3}, {"a.pak", 5}, {"b.pak", 60}, {"old.dll", 4}, {"old/", folder}},
       {.write = {"game.exe"}, .keep = {"a.pak"}, .missing = {"b.pak", "c.pak"}}},
      {"an empty listed folder is made when it is not there",
       std::vector<Item>{{"game.exe", 10, '1'}},
       {{"game.exe", 10, '1'}, {"saves/", 0}, {"screenshots/", 0}, {"data/", 0}, {"data/a.pak", 2, '2'}},
       {{"data/a.pak", 2}},
       {{"game.exe", 10}, {"screenshots/", folder}},
       {.write = {"data/a.pak"}, .keep = {"game.exe"}, .makeFolders = {"saves"}}},
      {"archive entries its list does not name, or names with another size",
       std::vector<Item>{{"game.exe", 10, '1'}},
       {{"game.exe", 10, '1'}, {"a.pak", 5, '2'}},
       {{"a.pak", 6}, {"stray.dll", 1}},
       {{"game.exe", 10}},
       {.keep = {"game.exe"},
        .inconsistent = {"a.pak: 6 bytes in the archive, 5 in its file list",
                         "stray.dll: in the archive, not in its file list"}}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure below, also to those reported from inside
    // expectMessages.
    SCOPED_TRACE(c.name);
    // Old list, new list and disk are held in variables because PlanInput takes pointers to them,
    // which must stay valid through the call. A case without an old list passes a null pointer.
    const std::optional<FileList> old = c.old ? std::optional(listOf(*c.old)) : std::nullopt;
    const FileList next = listOf(c.next);
    const FakeInstall disk(c.disk);
    const InstallPlan plan = planInstall({old ? &*old : nullptr, &next, c.archive, &disk});
    // Sorted on both sides: for these lists the test asks which paths they hold, not in what
    // order.
    EXPECT_EQ(sorted(plan.write), sorted(c.plan.write));
    EXPECT_EQ(sorted(plan.keep), sorted(c.plan.keep));
    EXPECT_EQ(sorted(plan.remove), sorted(c.plan.remove));
    EXPECT_EQ(sorted(plan.fileToFolder), sorted(c.plan.fileToFolder));
    EXPECT_EQ(sorted(plan.folderToFile), sorted(c.plan.folderToFile));
    // These two are compared as they come, since their order counts: emptied folders run from the
    // deepest up, and folders to make run from the parent down, "mods" before "mods/maps".
    EXPECT_EQ(plan.emptiedFolders, c.plan.emptiedFolders);
    EXPECT_EQ(plan.makeFolders, c.plan.makeFolders);
    EXPECT_EQ(sorted(plan.missing), sorted(c.plan.missing));
    // Here the case gives just a part of each message, such as "a.pak: ", and the count must match
    // as well.
    expectMessages(plan.blocked, c.plan.blocked, "blocked");
    expectMessages(plan.inconsistent, c.plan.inconsistent, "inconsistent");
    // The wanted answer is worked out from the case, not from the plan, so it also checks
    // applies() itself.
    EXPECT_EQ(plan.applies(), c.plan.missing.empty() && c.plan.blocked.empty() && c.plan.inconsistent.empty());
  }
}

TEST(PlanInstall, RefusalNamesWhatStopsTheUpdate) {
  struct Case {
    const char* name;
    // Used here as input, not as a result: its lists are copied into the plan that refusal gets.
    Expected plan;
    const char* message;  // "" when the plan applies
  };
  // The messages are compared whole, so in the cases with several reasons the text of a lower one
  // must not appear. One missing path gives "1 file" and five give "5 files", of which three are
  // named. The line feed in "bad\nname" comes out as the four characters \x0a.
  const Case cases[] = {
      {"applies", {.write = {"a"}, .keep = {"b"}, .remove = {"c"}}, ""},
      {"one file missing",
       {.missing = {"data/a.pak"}},
       "the archive cannot bring this install to v1.2.0: 1 file of that version neither in the archive nor here as "
       "the installed version has them (data/a.pak); a full archive is needed"},
      {"many files missing, a few named",
       {.missing = {"a", "b", "c", "d", "e"}},
       "the archive cannot bring this install to v1.2.0: 5 files of that version neither in the archive nor here as "
       "the installed version has them (a, b, c, …); a full archive is needed"},
      {"blocked before missing",
       {.missing = {"a"}, .blocked = {"maps: the new version has a file here"}},
       "the archive cannot bring this install to v1.2.0: maps: the new version has a file here"},
      {"inconsistent before all",
       {.missing = {"a"}, .blocked = {"b: x"}, .inconsistent = {"c: in the archive, not in its file list"}},
       "the archive cannot bring this install to v1.2.0: it disagrees with its own file list (c: in the archive, not "
       "in its file list)"},
      {"a path's control characters shown escaped",
       {.missing = {"bad\nname"}},
       "the archive cannot bring this install to v1.2.0: 1 file of that version neither in the archive nor here as "
       "the installed version has them (bad\\x0aname); a full archive is needed"},
  };
  for (const Case& c : cases) {
    // The folder lists are not copied: no case here sets them, and refusal does not read them.
    InstallPlan plan;
    plan.write = c.plan.write;
    plan.keep = c.plan.keep;
    plan.remove = c.plan.remove;
    plan.missing = c.plan.missing;
    plan.blocked = c.plan.blocked;
    plan.inconsistent = c.plan.inconsistent;
    // Passed without the "v", which refusal puts in front itself.
    const Status status = refusal(plan, "1.2.0");
    if (std::string_view(c.message).empty()) {
      EXPECT_TRUE(status) << c.name << ": " << status.error().message();
    } else {
      // Ends the test when a plan that should be refused is let through, since the next line needs
      // an error to read.
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().message(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace vh::install
