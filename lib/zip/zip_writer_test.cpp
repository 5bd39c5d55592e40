/*
 * Builds archives through the writer and checks them from two sides: raw header fields picked out
 * at fixed byte offsets, and entries as the reader lists and unpacks them. The in-memory cases go
 * through one helper that makes a fresh writer, lets a callback fill it, and finishes it; the disk
 * and sink cases drive the writer themselves, on files in a temporary folder of their own. Test
 * data comes from a fixed seed or from short literals, so whole archives can be compared byte for
 * byte across the different ways of adding the same file.
 */
#include "zip/zip_writer.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/testutil.h"
#include "tests/support/zip_test_util.h"
#include "zip/zip_reader.h"

namespace vh::zip {
namespace {

using namespace vh::zip::test;

// A linear congruential generator with a fixed seed, so equal `n` gives equal bytes. The product
// wraps modulo 2^32, which unsigned arithmetic allows. Each byte is one of the seven letters 'a'
// to 'g': the first state is 3554416254, its upper half 54236 is divisible by 7, so the first byte
// is 'a'. Seven values need under three bits each, so deflate can shrink the data.
std::vector<std::uint8_t> sample(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>((x >> 16) % 7 + 'a');  // some redundancy, not all
  }
  return v;
}

// A failed ASSERT inside `add` returns from that callback only: finish() still runs on whatever
// was added, and the test goes on. When finish() fails the result is an empty vector, so a caller
// that reads offsets from it depends on the build having worked.
std::vector<std::uint8_t> build(const std::function<void(Writer&)>& add) {
  Writer writer;
  add(writer);
  auto zip = writer.finish();
  EXPECT_TRUE(zip) << zip.error().message();
  return zip ? *zip : std::vector<std::uint8_t>();
}

TEST(ZipWriter, SameInputSameBytes) {
  const auto data = sample(200'000);
  auto make = [&](Writer& w) {
    ASSERT_TRUE(w.addFile("VANTERHOLME.exe", data));
    ASSERT_TRUE(w.addFile("version.txt", toBytes("0.9.0\n"), Writer::Method::stored));
    ASSERT_TRUE(w.addDirectory("saves"));
  };
  auto first = build(make);
  auto second = build(make);
  // Two builds made moments apart could agree even with a stamp taken from the clock, as DOS time
  // counts in two-second steps; hence the stamp's own checks below.
  EXPECT_EQ(first, second);

  // The fixed time stamp: 00:00 on 1980-01-01 in the local header and the central one.
  EXPECT_EQ(get16(first, 10), 0);
  // A DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day from bit 0:
  // 0 + (1 << 5) + 1 = 0x21.
  EXPECT_EQ(get16(first, 12), 0x21);
  const std::size_t central = centralDirectory(first);
  // Both fields sit two bytes further on than in the local header, because the central one has
  // "version made by" ahead of them.
  EXPECT_EQ(get16(first, central + 12), 0);
  EXPECT_EQ(get16(first, central + 14), 0x21);
}

// What every entry carries: no data descriptor, DOS as creator, version 2.0, and the
// folder's DOS attribute, and no ZIP64 records for a small archive.
TEST(ZipWriter, Headers) {
  auto zip = build([](Writer& w) {
    ASSERT_TRUE(w.addFile("a.txt", toBytes("alpha alpha alpha")));
    ASSERT_TRUE(w.addDirectory("folder"));
  });
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive) << archive.error().message();
  const auto& entries = archive->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].flags, 0);
  EXPECT_EQ(entries[0].creatorSystem, 0);
  EXPECT_EQ(entries[0].externalAttributes, 0u);
  EXPECT_EQ(entries[1].name, "folder/");
  EXPECT_EQ(entries[1].externalAttributes, 0x10u);
  EXPECT_EQ(entries[1].method, 0);
  EXPECT_EQ(entries[1].uncompressedSize, 0u);

  const std::size_t central = centralDirectory(zip);
  EXPECT_EQ(get16(zip, central + 4), 20) << "version made by";
  EXPECT_EQ(get16(zip, central + 6), 20) << "version needed";
  EXPECT_EQ(get16(zip, 4), 20) << "local version needed";
  // The first entry starts at byte 0, so these are plain local header offsets: CRC at 14,
  // compressed size at 18, full size at 22. With no data descriptor, a reader going front to back
  // has only these.
  EXPECT_EQ(get32(zip, 14), entries[0].crc32) << "sizes and CRC are in the local header";
  EXPECT_EQ(get32(zip, 18), entries[0].compressedSize);
  EXPECT_EQ(get32(zip, 22), entries[0].uncompressedSize);
  // The end record closes with the comment's length. It must be 0 for the next check, which counts
  // 22 bytes back for the end record and 20 more for where a locator would be.
  EXPECT_EQ(get16(zip, zip.size() - 2), 0) << "no comment";
  EXPECT_NE(get32(zip, zip.size() - 22 - 20), 0x07064b50u) << "no ZIP64 locator";
}

