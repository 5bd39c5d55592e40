#include "folder_pick.h"

#include <gtest/gtest.h>

namespace vh::installer {
namespace {

TEST(FolderPick, AddsTheProductFolderUnlessThePickIsOne) {
  struct Case {
    const char* picked;
    const char* expected;
  };
  const Case cases[] = {
      {"D:\\Games", "D:\\Games\\VANTERHOLME"},
      {"D:\\Games\\vanterholme", "D:\\Games\\vanterholme"},  // any case matches; the pick's own stays
      {"D:\\Games\\VanterHolme\\", "D:\\Games\\VanterHolme\\"},
      {"D:\\Games\\VANTERHOLME-old", "D:\\Games\\VANTERHOLME-old\\VANTERHOLME"},
      {"D:\\VANTERHOLMEX", "D:\\VANTERHOLMEX\\VANTERHOLME"},
      {"D:\\Games\\", "D:\\Games\\VANTERHOLME"},
      {"C:\\", "C:\\VANTERHOLME"},
      {"C:", "C:VANTERHOLME"},  // the drive's current folder, as the join rule has it
      {"\\\\server\\share", "\\\\server\\share\\VANTERHOLME"},
      {"\\\\server\\share\\", "\\\\server\\share\\VANTERHOLME"},
      // A share named like the product is a volume, not a folder on it.
      {"\\\\server\\VANTERHOLME", "\\\\server\\VANTERHOLME\\VANTERHOLME"},
      {"\\\\server\\share\\games\\vanterholme", "\\\\server\\share\\games\\vanterholme"},
      // The device forms split where the path rules split them; the chooser never returns
      // these, but the rule is the same one everywhere.
      {"\\\\?\\UNC\\server\\VANTERHOLME", "\\\\?\\UNC\\server\\VANTERHOLME\\VANTERHOLME"},
      {"\\\\?\\C:\\Games\\vanterholme", "\\\\?\\C:\\Games\\vanterholme"},
      {"D:/Games/", "D:\\Games\\VANTERHOLME"},
      {"D:\\游戏", "D:\\游戏\\VANTERHOLME"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installFolderFromPick(c.picked), c.expected) << c.picked;
  }
}

}  // namespace
}  // namespace vh::installer
