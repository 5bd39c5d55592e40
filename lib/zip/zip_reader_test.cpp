/*
 * Checks that archives read back as they were written, from memory, from a file or from several
 * pieces, and that damaged ones are refused with a known message. Well-formed input comes mostly
 * from the writer, while buildArchive supplies layouts the tests then alter at fixed byte offsets.
 * Refusals are tested at three stages: opening the archive, opening an entry, and reading its
 * data. The helpers at the top turn the outcome of a stage into text, with a parenthesised phrase
 * for success, so one string comparison covers both. Entry data is read in two ways, in buffers
 * through read and in one go through readWhole, and the two must give the same verdict.
 */
#include "zip/zip_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/platform.h"
#include "tests/support/testutil.h"
#include "tests/support/zip_test_util.h"
#include "zip/zip_writer.h"

namespace vh::zip {
namespace {

using namespace vh::zip::test;

// The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every
// platform and run. The cast keeps the low 8 bits of each 32-bit number.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

// Text that compresses well but not trivially.
std::vector<std::uint8_t> textBytes(std::size_t n) {
  std::vector<std::uint8_t> v;
  // The loop runs on the size reached, not on i. The numbers go 0, 919, 838 and so on, and repeat
  // only after 1,000 lines because 7919 and 1000 share no factor.
  for (std::size_t i = 0; v.size() < n; ++i) {
    std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the test text\n";
    v.insert(v.end(), line.begin(), line.end());
  }
  // The last line usually overshoots n, so it is cut to give exactly n bytes.
  v.resize(n);
  return v;
}

// Success gives a text too, so a test that expects an error sees "(opened)" in a mismatch instead
// of touching the error of a successful result.
std::string openError(const std::vector<std::uint8_t>& zip) {
  auto archive = Archive::openMemory(zip);
  return archive ? std::string("(opened)") : archive.error().message();
}

// The error of reading the archive's only entry to its end, and how many bytes came first.
std::string readError(const std::vector<std::uint8_t>& zip, std::size_t* delivered = nullptr) {
  auto archive = Archive::openMemory(zip);
  // The prefix tells a refused archive from a refused entry. On this path *delivered keeps the
  // value the caller gave it.
  if (!archive) return "open failed: " + archive.error().message();
  std::vector<std::uint8_t> got;
  auto all = readEntry(*archive, archive->entries().at(0), 4096, &got);
  // On success the count comes from the returned data, on failure from what was gathered in got
  // before the error.
  if (delivered) *delivered = all ? all->size() : got.size();
  return all ? std::string("(read cleanly)") : all.error().message();
}

// The same entry decoded whole (readWhole) from the archive in memory and from it as a file:
// the data, or the error's text. Both sources must agree, with each other and with read().
std::string readWholeBoth(const std::vector<std::uint8_t>& zip, std::size_t index, std::vector<std::uint8_t>* data) {
  vh::test::TempDir dir;
  // EXPECT rather than ASSERT, here and below: a failed ASSERT returns without a value, which a
  // function returning a string cannot do.
  EXPECT_TRUE(platform::writeFile(dir / "a.zip", zip, 0644));
  std::string verdicts[2];
  // Pass 0 reads from memory, pass 1 from the file. A failure to open the archive or the entry
  // returns at once; only the outcomes of readWhole are collected for the comparison at the end.
  for (int fromFile = 0; fromFile < 2; ++fromFile) {
    auto archive = fromFile ? Archive::openFile(platform::realFileSystem(), dir / "a.zip") : Archive::openMemory(zip);
    if (!archive) return "open failed: " + archive.error().message();
    const Entry& entry = archive->entries().at(index);
    EXPECT_TRUE(fitsWhole(entry)) << entry.name;
    auto reader = archive->open(entry);
    if (!reader) return reader.error().message();
    // Each pass gets its own scratch, so the file pass cannot profit from bytes the memory pass
    // left behind.
    DecodeScratch scratch;
    auto whole = (*reader)->readWhole(scratch);
    if (whole) {
      verdicts[fromFile] = "(read cleanly)";
      // The bytes are copied out because the reader and the scratch end with this pass. The file
      // pass comes second, so its bytes are the ones the caller is left with.
      if (data) data->assign(whole->begin(), whole->end());
    } else {
      verdicts[fromFile] = whole.error().message();
      EXPECT_FALSE((*reader)->readWhole(scratch)) << "a failed reader keeps failing";
    }
  }
  EXPECT_EQ(verdicts[0], verdicts[1]) << "memory and file disagree";
  return verdicts[0];
}

TEST(ZipReader, ReadsWhatTheWriterWrote) {
  const auto text = textBytes(1'000'000);
  const auto noise = randomBytes(300'000, 1);
  Writer writer;
  ASSERT_TRUE(writer.addFile("text.txt", text));
  ASSERT_TRUE(writer.addFile("noise.bin", noise, Writer::Method::stored));
  ASSERT_TRUE(writer.addFile("empty.txt", {}));
  ASSERT_TRUE(writer.addDirectory("sub/"));
  // addFile keeps the method it is given and does not fall back to stored, so these random bytes
  // go through deflate and come out slightly larger than they were. This covers an entry whose
  // compressed size exceeds its uncompressed size.
  ASSERT_TRUE(writer.addFile("sub/noise-deflated.bin", noise));
  auto zip = writer.finish();
  ASSERT_TRUE(zip);

  auto archive = Archive::openMemory(*zip);
  ASSERT_TRUE(archive) << archive.error().message();
  const auto& entries = archive->entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "text.txt");
  EXPECT_EQ(entries[0].method, 8);
  EXPECT_EQ(entries[1].method, 0);
  EXPECT_EQ(entries[3].name, "sub/");
  EXPECT_TRUE(entries[3].isDirectory());
  EXPECT_FALSE(entries[0].isDirectory());

  // In the order the entries were added: the empty file and the folder both read as no bytes.
  const std::vector<std::vector<std::uint8_t>> expected = {text, noise, {}, {}, noise};
  // A buffer of 1 byte forces a return after every byte. 1000 divides both 1,000,000 and 300,000,
  // so the data ends exactly where a buffer is full. 262144 is smaller than either, so a second
  // read is still needed.
  for (std::size_t bufferSize : {1, 1000, 262144}) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].uncompressedSize, expected[i].size());
      auto data = readEntry(*archive, entries[i], bufferSize);
      ASSERT_TRUE(data) << entries[i].name << ": " << data.error().message();
      EXPECT_EQ(*data, expected[i]) << entries[i].name << " with buffer " << bufferSize;
    }
  }
  // Decoded whole, and again with the scratch already holding a longer entry's bytes.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::vector<std::uint8_t> whole;
    EXPECT_EQ(readWholeBoth(*zip, i, &whole), "(read cleanly)") << entries[i].name;
    EXPECT_EQ(whole, expected[i]) << entries[i].name;
  }
  {
    DecodeScratch scratch;
    // The sizes go 300,000, 1,000,000, 0, 300,000. Growth comes first, then the empty entry
    // straight after the longest one, where leftover bytes would show up as content.
    for (std::size_t i : {1, 0, 2, 4}) {
      auto reader = archive->open(entries[i]);
      ASSERT_TRUE(reader);
      auto whole = (*reader)->readWhole(scratch);
      ASSERT_TRUE(whole) << whole.error().message();
      EXPECT_TRUE(std::ranges::equal(*whole, expected[i])) << entries[i].name;
    }
  }
}