TEST(ZipWriter, Utf8FlagOnlyForNonAsciiNames) {
  const std::string chinese = "\xe5\xb2\x9a\xe7\x9f\xb3.txt";  // 岚石.txt
  auto zip = build([&](Writer& w) {
    ASSERT_TRUE(w.addFile("plain.txt", toBytes("x")));
    ASSERT_TRUE(w.addFile(chinese, toBytes("y")));
  });
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive);
  // 0x800 is 1 << 11, the UTF-8 name flag.
  EXPECT_EQ(archive->entries()[0].flags & 0x800, 0);
  EXPECT_EQ(archive->entries()[1].flags & 0x800, 0x800);
  EXPECT_EQ(archive->entries()[1].name, chinese);
  // The flags are kept twice, so the local copy is checked too, at offset 6 of the second entry's
  // own header.
  const std::size_t secondLocal = archive->entries()[1].localHeaderOffset;
  EXPECT_EQ(get16(zip, secondLocal + 6) & 0x800, 0x800) << "local header flag";
}

// 70,000 entries do not fit the plain end record: the ZIP64 end record and locator carry
// the count, and the reader takes it from there.
TEST(ZipWriter, Zip64EndRecordForManyEntries) {
  // The plain record counts entries in 16 bits, at most 65,535; cut to that width, 70,000 would
  // read as 4,464.
  constexpr std::size_t count = 70'000;
  auto zip = build([](Writer& w) {
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(w.addFile("f" + std::to_string(i), {}, Writer::Method::stored));
    }
  });
  // 0xFFFF in the total count tells a reader to take the number from the ZIP64 record, found
  // through the locator in the 20 bytes before this record.
  EXPECT_EQ(get16(zip, endRecord(zip) + 10), 0xFFFF);
  EXPECT_EQ(get32(zip, endRecord(zip) - 20), 0x07064b50u);
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), count);
  EXPECT_EQ(archive->entries().back().name, "f69999");
  EXPECT_TRUE(readEntry(*archive, archive->entries().back(), 16));
}

TEST(ZipWriter, FromDiskToFile) {
  vh::test::TempDir dir;
  const auto data = sample(3'000'000);
  ASSERT_TRUE(platform::writeFile(dir / "game.bin", data, 0644));
  Writer writer;
  ASSERT_TRUE(writer.addFileFromDisk(platform::realFileSystem(), "game.bin", dir / "game.bin"));
  ASSERT_TRUE(
      writer.addFileFromDisk(platform::realFileSystem(), "game-stored.bin", dir / "game.bin", Writer::Method::stored));
  // The failure comes after two good entries and before the finish, so it also shows that a writer
  // stays usable when a source file cannot be opened.
  EXPECT_FALSE(writer.addFileFromDisk(platform::realFileSystem(), "missing.bin", dir / "missing.bin"));
  ASSERT_TRUE(writer.finishToFile(platform::realFileSystem(), dir / "out.zip"));

  auto archive = Archive::openFile(platform::realFileSystem(), dir / "out.zip");
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), 2u) << "the failed entry left nothing behind";
  EXPECT_LT(archive->entries()[0].compressedSize, data.size());
  EXPECT_EQ(readEntry(*archive, archive->entries()[0], 262144).value(), data);
  EXPECT_EQ(readEntry(*archive, archive->entries()[1], 262144).value(), data);
}

