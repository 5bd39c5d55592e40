#include "platform/folder_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/platform_steps.h"
#include "tests/support/testutil.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vh::platform {
namespace {

// Writes down what the walk shows, as "visit REL", "leave REL" and "unlisted REL" (REL "" for
// the folder walked), and each visited entry's path.
class Recorder : public FolderVisitor {
 public:
  Status visit(const WalkEntry& entry) override {
    events.push_back("visit " + entry.relative);
    paths[entry.relative] = entry.path;
    return {};
  }
  Status leave(const WalkEntry& folder) override {
    events.push_back("leave " + folder.relative);
    return {};
  }
  Status unlisted(const WalkEntry& folder, const Error& error) override {
    events.push_back("unlisted " + folder.relative);
    if (stopOnUnlisted) return fail(error);
    return {};
  }

  bool stopOnUnlisted = true;
  std::vector<std::string> events;
  std::map<std::string, std::string> paths;
};

// A tree the test spells out, listed in an order of its own (not sorted), keyed by the path
// the walk asks for; a folder absent from it cannot be listed.
struct Tree {
  std::map<std::string, std::vector<DirEntry>> folders;
  std::vector<std::string> asked;

  Listing listing() {
    return [this](std::string_view path) -> Result<std::vector<DirEntry>> {
      asked.emplace_back(path);
      auto found = folders.find(std::string(path));
      if (found == folders.end()) return fail("list " + std::string(path) + ": refused");
      return found->second;
    };
  }
};

const std::string sep(1, steps::childSeparator());

Tree sampleTree(const std::string& root) {
  Tree tree;
  tree.folders[root] = {{"z.txt", false, false},
                        {"a", true, false},
                        {"to-folder", true, true},
                        {"B.txt", false, false},
                        {"to-file", false, true}};
  tree.folders[root + sep + "a"] = {{"inner", true, false}, {"f", false, false}};
  tree.folders[root + sep + "a" + sep + "inner"] = {};
  tree.folders[root + sep + "to-folder"] = {{"never", false, false}};
  return tree;
}

// Depth first, names by their bytes ("B" before "a"), a folder before what it holds and left
// after it; links visited as themselves and never listed.
TEST(FolderWalk, DepthFirstInByteOrderAndLinksNeverListed) {
  Tree tree = sampleTree("R");
  Recorder recorder;
  ASSERT_TRUE(walkFolder(tree.listing(), "R", recorder));
  const std::vector<std::string> expected{"visit B.txt",   "visit a", "visit a/f",     "visit a/inner",
                                          "leave a/inner", "leave a", "visit to-file", "visit to-folder",
                                          "visit z.txt",   "leave "};
  EXPECT_EQ(recorder.events, expected);
  EXPECT_EQ(tree.asked, (std::vector<std::string>{"R", "R" + sep + "a", "R" + sep + "a" + sep + "inner"}));
  EXPECT_EQ(recorder.paths["a/inner"], "R" + sep + "a" + sep + "inner");
}

// A root that ends in a separator gets no second one before its names.
TEST(FolderWalk, RootWithItsOwnSeparator) {
  for (const std::string root : {"R/", "R\\"}) {
    Tree tree = sampleTree(root);
    tree.folders[root + "a"] = tree.folders[root + sep + "a"];
    tree.folders[root + "a" + sep + "inner"] = {};
    Recorder recorder;
    ASSERT_TRUE(walkFolder(tree.listing(), root, recorder)) << root;
    EXPECT_EQ(recorder.paths["a/f"], root + "a" + sep + "f");
  }
}

// A folder that cannot be listed ends the walk with its error, unless the visitor goes on
// past it: then nothing below it is visited and it is not left.
TEST(FolderWalk, UnlistedFolderEndsTheWalkOrIsPassed) {
  struct Case {
    bool stop;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {true, {"visit B.txt", "visit a", "unlisted a"}},
      {false, {"visit B.txt", "visit a", "unlisted a", "visit to-file", "visit to-folder", "visit z.txt", "leave "}},
  };
  for (const Case& c : cases) {
    Tree tree = sampleTree("R");
    tree.folders.erase("R" + sep + "a");
    Recorder recorder;
    recorder.stopOnUnlisted = c.stop;
    auto walked = walkFolder(tree.listing(), "R", recorder);
    EXPECT_EQ(walked.has_value(), !c.stop);
    if (!walked) {
      EXPECT_EQ(walked.error().message(), "list R" + sep + "a: refused");
    }
    EXPECT_EQ(recorder.events, c.events) << c.stop;
  }
  Tree empty;
  Recorder recorder;
  auto walked = walkFolder(empty.listing(), "gone", recorder);
  ASSERT_FALSE(walked);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"unlisted "});
}

#ifndef _WIN32
// On disk: a link back up the tree and a link out of it are shown once each and the walk ends,
// never reaching what is outside.
TEST(FolderWalk, LinksOnDiskEndTheWalk) {
  test::TempDir tmp;
  ASSERT_TRUE(makeDirs(tmp / "outside"));
  test::writeText(tmp / "outside/secret.txt", "x");
  ASSERT_TRUE(makeDirs(tmp / "tree/sub"));
  test::writeText(tmp / "tree/sub/file.txt", "x");
  ASSERT_EQ(::symlink((tmp / "tree").c_str(), (tmp / "tree/sub/loop").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "tree/out").c_str()), 0);
  Recorder recorder;
  ASSERT_TRUE(walkFolder(listDirectory, tmp / "tree", recorder));
  const std::vector<std::string> expected{"visit out",      "visit sub", "visit sub/file.txt",
                                          "visit sub/loop", "leave sub", "leave "};
  EXPECT_EQ(recorder.events, expected);
}
#endif

}  // namespace
}  // namespace vh::platform