// Callers count progress per read: every read fills the buffer unless the entry ends.
TEST(ZipReader, ReadsFillTheBuffer) {
  const auto text = textBytes(1'000'000);
  // Both methods must keep the same rule, although one copies its data and the other inflates it.
  for (auto method : {Writer::Method::stored, Writer::Method::deflate}) {
    Writer writer;
    ASSERT_TRUE(writer.addFile("a", text, method));
    auto zip = writer.finish();
    ASSERT_TRUE(zip);
    auto archive = Archive::openMemory(*zip);
    ASSERT_TRUE(archive);
    auto reader = archive->open(archive->entries()[0]);
    ASSERT_TRUE(reader);
    std::vector<std::uint8_t> buffer(262144);
    std::vector<std::size_t> sizes;
    for (;;) {
      auto n = (*reader)->read(buffer);
      ASSERT_TRUE(n) << n.error().message();
      // The final 0 is recorded as well, so the expected list also proves that the end is reported
      // by a read of its own.
      sizes.push_back(*n);
      if (*n == 0) break;
    }
    // Three full buffers hold 786,432 bytes, which leaves 213,568 for the fourth read.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{262144, 262144, 262144, 1'000'000 - 3 * 262144, 0}));
    // Reading on after the end is not an error; it gives 0 again.
    auto again = (*reader)->read(buffer);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
  }
}