// Compressed ahead (as on another thread) and added later: the same archive as streaming it,
// except that data deflate cannot shrink is stored.
TEST(ZipWriter, CompressedAheadOfTheWriter) {
  vh::test::TempDir dir;
  const auto text = sample(1'000'000);
  const auto noise = vh::test::noise(300'000);
  ASSERT_TRUE(platform::writeFile(dir / "text.bin", text, 0644));
  ASSERT_TRUE(platform::writeFile(dir / "noise.bin", noise, 0644));
  ASSERT_TRUE(platform::writeFile(dir / "empty.bin", {}, 0644));

  auto streamed = build(
      [&](Writer& w) { ASSERT_TRUE(w.addFileFromDisk(platform::realFileSystem(), "text.bin", dir / "text.bin")); });
  auto ahead = build([&](Writer& w) {
    auto compressed = Writer::compressFile(platform::realFileSystem(), dir / "text.bin");
    ASSERT_TRUE(compressed) << compressed.error().message();
    EXPECT_EQ(compressed->method, Writer::Method::deflate);
    ASSERT_TRUE(w.addCompressed(platform::realFileSystem(), "text.bin", *compressed));
  });
  // Equality here covers the headers as well as the deflated data, so both routes must compress
  // alike and choose the same local header form.
  EXPECT_EQ(ahead, streamed);

  auto mixed = build([&](Writer& w) {
    for (const char* name : {"noise.bin", "empty.bin"}) {
      // The observer sees the file's bytes as they are, also when they end up stored.
      std::vector<std::uint8_t> seen;
      auto compressed = Writer::compressFile(
          platform::realFileSystem(), dir / name,
          [&](std::span<const std::uint8_t> piece) { seen.insert(seen.end(), piece.begin(), piece.end()); });
      EXPECT_EQ(seen, std::string_view(name) == "noise.bin" ? noise : std::vector<std::uint8_t>()) << name;
      ASSERT_TRUE(compressed) << compressed.error().message();
      // The empty file is stored for the same reason as the noise: even an empty deflate stream
      // takes two bytes, which is not smaller than zero.
      EXPECT_EQ(compressed->method, Writer::Method::stored) << name;
      ASSERT_TRUE(w.addCompressed(platform::realFileSystem(), name, *compressed));
    }
  });
  auto archive = Archive::openMemory(mixed);
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), 2u);
  EXPECT_EQ(archive->entries()[0].compressedSize, noise.size());
  EXPECT_EQ(readEntry(*archive, archive->entries()[0], 65536).value(), noise);
  EXPECT_EQ(readEntry(*archive, archive->entries()[1], 65536).value(), std::vector<std::uint8_t>());

  auto missing = Writer::compressFile(platform::realFileSystem(), dir / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing.bin"), std::string::npos) << missing.error().message();
}

