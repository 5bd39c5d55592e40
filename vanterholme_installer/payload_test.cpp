#include "payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "crypto/crypto.h"
#include "platform/platform.h"
#include "tests/support/testutil.h"
#include "zip/zip_writer.h"

namespace vh::installer {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The headers of a PE32+ program with no sections worth the name, `size` bytes long: what the
// installer reads of itself before its payload.
Bytes programHeaders(std::size_t size) {
  Bytes b(size, 0xcc);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3c, 0x80);
  put32(b, 0x80, 0x00004550);
  put16(b, 0x80 + 20, 240);       // the optional header's size
  put16(b, 0x80 + 24, 0x20b);     // PE32+
  put32(b, 0x80 + 24 + 108, 16);  // directories
  put32(b, 0x80 + 24 + 144, 0);   // no certificate table
  put32(b, 0x80 + 24 + 148, 0);
  return b;
}

struct Built {
  Bytes program;
  std::vector<Bytes> data;
  std::vector<std::string> names, digests;
  std::uint64_t inProgram = 0;
  std::vector<DataFile> records;
  PayloadLayout layout() const { return {inProgram, records}; }
};

// The payload made as the build makes it: its first `limit` bytes after the program's
// headers (padded to 8), optionally followed by a certificate table, the rest in data files.
Bytes payloadZip(char game = 'g') {
  zip::Writer writer;
  EXPECT_TRUE(writer.addFile("VANTERHOLME.exe", test::bytes(std::string(50'000, game))));
  Bytes noise(120'000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  EXPECT_TRUE(writer.addFile("数据/noise.bin", noise, zip::Writer::Method::stored));
  return writer.finish().value();
}

// `game`: the game's one byte, which another build changes.
Built build(std::uint64_t limit, bool signedProgram, char game = 'g') {
  const Bytes zip = payloadZip(game);
  Built built;
  built.program = programHeaders(1001);
  while (built.program.size() % 8) built.program.push_back(0);
  built.inProgram = std::min<std::uint64_t>(zip.size(), limit);
  built.program.insert(built.program.end(), zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(built.inProgram));
  while (built.program.size() % 8) built.program.push_back(0);
  if (signedProgram) {
    put32(built.program, 0x80 + 24 + 144, static_cast<std::uint32_t>(built.program.size()));
    put32(built.program, 0x80 + 24 + 148, 24);
    built.program.insert(built.program.end(), 24, 0x30);
  }
  for (std::uint64_t at = built.inProgram; at < zip.size(); at += limit) {
    built.data.emplace_back(zip.begin() + static_cast<std::ptrdiff_t>(at),
                            zip.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(at + limit, zip.size())));
    built.names.push_back("vanterholme-data-" + std::to_string(built.data.size()) + ".bin");
    built.digests.push_back(encodeHex(crypto::sha256(built.data.back())));
  }
  for (std::size_t i = 0; i < built.data.size(); ++i) {
    built.records.push_back({built.names[i].c_str(), built.data[i].size(), built.digests[i].c_str()});
  }
  return built;
}

// The payload's entries as read back, or the error's text.
std::string openAndRead(const std::string& program, const PayloadLayout& layout,
                        const ProgressFn& progressFn = nullptr) {
  auto archive = openPayload(platform::realFileSystem(), program, layout, progressFn);
  if (!archive) return archive.error().message();
  std::string listing;
  for (const auto& entry : archive->entries()) {
    auto reader = archive->open(entry);
    if (!reader) return reader.error().message();
    Bytes buffer(65536);
    std::uint64_t total = 0;
    for (;;) {
      auto got = (*reader)->read(buffer);
      if (!got) return got.error().message();
      if (*got == 0) break;
      total += *got;
    }
    listing += entry.name + "=" + std::to_string(total) + ";";
  }
  return listing;
}

constexpr const char* wholePayload = "VANTERHOLME.exe=50000;数据/noise.bin=120000;";

TEST(Payload, ReadFromTheProgramAndItsDataFiles) {
  struct Case {
    const char* what;
    std::uint64_t limit;
    bool signedProgram;
    std::size_t dataFiles;
  };
  const Case cases[] = {
      {"all in the program", UINT64_MAX, false, 0},
      {"all in a signed program", UINT64_MAX, true, 0},
      {"in three pieces, signed", 50'000, true, 2},
      {"cut one byte from the end", payloadZip().size() - 1, false, 1},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Built built = build(c.limit, c.signedProgram);
    ASSERT_EQ(built.data.size(), c.dataFiles) << c.what;
    // The name a browser gives a second download: the data files are found all the same.
    const std::string program = dir / "vanterholme_installer (1).exe";
    ASSERT_TRUE(platform::writeFile(program, built.program, 0755));
    for (std::size_t i = 0; i < built.data.size(); ++i) {
      ASSERT_TRUE(platform::writeFile(dir / built.names[i], built.data[i], 0644));
    }
    std::vector<std::string> texts;
    const ProgressFn progress = [&](int position, std::string_view text) {
      EXPECT_EQ(position, 4);
      texts.emplace_back(text);
    };
    EXPECT_EQ(openAndRead(program, built.layout(), progress), wholePayload) << c.what;
    // The check tells how far it is through the data files, ending at 100 per cent.
    if (c.dataFiles == 0) {
      EXPECT_TRUE(texts.empty()) << c.what;
    } else {
      ASSERT_FALSE(texts.empty()) << c.what;
      EXPECT_EQ(texts.front().rfind("正在校验数据文件 vanterholme-data-1.bin (", 0), 0u) << texts.front();
      EXPECT_EQ(texts.back(), "正在校验数据文件 " + built.names.back() + " (100%)") << c.what;
    }
  }
}

// A data file missing, short, longer, or of another build: refused with the player's words
// naming it, before anything is read from the payload.
TEST(Payload, RefusesADataFileThatIsNotTheOneBuilt) {
  const Built built = build(50'000, false);
  const Built other = build(50'000, false, 'h');
  ASSERT_EQ(built.data.size(), 2u);
  ASSERT_EQ(built.data[1].size(), other.data[1].size());
  ASSERT_NE(built.data[1], other.data[1]);
  struct Case {
    const char* what;
    std::function<void(std::vector<Bytes>&)> change;
    std::string expected;
  };
  const std::string second = "vanterholme-data-2.bin";
  const Case cases[] = {
      {"missing", [](std::vector<Bytes>& data) { data[1].clear(); },
       "找不到数据文件 " + second + "：请把它放在安装程序所在的文件夹"},
      {"short", [](std::vector<Bytes>& data) { data[0].pop_back(); },
       "数据文件 vanterholme-data-1.bin 不完整（应有 50000 字节，只有 49999 字节）"},
      {"longer", [](std::vector<Bytes>& data) { data[0].push_back(0); },
       "数据文件 vanterholme-data-1.bin 与这个安装程序不符"},
      {"one byte changed", [](std::vector<Bytes>& data) { data[1][100] ^= 1; },
       "数据文件 " + second + " 与这个安装程序不符"},
      {"an earlier build's, of the same size", [&](std::vector<Bytes>& data) { data[1] = other.data[1]; },
       "数据文件 " + second + " 与这个安装程序不符"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    std::vector<Bytes> data = built.data;
    c.change(data);
    const std::string program = dir / "setup.exe";
    ASSERT_TRUE(platform::writeFile(program, built.program, 0755));
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (c.what == std::string("missing") && i == 1) continue;
      ASSERT_TRUE(platform::writeFile(dir / built.names[i], data[i], 0644));
    }
    const std::string got = openAndRead(program, built.layout());
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.what << ": " << got;
  }
}

// A program cut short (a download that stopped) or not a program at all.
TEST(Payload, RefusesABrokenProgram) {
  test::TempDir dir;
  const Built built = build(UINT64_MAX, false);
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"cut short", Bytes(built.program.begin(), built.program.begin() + 600)},
      {"not a program", Bytes(built.program.size(), 'x')},
      {"empty", Bytes()},
  };
  for (const auto& c : cases) {
    const std::string program = dir / "setup.exe";
    ASSERT_TRUE(platform::writeFile(program, c.bytes, 0755));
    const std::string got = openAndRead(program, built.layout());
    EXPECT_EQ(got.rfind("安装程序已损坏或不完整，请重新下载：", 0), 0u) << c.what << ": " << got;
  }
}

}  // namespace
}  // namespace vh::installer