TEST(ZipReader, EmptyArchive) {
  auto zip = buildArchive({});
  // The end of central directory record without a comment is 22 bytes, and an archive with no
  // entries holds nothing else.
  ASSERT_EQ(zip.size(), 22u);
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_TRUE(archive->entries().empty());
}

// The end record may be followed by a comment of up to 65,535 bytes, which may itself hold
// bytes that look like an end record.
TEST(ZipReader, FindsTheEndRecordBehindTheLongestComment) {
  auto zip = buildArchive({storedEntry("a.txt", "hello")});
  std::vector<std::uint8_t> comment(65535, 'c');
  // A search from the end meets this false signature before the real one. Read as a record, the
  // 'c' bytes after it would give a comment length of 0x6363, or 25,443, while 65,413 bytes really
  // follow, so the false record does not end where the archive does.
  comment[100] = 'P', comment[101] = 'K', comment[102] = 5, comment[103] = 6;
  // The comment length is the last two bytes of the end record. It has to be set before the
  // comment is appended, while the archive still ends with that record.
  set16(zip, zip.size() - 2, comment.size());
  zip.insert(zip.end(), comment.begin(), comment.end());
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), 1u);
  EXPECT_EQ(readEntry(*archive, archive->entries()[0], 64).value(), toBytes("hello"));
}

TEST(ZipReader, Zip64Records) {
  const auto text = textBytes(5000);
  RawEntry stored = storedEntry("stored.txt", "small");
  RawEntry deflated = deflatedEntry("deflated.txt", text);
  // The flags force ZIP64 fields onto tiny entries, so the 64-bit paths are tested without
  // gigabytes of data.
  stored.zip64 = deflated.zip64 = true;
  auto zip = buildArchive({stored, deflated}, /*zip64End=*/true);
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive) << archive.error().message();
  const auto& entries = archive->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].uncompressedSize, text.size());
  EXPECT_EQ(entries[1].compressedSize, deflated.data.size());
  EXPECT_GT(entries[1].localHeaderOffset, 0u);
  EXPECT_EQ(readEntry(*archive, entries[0], 3).value(), toBytes("small"));
  EXPECT_EQ(readEntry(*archive, entries[1], 1000).value(), text);
}

TEST(ZipReader, DataDescriptors) {
  const auto text = textBytes(20000);
  // The format lets a writer put a signature before the descriptor or leave it out. The second
  // entry lies behind the first one's descriptor, so it can be read only if those bytes count as
  // part of neither entry.
  for (auto descriptor : {RawEntry::Descriptor::withSignature, RawEntry::Descriptor::withoutSignature}) {
    RawEntry first = deflatedEntry("first.txt", text);
    RawEntry second = storedEntry("second.txt", "after the descriptor");
    first.descriptor = second.descriptor = descriptor;
    auto zip = buildArchive({first, second});
    auto archive = Archive::openMemory(zip);
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_EQ(readEntry(*archive, archive->entries()[0], 4096).value(), text);
    EXPECT_EQ(readEntry(*archive, archive->entries()[1], 4096).value(), toBytes("after the descriptor"));
  }
}

// Entry names come back byte for byte; deciding what is safe is the extractor's business.
TEST(ZipReader, NamesAsStored) {
  const std::vector<std::string> names = {"../evil.txt",           "a\\b\\..\\..\\c.txt", "/abs", "C:\\x",
                                          std::string("te\0t", 4), "\xff\xfe not UTF-8",  ""};
  std::vector<RawEntry> entries;
  // The archive is built by hand because the writer refuses an empty name, which is one of the
  // names here.
  for (const auto& name : names) entries.push_back(storedEntry(name, "x"));
  const auto zip = buildArchive(entries);
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(archive->entries()[i].name, names[i]);
}