// Written to a file as it is made, with the large files' data spilled to files of their own:
// the same bytes as the archive built in memory, whatever way each entry came in.
TEST(ZipWriter, ToASinkGivesTheBytesOfMemory) {
  vh::test::TempDir dir;
  const auto text = sample(700'000);
  auto noise = vh::test::noise(300'000);
  ASSERT_TRUE(platform::writeFile(dir / "text.bin", text, 0644));
  ASSERT_TRUE(platform::writeFile(dir / "noise.bin", noise, 0644));
  ASSERT_TRUE(platform::writeFile(dir / "empty.bin", {}, 0644));

  // One sequence of entries for both runs; `spill` changes only where the compressed data waits.
  // Order and names must stay the same in both, or the final byte comparison fails.
  auto addAll = [&](Writer& w, bool spill) {
    ASSERT_TRUE(w.addFile("small.txt", toBytes("small")));
    ASSERT_TRUE(w.addDirectory("sub"));
    ASSERT_TRUE(w.addFileFromDisk(platform::realFileSystem(), "sub/streamed.bin", dir / "text.bin"));
    for (const char* name : {"text.bin", "noise.bin", "empty.bin"}) {
      const std::string path = dir / name;
      std::vector<std::uint8_t> seen;
      auto observe = [&](std::span<const std::uint8_t> piece) { seen.insert(seen.end(), piece.begin(), piece.end()); };
      auto compressed = spill ? Writer::compressFileTo(platform::realFileSystem(), path, path + ".spill", observe)
                              : Writer::compressFile(platform::realFileSystem(), path, observe);
      ASSERT_TRUE(compressed) << compressed.error().message();
      EXPECT_EQ(seen, platform::readFile(path).value()) << name;
      EXPECT_EQ(compressed->method,
                std::string_view(name) == "text.bin" ? Writer::Method::deflate : Writer::Method::stored)
          << name;
      ASSERT_TRUE(w.addCompressed(platform::realFileSystem(), std::string("c/") + name, *compressed));
      // The spill can go only now, since addCompressed() reads the entry's data from it. The
      // removal's result is ignored because a stored file has no spill to remove.
      if (spill) {
        // A stored file's data is the file itself; no spill is kept for it.
        EXPECT_EQ(compressed->dataFile, compressed->method == Writer::Method::stored ? path : path + ".spill");
        (void)platform::remove(path + ".spill");
      }
    }
  };
  const auto inMemory = build([&](Writer& w) { addAll(w, false); });
  {
    // Declared before the writer, which keeps a pointer to it, and closed before the file is read
    // back.
    auto sink = platform::File::create(dir / "out.zip", platform::File::Access::writeOnly, 0644);
    ASSERT_TRUE(sink);
    Writer writer(*sink);
    addAll(writer, true);
    ASSERT_TRUE(writer.finishToSink());
    EXPECT_FALSE(writer.finish()) << "a sink's archive has no bytes in memory to give";
    ASSERT_TRUE(sink->close());
  }
  EXPECT_EQ(platform::readFile(dir / "out.zip").value(), inMemory);

  // A stored file that changed between being measured and being added is refused.
  auto measured = Writer::compressFileTo(platform::realFileSystem(), dir / "noise.bin", dir / "noise.spill");
  // Noise does not shrink, so the result holds the path of noise.bin with its CRC and size, not a
  // copy of the bytes.
  ASSERT_TRUE(measured);
  // Flipping one bit leaves the size at 300,000, so only the CRC can reveal the change; CRC-32
  // catches every single-bit difference.
  noise[1000] ^= 1;
  ASSERT_TRUE(platform::writeFile(dir / "noise.bin", noise, 0644));
  Writer writer;
  auto added = writer.addCompressed(platform::realFileSystem(), "noise.bin", *measured);
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().message().find("changed while it was being read"), std::string::npos);
}

TEST(ZipWriter, Misuse) {
  Writer writer;
  EXPECT_FALSE(writer.addFile("", toBytes("x")));
  // A ZIP header gives the name's length in 16 bits, so 70,000 bytes cannot be recorded.
  EXPECT_FALSE(writer.addFile(std::string(70'000, 'n'), toBytes("x")));
  // Succeeds on the same writer, so the two refused names have not spent it; the finish that
  // follows does, and both later calls must fail.
  ASSERT_TRUE(writer.addFile("a", toBytes("x")));
  ASSERT_TRUE(writer.finish());
  EXPECT_FALSE(writer.addFile("b", toBytes("y")));
  EXPECT_FALSE(writer.finish());
}

}  // namespace
}  // namespace vh::zip
