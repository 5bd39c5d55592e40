#include "core/progress.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace vh {
namespace {

using namespace std::chrono_literals;

TEST(ColumnWidth, CellsPerCodePoint) {
  struct Case {
    char32_t c;
    int cells;
  } cases[] = {
      {U'a', 1},          {U' ', 1},          {U'\u00e9', 1},  // Latin, precomposed
      {U'\u0301', 0},                                          // combining acute accent
      {U'\u200b', 0},     {U'\u200d', 0},                      // zero width space and joiner (format)
      {U'\t', 0},         {U'\x7f', 0},                        // controls draw nothing
      {U'岚', 2},         {U'测', 2},         {U'\u3000', 2},  // ideographs, ideographic space
      {U'\u30a2', 2},     {U'\uac00', 2},     {U'\uff21', 2},  // katakana, Hangul syllable, fullwidth A
      {U'\uff61', 1},                                          // halfwidth ideographic full stop
      {U'\U00020000', 2}, {U'\U0002a6df', 2},                  // ideographs beyond the first plane
      {U'\U0001f600', 2},                                      // emoji
      {U'\u2026', 1},     {U'\u00b7', 1},                      // ambiguous width counts one
      {U'\U0003ff00', 2},                                      // unassigned in the CJK plane: wide all the same
      {U'\U000e0001', 0},                                      // language tag (format)
      {U'\ufffd', 1},
  };
  for (const Case& c : cases) EXPECT_EQ(columnWidth(c.c), c.cells) << std::hex << static_cast<unsigned>(c.c);
}

TEST(ColumnWidth, TextColumns) {
  EXPECT_EQ(textColumns(""), 0u);
  EXPECT_EQ(textColumns("[launcher] ok"), 13u);
  EXPECT_EQ(textColumns("岚石前哨 测试"), 13u);
  EXPECT_EQ(textColumns("e\xcc\x81"), 1u);  // e + combining acute
  EXPECT_EQ(textColumns("\xff\xfe"
                        "a"),
            3u);                                   // each bad byte shows as one U+FFFD
  EXPECT_EQ(textColumns("\xf0\xa0\x80\x80"), 2u);  // U+20000, four bytes, two cells
}

TEST(FitColumns, CutsWholeCharactersAndMarksTheCut) {
  struct Case {
    std::string_view text;
    std::size_t columns;
    std::string_view want;
  } cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 5, "ab..."},
      {"abcdef", 3, "..."},
      {"abcdef", 2, "ab"},  // too narrow for the mark: the start alone
      {"abcdef", 0, ""},
      {"岚石前哨", 8, "岚石前哨"},
      {"岚石前哨", 7, "岚石..."},
      {"岚石前哨", 6, "岚..."},  // a wide character never straddles the edge
      {"a岚石", 5, "a岚石"},
      {"a岚石", 4, "a..."},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80xyz", 6, "\xf0\x9f\x98\x80..."},  // a four-byte sequence stays whole
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    std::string got = fitColumns(c.text, c.columns);
    EXPECT_EQ(got, c.want) << c.text << " in " << c.columns;
    EXPECT_LE(textColumns(got), c.columns) << c.text;
  }
}