TEST(ZipReader, FolderTest) {
  // One entry as the directory describes it, and whether it must count as a folder. For creators 3
  // and 19 the Unix mode sits in the upper 16 bits of external, hence the shifts; for 0, 10 and 14
  // the DOS bit 0x10 in the low part decides.
  struct Case {
    std::string name;
    std::uint16_t creator;
    std::uint32_t external;
    bool folder;
  };
  const Case cases[] = {
      {"sub/", 0, 0, true},
      {"sub/", 3, 0100644u << 16, true},  // the name decides
      {"sub", 3, 040755u << 16, true},
      {"sub", 19, 040755u << 16, true},
      {"file", 3, 0100644u << 16, false},
      {"link", 3, 0120755u << 16, false},
      {"file", 3, 0x10, false},  // Unix creators: only the Unix file type counts
      {"sub", 0, 0x10, true},
      {"sub", 10, 0x10, true},
      {"sub", 14, 0x10, true},
      {"file", 0, 0x20, false},
      {"file", 0, 040755u << 16, false},  // DOS creators: only the DOS bit counts
      {"sub\\", 0, 0, false},
      {"sub", 7, 0x10, false},  // other creators: only the name
  };
  for (const Case& c : cases) {
    RawEntry e = storedEntry(c.name, "");
    // The creator is the upper byte and the format version the lower: creator 3 gives 0x031E. A
    // reader that took the whole field would see 798 instead of 3.
    e.madeBy = static_cast<std::uint16_t>(c.creator << 8 | 30);
    e.external = c.external;
    const auto zip = buildArchive({e});
    auto archive = Archive::openMemory(zip);
    ASSERT_TRUE(archive) << archive.error().message();
    const Entry& entry = archive->entries().at(0);
    EXPECT_EQ(entry.creatorSystem, c.creator);
    EXPECT_EQ(entry.externalAttributes, c.external);
    EXPECT_EQ(entry.isDirectory(), c.folder)
        << c.name << " creator " << c.creator << " external " << std::oct << c.external;
  }
}

