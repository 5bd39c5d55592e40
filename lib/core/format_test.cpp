#include "core/format.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace vh {
namespace {

TEST(Strprintf, FormatsAnyLength) {
  EXPECT_EQ(strprintf("%s", ""), "");
  EXPECT_EQ(strprintf("%s=%d%%", "x", -42), "x=-42%");
  EXPECT_EQ(strprintf("%04d/%02d", 7, 3), "0007/03");
  EXPECT_EQ(strprintf("%zu %lld", std::size_t{5}, -1234567890123LL), "5 -1234567890123");
  std::string long_(5000, 'y');
  EXPECT_EQ(strprintf("<%s>", long_.c_str()), "<" + long_ + ">");
}

// Expected texts: printable characters kept, named escapes, \x for control bytes and
// ill-formed UTF-8, \u and \U for other unprintable code points.
TEST(QuoteEscaped, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"abc 123", R"("abc 123")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"C:\\Games\\VANTERHOLME", R"("C:\\Games\\VANTERHOLME")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x1f\x7f", 4), R"("\x00\x1b\x1f\x7f")"},
      {"岚石前哨 VANTERHOLME", R"("岚石前哨 VANTERHOLME")"},
      {"caf\u00e9 \U0001F600 \uFFFD", "\"caf\u00e9 \U0001F600 \uFFFD\""},
      {"\u0085\u00a0\u00ad\u2028\u3000\ufeff", R"("\u0085\u00a0\u00ad\u2028\u3000\ufeff")"},
      {"\u0378", R"("\u0378")"},  // unassigned
      {"\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
      {"\xff", R"("\xff")"},
      {"x\xe5\xb2", R"("x\xe5\xb2")"},        // truncated sequence: each byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(quoteEscaped(input), want);
}

}  // namespace
}  // namespace vh