TEST(FormatProgress, ByteCountsAndDurations) {
  struct Bytes {
    std::uint64_t bytes;
    std::string_view want;
  } bytes[] = {
      {0, "0 B"},          {999, "999 B"},          {1000, "1.0 KB"},           {999'949, "999.9 KB"},
      {999'950, "1.0 MB"}, {12'345'678, "12.3 MB"}, {1'250'000'000, "1.25 GB"},
  };
  for (const Bytes& c : bytes) EXPECT_EQ(formatByteCount(c.bytes), c.want) << c.bytes;

  struct Megabytes {
    std::uint64_t bytes;
    bool roundUp;
    std::string_view want;
  } megabytes[] = {
      {0, true, "0"},
      {1, true, "1"},
      {1, false, "0"},
      {999'999, false, "0"},
      {1'000'000, true, "1"},
      {1'000'001, true, "2"},
      {640'900'000, false, "640"},
      {1'024'000'000, true, "1,024"},
      {999'000'000, true, "999"},
      {1'234'567'000'000, false, "1,234,567"},
  };
  for (const Megabytes& c : megabytes) EXPECT_EQ(formatMegabytes(c.bytes, c.roundUp), c.want) << c.bytes;

  struct Duration {
    double seconds;
    std::string_view want;
  } durations[] = {
      {0, "0:00"},    {0.2, "0:01"},     {9, "0:09"},  {59.5, "1:00"},
      {725, "12:05"}, {3723, "1:02:03"}, {-4, "0:00"}, {1e12, "99:59:59"},
  };
  for (const Duration& c : durations) EXPECT_EQ(formatDuration(c.seconds), c.want) << c.seconds;
}

TEST(FormatProgress, TransferLine) {
  constexpr std::string_view label = "[launcher] downloading";
  struct Case {
    TransferProgress progress;
    std::size_t columns;
    std::string_view want;
  } cases[] = {
      // Total known, rate settled: everything.
      {{12'300'000, 100'000'000, 3}, 100, "[launcher] downloading 12%  12.3/100.0 MB  4.1 MB/s  0:22 left"},
      // Too early for a rate, and so for a time left.
      {{300'000, 100'000'000, 0.1}, 100, "[launcher] downloading 0%  0.3/100.0 MB"},
      // No total: bytes and rate only.
      {{5'000'000, std::nullopt, 2}, 100, "[launcher] downloading 5.0 MB  2.5 MB/s"},
      {{5'000'000, 0, 2}, 100, "[launcher] downloading 5.0 MB  2.5 MB/s"},
      // Done: 100% and no time left.
      {{100'000'000, 100'000'000, 10}, 100, "[launcher] downloading 100%  100.0/100.0 MB  10.0 MB/s"},
      // More than the total never shows more than 100%.
      {{120, 100, 1}, 100, "[launcher] downloading 100%  120/100 B  120 B/s"},
      // Resumed from 50 MB kept: the rate and the time left count only what arrived since.
      {{62'300'000, 100'000'000, 3, 50'000'000}, 100, "[launcher] downloading 62%  62.3/100.0 MB  4.1 MB/s  0:10 left"},
      {{50'000'000, 100'000'000, 3, 50'000'000}, 100, "[launcher] downloading 50%  50.0/100.0 MB"},
      // Narrow: the time left goes first, then the rate, then the counts; then it is cut.
      {{12'300'000, 100'000'000, 3}, 60, "[launcher] downloading 12%  12.3/100.0 MB  4.1 MB/s"},
      {{12'300'000, 100'000'000, 3}, 50, "[launcher] downloading 12%  12.3/100.0 MB"},
      {{12'300'000, 100'000'000, 3}, 30, "[launcher] downloading 12%"},
      {{12'300'000, 100'000'000, 3}, 20, "[launcher] downlo..."},
  };
  for (const Case& c : cases) {
    std::string got = formatTransferLine(label, c.progress, c.columns);
    EXPECT_EQ(got, c.want) << c.progress.done << " in " << c.columns;
    EXPECT_LE(textColumns(got), c.columns);
  }
}

TEST(FormatProgress, CountLineCutsTheItemFirst) {
  constexpr std::string_view label = "[launcher] extracting";
  struct Case {
    std::size_t current, total;
    std::string_view item;
    std::size_t columns;
    std::string_view want;
  } cases[] = {
      {3, 20, "data/maps.pak", 80, "[launcher] extracting 3/20 files: data/maps.pak"},
      {3, 20, "", 80, "[launcher] extracting 3/20 files"},
      {3, 20, "数据/地图包.pak", 40, "[launcher] extracting 3/20 files: 数..."},
      {3, 20, "数据/地图包.pak", 36, "[launcher] extracting 3/20 files"},  // no room for a useful name
      {3, 20, "数据/地图包.pak", 20, "[launcher] extrac..."},
  };
  for (const Case& c : cases) {
    std::string got = formatCountLine(label, c.current, c.total, c.item, c.columns);
    EXPECT_EQ(got, c.want) << c.item << " in " << c.columns;
    EXPECT_LE(textColumns(got), c.columns);
  }
}

TEST(ProgressThrottle, AtMostOnePerInterval) {
  const ProgressThrottle::Clock::time_point t0{};
  ProgressThrottle throttle(100ms);
  struct Step {
    std::chrono::milliseconds at;
    bool admitted;
  } steps[] = {
      {0ms, true},  // the first is always shown
      {1ms, false},   {99ms, false},
      {100ms, true},  // exactly one interval after the last shown
      {150ms, false}, {199ms, false},
      {250ms, true},                   // counted from the last shown (100), not from the last asked (199)
      {251ms, false}, {5000ms, true},  // a long pause: shown at once
  };
  for (const Step& s : steps) EXPECT_EQ(throttle.admit(t0 + s.at), s.admitted) << s.at.count() << " ms";
}

TEST(StatusLineBytes, RewritesInPlaceAndErasesToNothing) {
  StatusLineBytes line;
  EXPECT_FALSE(line.shown());
  EXPECT_EQ(line.erase(), "");  // nothing shown, nothing written
  EXPECT_EQ(line.replace("downloading 10%", 80), "\rdownloading 10%");
  EXPECT_TRUE(line.shown());
  // A shorter text blanks what is left of the longer one.
  EXPECT_EQ(line.replace("done 5", 80), "\rdone 5" + std::string(9, ' '));
  // Wide characters are counted in cells when blanking.
  EXPECT_EQ(line.replace("岚石前哨", 80), "\r岚石前哨");
  EXPECT_EQ(line.replace("ab", 80), "\rab" + std::string(6, ' '));
  EXPECT_EQ(line.erase(), "\r  \r");
  EXPECT_FALSE(line.shown());
  EXPECT_EQ(line.erase(), "");
}

TEST(StatusLineBytes, NeverReachesTheLastColumn) {
  StatusLineBytes line;
  EXPECT_EQ(line.replace("abcdefghij", 10), "\rabcdef...");  // 9 cells in a 10-cell console
  EXPECT_EQ(line.replace("岚石前哨岚石", 10), "\r岚石前...");
  EXPECT_EQ(line.erase(), "\r" + std::string(9, ' ') + "\r");
}

}  // namespace
}  // namespace vh