// Archives that are refused when opened. Each case starts from a sound archive and breaks
// one thing.
TEST(ZipReader, RefusedOnOpen) {
  const auto text = textBytes(3000);
  // Builds a new archive on every call, so a case can damage its copy without affecting the
  // others.
  const auto sound = [&] { return buildArchive({storedEntry("a.txt", "alpha"), deflatedEntry("b.txt", text)}); };
  // make is run later, from the loop below, and returns the damaged archive; error is a part of
  // the expected message, not all of it. The lambdas hold references to locals of this test, so
  // they must not outlive it.
  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>()> make;
    const char* error;
  };
  const Case cases[] = {
      {"no bytes", [] { return std::vector<std::uint8_t>(); }, "not a ZIP archive"},
      {"not a ZIP", [] { return toBytes(std::string(5000, 'x')); }, "not a ZIP archive"},
      {"end record cut off",
       [&] {
         auto z = sound();
         // Leaves 17 of the end record's 22 bytes: the signature is still there, but the record is
         // incomplete.
         z.resize(z.size() - 5);
         return z;
       },
       "not a ZIP archive"},
      {"only the first half",
       [&] {
         auto z = sound();
         z.resize(z.size() / 2);
         return z;
       },
       "not a ZIP archive"},
      {"directory offset past the end",
       [&] {
         auto z = sound();
         // Offset 16 in the end record is where the directory starts.
         set32(z, endRecord(z) + 16, z.size() + 100);
         return z;
       },
       "past the end of the archive"},
      {"directory size past the end",
       [&] {
         auto z = sound();
         // Offset 12 is the directory's size. The value stays below 0xFFFFFFFF, which would mean
         // "see ZIP64" instead of a size.
         set32(z, endRecord(z) + 12, 0x7FFFFFFF);
         return z;
       },
       "past the end of the archive"},
      {"count far too large for the directory",
       [&] {
         auto z = sound();
         // Offset 8 counts the entries on this disk and offset 10 all entries. Both change
         // together, or the multi-disk check would be the one to answer. A directory header takes
         // at least 46 bytes, so 65,535 of them would need 3,014,610 bytes.
         set16(z, endRecord(z) + 8, 0xFFFF);
         set16(z, endRecord(z) + 10, 0xFFFF);
         return z;
       },
       "cannot fit"},
      {"count larger than the entries there",
       [&] {
         // The long names let the false count pass the check on the directory's size. Three
         // headers with 21-byte names take 3 * 67 = 201 bytes, and four bare headers need only
         // 184, so the error comes when the fourth header is looked for. With short names the case
         // would end in "cannot fit" instead.
         const std::string longName(20, 'n');
         auto z = buildArchive({storedEntry(longName + "1", "alpha"), storedEntry(longName + "2", "beta"),
                                storedEntry(longName + "3", "")});
         set16(z, endRecord(z) + 8, 4);
         set16(z, endRecord(z) + 10, 4);
         return z;
       },
       "runs past the directory"},
      {"name running past the directory",
       [&] {
         auto z = sound();
         // Offset 28 in a directory header is the name's length.
         set16(z, centralDirectory(z) + 28, 0xFFFF);
         return z;
       },
       "runs past the directory"},
      {"bad central signature",
       [&] {
         auto z = sound();
         z[centralDirectory(z)] = 'Q';
         return z;
       },
       "central directory entry signature"},
      {"local header offset past the end",
       [&] {
         auto z = sound();
         // Offset 42 is where the entry's local header starts. The value is kept just below the
         // ZIP64 sentinel's range so it is taken as a plain offset.
         set32(z, centralDirectory(z) + 42, 0x7FFFFFF0);
         return z;
       },
       "local header offset past the end"},
      {"compressed size past the end",
       [&] {
         auto z = sound();
         // Offsets 20 and 24 are the compressed and uncompressed sizes. The first entry is stored,
         // so both must change alike, or the check for differing stored sizes could answer first.
         set32(z, centralDirectory(z) + 20, 0x7FFFFFF0);
         set32(z, centralDirectory(z) + 24, 0x7FFFFFF0);
         return z;
       },
       "entry data runs past the end"},
      {"stored sizes that differ",
       [&] {
         auto z = sound();
         // "alpha" has 5 bytes; only the uncompressed size now says 4.
         set32(z, centralDirectory(z) + 24, 4);
         return z;
       },
       "stored entry whose compressed and uncompressed sizes differ"},
      {"multi-disk",
       [&] {
         auto z = sound();
         set16(z, endRecord(z) + 4, 1);
         set16(z, endRecord(z) + 6, 1);
         return z;
       },
       "multi-disk"},
      {"entries on this disk differ from the total",
       [&] {
         auto z = sound();
         // One entry on this disk against a total of two means the rest would be on another disk.
         set16(z, endRecord(z) + 8, 1);
         return z;
       },
       "multi-disk"},
      {"encrypted",
       [&] {
         RawEntry e = storedEntry("secret", "xxxxxxxxxxxxxxxx");
         // Bit 0 of the flags marks an encrypted entry. It is the second entry that has it, so one
         // such entry anywhere refuses the whole archive, and the message must name it.
         e.flags = 1;
         return buildArchive({storedEntry("a.txt", "alpha"), e});
       },
       "encrypted entries are not supported: secret"},
      {"bzip2",
       [&] {
         RawEntry e = storedEntry("b.bz2", "BZh9");
         e.method = 12;
         return buildArchive({e});
       },
       "unsupported compression method 12"},
      {"lzma",
       [&] {
         RawEntry e = storedEntry("b.lzma", "....");
         e.method = 14;
         return buildArchive({e});
       },
       "unsupported compression method 14"},
      {"two entries sharing their bytes",
       [&] {
         auto z = sound();
         // The first directory header is 46 bytes plus the 5 of "a.txt", so the second one starts
         // right after. Its local offset is then set to 0, where the first entry already lies.
         const std::size_t second = centralDirectory(z) + 46 + 5;
         set32(z, second + 42, 0);
         return z;
       },
       "entries overlap"},
      {"ZIP64 sentinel without the extra field",
       [&] {
         auto z = sound();
         // 0xFFFFFFFF says that the real offset is in the ZIP64 extra field, which this entry does
         // not have.
         set32(z, centralDirectory(z) + 42, 0xFFFFFFFF);
         return z;
       },
       "ZIP64 extra field missing"},
      {"ZIP64 end record that disagrees",
       [&] {
         RawEntry e = storedEntry("a.txt", "alpha");
         e.zip64 = true;
         auto z = buildArchive({e}, true);
         set16(z, endRecord(z) + 8, 0);  // plain record: 0 entries, ZIP64 record: 1
         set16(z, endRecord(z) + 10, 0);
         return z;
       },
       "does not match"},
      {"ZIP64 locator pointing nowhere",
       [&] {
         RawEntry e = storedEntry("a.txt", "alpha");
         auto z = buildArchive({e}, true);
         // The locator is the 20 bytes just before the end record, and its offset 8 holds the
         // position of the ZIP64 end record. Only the low half of that 64-bit field is written,
         // giving a position 256 MiB into a tiny archive.
         set32(z, endRecord(z) - 20 + 8, 0x10000000);
         return z;
       },
       "ZIP64 end of central directory record missing"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(hasText(openError(c.make()), c.error)) << c.what;
    // rfind with position 0 can match only at the very start, so this checks the prefix without
    // searching the rest of the message.
    EXPECT_EQ(openError(c.make()).rfind("zip: ", 0), 0u) << c.what;
  }
  // The undamaged archive must open, or the refusals above would prove nothing about the single
  // change each one makes.
  EXPECT_EQ(openError(sound()), "(opened)");
}

