/*
 * Checks the link reader on link files built in memory, then the folder comparison on plain path
 * pairs. The failure cases start from one good file and damage a single thing at a time, so each
 * nullopt has one cause.
 */
#include "install/shortcut_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "tests/support/shell_link.h"

namespace vh::install {
namespace {

TEST(ShortcutTarget, ReadsTheLocalTargetInBothForms) {
  struct Case {
    std::string base, suffix;
    bool unicode;
    std::uint16_t idList;
    std::string want;
  };
  const Case cases[] = {
      {"C:\\Games\\岚石\\VANTERHOLME.exe", "", true, 20, "C:\\Games\\岚石\\VANTERHOLME.exe"},
      {"C:\\Games\\", "VH\\VANTERHOLME.exe", true, 0, "C:\\Games\\VH\\VANTERHOLME.exe"},
      {"C:\\Games\\VH\\VANTERHOLME.exe", "", false, 7, "C:\\Games\\VH\\VANTERHOLME.exe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortcutTarget(test::shellLink(c.base, c.suffix, c.unicode, c.idList)), c.want) << c.want;
}

TEST(ShortcutTarget, AnythingElseHasNone) {
  // The 20-byte list sets the cuts below: with its two size bytes it ends at 0x4C + 22, so that
  // cut leaves no link information at all.
  const auto good = test::shellLink("C:\\Games\\VH\\VANTERHOLME.exe", "", true, 20);
  EXPECT_EQ(shortcutTarget({}), std::nullopt);
  EXPECT_EQ(shortcutTarget(asBytes("not a link at all, just some text of the right length........................")),
            std::nullopt);
  // Cut anywhere before the end of the path's NUL.
  for (std::size_t size : {std::size_t{4}, std::size_t{0x4C}, std::size_t{0x4C + 22}, good.size() - 10})
    EXPECT_EQ(shortcutTarget(std::span(good).first(size)), std::nullopt) << size;
  auto noInfo = good;
  // Clears the hasLinkInfo bit in the flags at 0x14; the information itself is still there but
  // must not be read.
  noInfo[0x14] &= ~0x2;
  EXPECT_EQ(shortcutTarget(noInfo), std::nullopt);
  auto hugeList = good;
  // A list size of 0xFFFF moves the reader to 0x4C + 2 + 65535 = 65613, past the end of the data.
  hugeList[0x4C] = 0xFF;
  hugeList[0x4D] = 0xFF;
  EXPECT_EQ(shortcutTarget(hugeList), std::nullopt);
}

TEST(ShortcutPointsInto, TheFolderAndWhatTheAnsiFormLost) {
  struct Row {
    const char* target;
    const char* folder;
    bool inside;
  };
  // In the fourth row the target's space meets a folder character; only '?' may differ, so it
  // fails.
  const Row rows[] = {
      {"C:\\Games\\VH\\VANTERHOLME.exe", "C:\\Games\\VH", true},
      {"c:\\games\\vh\\VANTERHOLME.EXE", "C:\\Games\\VH\\", true},
      {"Z:\\tmp\\?? ??\\VANTERHOLME.exe", "Z:\\tmp\\岚石 游戏", true},  // as Wine writes it
      {"Z:\\tmp\\?? ??\\VANTERHOLME.exe", "Z:\\tmp\\岚石游戏", false},
      {"C:\\Games\\VH2\\VANTERHOLME.exe", "C:\\Games\\VH", false},
      {"C:\\Games\\VANTERHOLME.exe", "C:\\Games\\VH", false},
      {"C:\\Games\\VH", "C:\\Games\\VH", false},  // the folder itself is no file in it
      {"D:\\Games\\VH\\VANTERHOLME.exe", "C:\\Games\\VH", false},
      {"C:\\VANTERHOLME.exe", "C:\\", true},
  };
  for (const auto& row : rows) EXPECT_EQ(shortcutPointsInto(row.target, row.folder), row.inside) << row.target;
}

}  // namespace
}  // namespace vh::install
