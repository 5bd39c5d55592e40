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
  const auto good = test::shellLink("C:\\Games\\VH\\VANTERHOLME.exe", "", true, 20);
  EXPECT_EQ(shortcutTarget({}), std::nullopt);
  EXPECT_EQ(shortcutTarget(asBytes("not a link at all, just some text of the right length........................")),
            std::nullopt);
  // Cut anywhere before the end of the path's NUL.
  for (std::size_t size : {std::size_t{4}, std::size_t{0x4C}, std::size_t{0x4C + 22}, good.size() - 10})
    EXPECT_EQ(shortcutTarget(std::span(good).first(size)), std::nullopt) << size;
  auto noInfo = good;
  noInfo[0x14] &= ~0x2;
  EXPECT_EQ(shortcutTarget(noInfo), std::nullopt);
  auto hugeList = good;
  hugeList[0x4C] = 0xFF;
  hugeList[0x4D] = 0xFF;
  EXPECT_EQ(shortcutTarget(hugeList), std::nullopt);
}

}  // namespace
}  // namespace vh::install