TEST(ZipReader, RefusedWhenTheEntryIsOpened) {
  auto badSignature = buildArchive({storedEntry("a.txt", "alpha")});
  // The first local header starts at byte 0, so this spoils its signature and leaves the directory
  // intact.
  badSignature[0] = '@';
  EXPECT_TRUE(hasText(readError(badSignature), "bad local header signature: a.txt"));

  // The local extra length is taken from the local header, and must not lead past the data.
  auto longExtra = buildArchive({storedEntry("a.txt", "alpha")});
  // Offset 28 of the local header is the length of its extra field. The data starts after the name
  // and that field, so 65,520 moves the start far beyond this small archive.
  set16(longExtra, 28, 0xFFF0);
  EXPECT_TRUE(hasText(readError(longExtra), "entry data runs past the end: a.txt"));

  // An entry the caller made up is checked like one from the directory.
  const auto zip = buildArchive({storedEntry("a.txt", "alpha")});
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive);
  Entry madeUp = archive->entries()[0];
  madeUp.localHeaderOffset = 1u << 30;
  EXPECT_FALSE(archive->open(madeUp));
  // Copied afresh, so that the method is the only thing wrong this time.
  madeUp = archive->entries()[0];
  madeUp.method = 12;
  EXPECT_FALSE(archive->open(madeUp));
}

