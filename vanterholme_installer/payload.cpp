/*
 * Opens the ZIP archive that is spread over the installer executable and its data files.
 * openPayload has payloadEnd walk the PE headers to find where the appended bytes stop, then steps
 * back from there to the archive's start. checkDataFile measures and hashes the data files one by
 * one, while a single Checked object carries the byte count from file to file. The pieces are
 * collected in archive order, program first, and zip::Archive::openPieces is reached only when no
 * check has failed.
 */
#include "payload.h"

#include <string>
#include <vector>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "crypto/system_sha256.h"

namespace vh::installer {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Adding 7 and clearing the low three bits leaves multiples of 8 alone: 1001 becomes 1008, and
// 1008 stays.
std::uint64_t roundUp8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

// A player's words for a payload that cannot be used: the installer is what they have.
constexpr const char* brokenInstaller = "安装程序已损坏或不完整，请重新下载：";

// The data file's whole content against what the program holds. The message names the file
// and says what to do, in the player's words; the system's own words follow for a read error.
// What the check has read of all data files, for the progress texts.
struct Checked {
  const ProgressFn& progressFn;
  // Has to be the sum of the sizes, and not zero, before add divides by it.
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  void add(const DataFile& data, std::uint64_t count) {
    done += count;
    if (progressFn) {
      progressFn(4, strprintf("正在校验数据文件 %s (%d%%)", data.name, static_cast<int>(done * 100 / total)));
    }
  }
};

Status checkDataFile(platform::File& file, const DataFile& data, const std::string& path, Checked& checked) {
  VH_TRY_ASSIGN(size, file.size());
  if (size < data.size) {
    return fail(strprintf("数据文件 %s 不完整（应有 %llu 字节，只有 %llu 字节），请重新下载它：%s", data.name,
                          static_cast<unsigned long long>(data.size), static_cast<unsigned long long>(size),
                          path.c_str()));
  }
  const std::string foreign = strprintf(
      "数据文件 %s 与这个安装程序不符（已损坏，或来自另一个版本），请重新下载与安装程序同一版本的数据文件：%s",
      data.name, path.c_str());
  if (size != data.size) return fail(foreign);
  crypto::SystemSha256 digest;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (std::uint64_t offset = 0; offset < size;) {
    // The minimum is taken in 64 bits before narrowing, and it shortens the last piece: 1 MiB + 10
    // bytes is read as 1048576 bytes, then 10.
    const auto piece =
        std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, buffer.size())));
    if (auto read = file.readAt(offset, piece); !read) {
      return fail(Error::wrap(strprintf("无法读取数据文件 %s：", data.name), read.error()));
    }
    digest.update(piece);
    offset += piece.size();
    checked.add(data, piece.size());
  }
  if (encodeHex(digest.finish()) != data.sha256) return fail(foreign);
  return {};
}

}  // namespace

Result<std::uint64_t> payloadEnd(platform::File& program) {
  VH_TRY_ASSIGN(size, program.size());
  std::uint8_t dos[64];
  if (size < sizeof dos) return fail("not a program: too short");
  VH_TRY(program.readAt(0, dos));
  if (dos[0] != 'M' || dos[1] != 'Z') return fail("not a program: no MZ header");
  const std::uint64_t pe = le32(dos + 0x3c);
  // The signature, the file header, and the optional header up to the security directory
  // (PE32+: at 144 bytes, after the 112 bytes of fields and four directories).
  std::uint8_t headers[24 + 152];
  // Testing pe > size first keeps the unsigned subtraction from wrapping round.
  if (pe > size || size - pe < sizeof headers) return fail("not a program: headers past the end");
  VH_TRY(program.readAt(pe, headers));
  if (le32(headers) != 0x00004550) return fail("not a program: no PE signature");
  const std::uint8_t* optional = headers + 24;
  std::size_t directories = 0;
  if (le16(optional) == 0x20b) {
    directories = 112;
  } else if (le16(optional) == 0x10b) {
    directories = 96;
  } else {
    return fail("not a program: unknown optional header");
  }
  // With fewer than five directories, by the header's size or by the count stored just before
  // them, there is no certificate entry and the payload runs to the end of the file.
  if (le16(headers + 20) < directories + 5 * 8 || le32(optional + directories - 4) < 5) return size;
  const std::uint64_t tableOffset = le32(optional + directories + 4 * 8);
  const std::uint64_t tableSize = le32(optional + directories + 4 * 8 + 4);
  if (tableSize == 0) return size;
  // This directory holds a file offset, not a memory address, so it compares directly with the
  // file size.
  if (tableOffset > size || size - tableOffset < tableSize) return fail("the certificate table lies outside the file");
  return tableOffset;
}

Result<zip::Archive> openPayload(platform::FileSystem& files, std::string_view programPath, const PayloadLayout& layout,
                                 const ProgressFn& progressFn) {
  Checked checked{progressFn};
  for (const DataFile& data : layout.dataFiles) checked.total += data.size;
  if (checked.total == 0) checked.total = 1;
  std::vector<zip::Archive::Piece> pieces;
  {
    auto program = files.openRead(programPath);
    if (!program) return fail(Error::wrap(brokenInstaller, program.error()));
    auto end = payloadEnd(*program);
    if (!end) return fail(Error::wrap(brokenInstaller, end.error()));
    const std::uint64_t padded = roundUp8(layout.inProgram);
    if (*end < padded) return fail(std::string(brokenInstaller) + std::string(programPath));
    // The piece starts a padded length before the end but is only inProgram bytes long, which
    // keeps the padding out of the archive. With inProgram 50001 and an end at 51016, it covers
    // 1008 up to 51009.
    pieces.push_back({std::move(*program), *end - padded, layout.inProgram});
  }
  const std::string folder = parentPath(programPath);
  for (const DataFile& data : layout.dataFiles) {
    const std::string path = joinPath({folder, data.name});
    auto file = files.openRead(path);
    if (!file) {
      // stat tells a missing file from one that is there but will not open, which keeps the
      // system's error.
      if (!files.stat(path)) {
        return fail(strprintf("找不到数据文件 %s：请把它放在安装程序所在的文件夹 %s 中，再运行安装程序", data.name,
                              folder.c_str()));
      }
      return fail(Error::wrap(strprintf("无法打开数据文件 %s：", data.name), file.error()));
    }
    VH_TRY(checkDataFile(*file, data, path, checked));
    // The handle just hashed moves into the piece, so the path is not opened a second time.
    pieces.push_back({std::move(*file), 0, data.size});
  }
  auto archive = zip::Archive::openPieces(std::move(pieces));
  if (!archive) return fail(Error::wrap(brokenInstaller, archive.error()));
  return archive;
}

}  // namespace vh::installer