// Entries that open but whose data is wrong: the error comes from read, and never more
// than the declared size is delivered.
TEST(ZipReader, BadEntryData) {
  const auto text = textBytes(100'000);
  struct Case {
    const char* what;
    RawEntry entry;
    const char* error;
  };
  // Each entry below is damaged only in its data or in what is declared about it, so the archive
  // still opens and the error has to come from reading.
  std::vector<Case> cases;
  {
    RawEntry e = storedEntry("a", "stored data");
    // Flips the lowest bit here and the highest in the next case, so both ends of the 32-bit
    // checksum are seen to be compared.
    e.crc ^= 1;
    cases.push_back({"stored, bad CRC", e, "zip: checksum error: a"});
  }
  {
    RawEntry e = deflatedEntry("a", text);
    e.crc ^= 0x80000000;
    cases.push_back({"deflated, bad CRC", e, "zip: checksum error: a"});
  }
  {
    RawEntry e = deflatedEntry("a", text);
    // 99,999 is declared while the stream yields 100,000 bytes; the next case declares 100,001.
    e.uncompressedSize -= 1;
    cases.push_back({"declared one byte short", e, "wrong uncompressed size (more data than the declared"});
  }
  {
    RawEntry e = deflatedEntry("a", text);
    e.uncompressedSize += 1;
    cases.push_back({"declared one byte long", e, "wrong uncompressed size (100000 bytes instead of the declared"});
  }
  {
    RawEntry e = deflatedEntry("a", text);
    e.data.resize(e.data.size() / 2);
    // The compressed size has to follow the shortened data. Otherwise the entry would claim bytes
    // that belong to what comes after it, and a different check would answer.
    e.compressedSize = e.data.size();
    cases.push_back({"deflate stream cut in half", e, "compressed data ends early"});
  }
  {
    RawEntry e = deflatedEntry("a", text);
    // The stream ends by itself before the compressed size is used up, and these three bytes are
    // what remains.
    e.data.insert(e.data.end(), {1, 2, 3});
    e.compressedSize = e.data.size();
    cases.push_back({"bytes after the deflate stream", e, "data after the end of the compressed stream"});
  }
  {
    RawEntry e = deflatedEntry("a", text);
    // In the first byte of a deflate stream bit 0 marks the last block and bits 1 and 2 give its
    // type, so 0xFF reads as type 3.
    e.data[0] = 0xFF;  // block type 3 does not exist
    cases.push_back({"corrupt deflate data", e, "corrupt compressed data"});
  }
  for (const Case& c : cases) {
    std::size_t delivered = 0;
    const auto zip = buildArchive({c.entry});
    EXPECT_TRUE(hasText(readError(zip, &delivered), c.error)) << c.what;
    // Holds for the entry that inflates to more than it declares as well: the surplus byte must
    // not reach the caller.
    EXPECT_LE(delivered, c.entry.uncompressedSize) << c.what;
    // Decoded whole: the same verdict in the same words.
    EXPECT_EQ(readWholeBoth(zip, 0, nullptr), readError(zip)) << c.what;
  }
}

// 64 MiB of zeros declared as 1,000 bytes: the read fails once the 1,000 bytes are out,
// without inflating the rest.
TEST(ZipReader, DeflateBombWithSmallDeclaredSize) {
  RawEntry e;
  e.name = "bomb";
  e.method = 8;
  {
    // Zeroing the struct leaves the allocator pointers null, which makes zlib use its own. The
    // negative window size asks for raw deflate without a zlib header, as ZIP entries hold it.
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> zeros(1 << 20), out(1 << 16);
    for (int i = 0; i < 64; ++i) {
      s.next_in = zeros.data();
      s.avail_in = static_cast<uInt>(zeros.size());
      // Repeats while the output buffer comes back full, because more output may be waiting. Room
      // left over means this MiB of input has been taken in. Only the last round, i == 63, passes
      // Z_FINISH and so ends the stream.
      do {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        deflate(&s, i == 63 ? Z_FINISH : Z_NO_FLUSH);
        e.data.insert(e.data.end(), out.data(), out.data() + (out.size() - s.avail_out));
      } while (s.avail_out == 0);
    }
    deflateEnd(&s);
  }
  e.compressedSize = e.data.size();
  e.uncompressedSize = 1000;
  // The CRC fits the first 1,000 zeros, so the checksum cannot be what refuses the entry; only the
  // size check can.
  e.crc = crcOf(std::vector<std::uint8_t>(1000, 0));  // a liar that even gets the CRC right
  const auto zip = buildArchive({e});
  auto archive = Archive::openMemory(zip);
  ASSERT_TRUE(archive);
  auto reader = archive->open(archive->entries()[0]);
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> buffer(262144);
  auto first = (*reader)->read(buffer);
  // The buffer has room for far more than 1,000 bytes, so a single call both reaches the declared
  // size and finds that the stream goes on. It reports the error rather than a short count.
  ASSERT_FALSE(first);
  EXPECT_TRUE(hasText(first.error().message(), "wrong uncompressed size"));
  EXPECT_FALSE((*reader)->read(buffer)) << "a failed reader keeps failing";
  EXPECT_TRUE(hasText(readWholeBoth(zip, 0, nullptr), "wrong uncompressed size (more data than the declared 1000"));
}

TEST(ZipReader, OpenFile) {
  vh::test::TempDir dir;
  const auto text = textBytes(700'000);
  const auto noise = randomBytes(200'000, 2);
  Writer writer;
  ASSERT_TRUE(writer.addFile("text.txt", text));
  ASSERT_TRUE(writer.addFile("noise.bin", noise, Writer::Method::stored));
  ASSERT_TRUE(writer.finishToFile(platform::realFileSystem(), dir / "a.zip"));

  auto archive = Archive::openFile(platform::realFileSystem(), dir / "a.zip");
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), 2u);
  EXPECT_EQ(readEntry(*archive, archive->entries()[0], 262144).value(), text);
  EXPECT_EQ(readEntry(*archive, archive->entries()[1], 1000).value(), noise);

  // A file cut short: the end record is gone.
  auto bytes = platform::readFile(dir / "a.zip");
  ASSERT_TRUE(bytes);
  // 30 bytes is more than the 22 of the end record, so the end of the directory goes with it.
  bytes->resize(bytes->size() - 30);
  ASSERT_TRUE(platform::writeFile(dir / "cut.zip", *bytes, 0644));
  auto cut = Archive::openFile(platform::realFileSystem(), dir / "cut.zip");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(hasText(cut.error().message(), "not a ZIP archive"));

  EXPECT_FALSE(Archive::openFile(platform::realFileSystem(), dir / "missing.zip"));
}

// An archive cut into pieces, each after some bytes of another file (a program before its
// payload): the same entries, whichever piece a header, an entry's data or the directory
// falls across.
TEST(ZipReader, OpenPieces) {
  vh::test::TempDir dir;
  const auto text = textBytes(300'000);
  const auto noise = randomBytes(100'000, 3);
  Writer writer;
  ASSERT_TRUE(writer.addFile("text.txt", text));
  ASSERT_TRUE(writer.addFile("noise.bin", noise, Writer::Method::stored));
  auto zip = writer.finish();
  ASSERT_TRUE(zip);
  // The directory takes 54 + 55 = 109 bytes for the 8- and 9-byte names, and the end record 22.
  // The last 131 bytes are therefore directory and end record, with the 100,000 stored bytes just
  // before them, which is why the cuts below are counted back from the size.
  const std::uint64_t size = zip->size();
  // Where the first and second pieces end: inside the first header, inside the stored data,
  // inside the directory, one byte before the end, and an empty middle piece.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts = {
      {10, size / 2}, {size - 100'000, size - 50'000}, {size - 60, size - 30}, {1, size - 1}, {5000, 5000}};
  const std::vector<std::uint8_t> junk(777, 0x5a);
  for (const auto& [first, second] : cuts) {
    const std::uint64_t ends[] = {first, second, size};
    std::vector<Archive::Piece> pieces;
    std::uint64_t from = 0;
    for (int i = 0; i < 3; ++i) {
      // The junk in front makes the piece start at byte 777 of its file, so a reader that ignored
      // the start offset would read junk instead of the archive.
      std::vector<std::uint8_t> bytes(junk);
      bytes.insert(bytes.end(), zip->begin() + static_cast<std::ptrdiff_t>(from),
                   zip->begin() + static_cast<std::ptrdiff_t>(ends[i]));
      bytes.insert(bytes.end(), junk.begin(), junk.end());  // what follows a piece is not read
      const std::string path = dir / ("piece" + std::to_string(i));
      ASSERT_TRUE(platform::writeFile(path, bytes, 0644));
      auto file = platform::realFileSystem().openRead(path);
      ASSERT_TRUE(file);
      // The piece takes over the open file, then says where its bytes start and how many there
      // are. With the cuts at 5000 and 5000 the middle length is 0, although its file still holds
      // junk on both sides.
      pieces.push_back({std::move(*file), junk.size(), ends[i] - from});
      from = ends[i];
    }
    // The archive takes the pieces with their files and is gone at the end of the round, before
    // the next round writes to the same paths.
    auto archive = Archive::openPieces(std::move(pieces));
    ASSERT_TRUE(archive) << first << "/" << second << ": " << archive.error().message();
    ASSERT_EQ(archive->entries().size(), 2u);
    EXPECT_EQ(readEntry(*archive, archive->entries()[0], 262144).value(), text) << first << "/" << second;
    EXPECT_EQ(readEntry(*archive, archive->entries()[1], 4096).value(), noise) << first << "/" << second;
  }
}

}  // namespace
}  // namespace vh::zip
