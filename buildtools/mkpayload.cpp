// Packs the installer payload: one deflated entry per file, at the archive's root or below
// the folders of a game folder, with no data descriptors and no comment, and the file list of
// the install it makes (every file but version.txt, with its size and SHA-256) just before
// version.txt, or last when there is none. A game folder's files (-dir) come first, in the
// walk's fixed order, then the NAME=PATH files in the order given, so version.txt stays the
// last word. The installed version is a base like any other release: the launcher's first
// update plans from this list, and -tree writes that exact install, the folder a publisher
// names as the first update's base. The names are checked first, as the publisher checks an
// update's: a name the installer would refuse, or that Windows would misread, or the list's own
// place, stops the build before the archive is written.
//
// The archive is written to its file as it is made and every file is read once (packed,
// hashed and copied to the tree in the same pass), so a game of any size packs in bounded
// memory. What the signed program must not carry (past -split bytes) goes to data files beside
// the archive; -layout writes the header that tells the installer where each byte lies, and
// -attach appends the program's part of the archive to the linked program and writes the data
// files beside it.

#include <algorithm>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/path.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "install/file_list.h"
#include "install/release_names.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/platform.h"
#include "platform/small_files.h"
#include "zip/zip_writer.h"

namespace {

using vh::Result;
using vh::Status;
using vh::platform::FileSystem;

constexpr const char* usageLine =
    "usage: vh-mkpayload [-dir GAME_FOLDER] [-tree INSTALL_TREE] [-split BYTES -layout LAYOUT.h] OUT.zip NAME=PATH...\n"
    "       vh-mkpayload -attach PROGRAM.exe -split BYTES OUT.zip\n";

// The data files' names, the same in every build: the installer finds them beside itself by
// these names whatever it is called.
std::string dataFileName(std::size_t index) { return "vanterholme-data-" + std::to_string(index) + ".bin"; }

int failed(const vh::Error& error) {
  std::fprintf(stderr, "vh-mkpayload: %s\n", error.message().c_str());
  return 1;
}

struct Input {
  std::string name;  // in the install, "/"-separated
  std::string path;  // on this machine
};

// Every folder above a name, for the list ("a/b/c" gives "a" and "a/b").
void addFoldersAbove(const std::string& name, std::vector<std::string>& folders) {
  for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    folders.push_back(name.substr(0, slash));
  }
}

// The game folder's files, and its empty folders (the list and the archive name those; every
// other folder comes with a file below it). A link is refused (what it leads to is not the
// publisher's folder). The walk is depth first, a folder visited just before what it holds and
// left just after, so a folder left right after its own visit holds nothing.
class GameFolder final : public vh::platform::FolderVisitor {
 public:
  Status visit(const vh::platform::WalkEntry& entry) override {
    if (entry.entry.isLink) return vh::fail("the game folder holds a link, which is not packed: " + entry.relative);
    if (!entry.isFolder()) files.push_back({entry.relative, entry.path});
    lastVisited_ = entry.relative;
    return {};
  }
  Status leave(const vh::platform::WalkEntry& folder) override {
    if (!folder.relative.empty() && folder.relative == lastVisited_) emptyFolders.push_back(folder.relative);
    lastVisited_.clear();
    return {};
  }
  std::vector<Input> files;
  std::vector<std::string> emptyFolders;

 private:
  std::string lastVisited_;
};

Result<std::uint64_t> parseBytes(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) {
    return vh::fail("-split: not a number of bytes: " + text);
  }
  const std::uint64_t value = std::stoull(text);
  if (value < 4096) return vh::fail("-split: " + text + " bytes is too small for a part of the payload");
  return value;
}

// Copies `length` bytes of `from` at `offset` to `to`, at its current end.
Status copyRange(vh::platform::File& from, std::uint64_t offset, std::uint64_t length, vh::platform::File& to) {
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  while (length > 0) {
    const auto piece =
        std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
    VH_TRY(from.readAt(offset, piece));
    VH_TRY(to.write(piece));
    offset += piece.size();
    length -= piece.size();
  }
  return {};
}

// The bytes of the payload that go into the program: all of it, or the first `limit`.
std::uint64_t inProgram(std::uint64_t size, std::uint64_t limit) { return std::min(size, limit); }

std::uint64_t roundUp8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

// The program's part of the payload after its last byte, the program first padded to a
// multiple of 8 bytes and the payload too: a signature's certificate table (aligned to 8) then
// follows the payload directly, and the installer finds the payload's start from its end.
Status attach(FileSystem& files, const std::string& program, const std::string& payload, std::uint64_t limit) {
  VH_TRY_ASSIGN(zip, files.openRead(payload));
  VH_TRY_ASSIGN(size, zip.size());
  VH_TRY_ASSIGN(out, files.openAppend(program));
  VH_TRY_ASSIGN(programSize, out.size());
  const std::vector<std::uint8_t> zeros(8, 0);
  VH_TRY(out.write(std::span(zeros).first(static_cast<std::size_t>(roundUp8(programSize) - programSize))));
  const std::uint64_t part = inProgram(size, limit);
  VH_TRY(copyRange(zip, 0, part, out));
  VH_TRY(out.write(std::span(zeros).first(static_cast<std::size_t>(roundUp8(part) - part))));
  return out.close();
}

struct DataFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
};

// The payload past `limit` as data files of at most `limit` bytes each: their names, sizes and
// digests, and, when `folder` is given, the files themselves there (removing those a larger
// earlier build left).
Result<std::vector<DataFile>> dataFiles(FileSystem& files, const std::string& payload, std::uint64_t limit,
                                        const std::string& folder) {
  VH_TRY_ASSIGN(zip, files.openRead(payload));
  VH_TRY_ASSIGN(size, zip.size());
  std::vector<DataFile> made;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (std::uint64_t offset = inProgram(size, limit); offset < size;) {
    DataFile data{dataFileName(made.size() + 1), std::min(limit, size - offset), {}};
    std::optional<vh::platform::File> out;
    if (!folder.empty()) {
      VH_TRY_ASSIGN(created,
                    files.create(vh::joinPath({folder, data.name}), vh::platform::File::Access::writeOnly, 0644));
      out.emplace(std::move(created));
    }
    vh::crypto::Sha256 digest;
    for (std::uint64_t left = data.size; left > 0;) {
      const auto piece =
          std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
      VH_TRY(zip.readAt(offset, piece));
      digest.update(piece);
      if (out) VH_TRY(out->write(piece));
      offset += piece.size();
      left -= piece.size();
    }
    if (out) VH_TRY(out->close());
    data.sha256 = vh::encodeHex(digest.finish());
    made.push_back(std::move(data));
  }
  for (std::size_t index = made.size() + 1; !folder.empty(); ++index) {
    const std::string stale = vh::joinPath({folder, dataFileName(index)});
    if (!files.stat(stale)) break;
    VH_TRY(files.remove(stale));
  }
  return made;
}

Status writeLayout(FileSystem& files, const std::string& path, std::uint64_t programPart,
                   const std::vector<DataFile>& data) {
  std::string text =
      "// Made by vh-mkpayload: where the installer's payload lies (payload.h).\n"
      "inline constexpr std::uint64_t builtPayloadInProgram = " +
      std::to_string(programPart) + "ULL;\ninline constexpr std::array<DataFile, " + std::to_string(data.size()) +
      "> builtDataFiles{{\n";
  for (const auto& file : data) {
    text += "    {\"" + file.name + "\", " + std::to_string(file.size) + "ULL, \"" + file.sha256 + "\"},\n";
  }
  text += "}};\n";
  return vh::platform::writeSmallFile(files, path, vh::asBytes(text), 0644);
}

struct Packing {
  std::vector<Input> inputs;
  std::vector<std::string> emptyFolders;
  std::string out;
  std::string tree;
};

// One file into the archive, its digest into the list and its bytes into the tree.
Status packFile(FileSystem& files, vh::zip::Writer& writer, const Packing& packing, const Input& input,
                vh::install::FileList& list) {
  std::optional<vh::platform::File> copy;
  if (!packing.tree.empty()) {
    const std::string target = vh::joinPath({packing.tree, input.name});
    VH_TRY(files.makeDirs(vh::parentPath(target)));
    VH_TRY_ASSIGN(made, files.create(target, vh::platform::File::Access::writeOnly, 0644));
    copy.emplace(std::move(made));
  }
  vh::crypto::Sha256 digest;
  std::uint64_t size = 0;
  Status copied;
  VH_TRY(writer.addFileFromDisk(files, input.name, input.path, vh::zip::Writer::Method::deflate,
                                [&](std::span<const std::uint8_t> piece) {
                                  digest.update(piece);
                                  size += piece.size();
                                  if (copy && copied) copied = copy->write(piece);
                                }));
  VH_TRY(copied);
  if (copy) VH_TRY(copy->close());
  if (!vh::install::isBookkeeping(input.name)) {
    list.files.push_back({input.name, size, vh::encodeHex(digest.finish())});
    addFoldersAbove(input.name, list.folders);
  }
  return {};
}

Status addList(FileSystem& files, vh::zip::Writer& writer, const Packing& packing, vh::install::FileList& list) {
  list.folders.insert(list.folders.end(), packing.emptyFolders.begin(), packing.emptyFolders.end());
  std::sort(list.folders.begin(), list.folders.end());
  list.folders.erase(std::unique(list.folders.begin(), list.folders.end()), list.folders.end());
  const std::string text = vh::install::formatFileList(list);
  if (!packing.tree.empty()) {
    const std::string target = vh::joinPath({packing.tree, vh::install::fileListPath});
    VH_TRY(files.makeDirs(vh::parentPath(target)));
    VH_TRY(vh::platform::writeSmallFile(files, target, vh::asBytes(text), 0644));
    for (const auto& folder : packing.emptyFolders) VH_TRY(files.makeDirs(vh::joinPath({packing.tree, folder})));
  }
  return writer.addFile(vh::install::fileListPath, vh::asBytes(text));
}

Status pack(FileSystem& files, const Packing& packing) {
  if (!packing.tree.empty()) {
    if (files.stat(packing.tree)) VH_TRY(files.removeTree(packing.tree));
    VH_TRY(files.makeDirs(packing.tree));
  }
  VH_TRY_ASSIGN(sink, files.create(packing.out, vh::platform::File::Access::writeOnly, 0644));
  vh::zip::Writer writer(sink);
  vh::install::FileList list;
  bool listed = false;
  for (const auto& input : packing.inputs) {
    if (vh::install::isBookkeeping(input.name) && !listed) {
      listed = true;
      VH_TRY(addList(files, writer, packing, list));
    }
    VH_TRY(packFile(files, writer, packing, input, list));
  }
  if (!listed) VH_TRY(addList(files, writer, packing, list));
  for (const auto& folder : packing.emptyFolders) VH_TRY(writer.addDirectory(folder));
  VH_TRY(writer.finishToSink());
  return sink.close();
}

// The names checked as the publisher checks a release's; false when they are refused.
bool namesAccepted(const std::vector<Input>& inputs) {
  std::vector<vh::install::ReleaseName> names;
  for (const auto& input : inputs) names.push_back({input.name, false});
  auto findings = vh::install::checkReleaseNames(names);
  vh::install::refuseBookkeeping(names, "vh-mkpayload", findings);
  for (const auto& finding : findings) {
    if (finding.severity == vh::install::NameFinding::Severity::warn) {
      std::fprintf(stderr, "vh-mkpayload: warning: %s: %s\n", finding.name.c_str(), finding.reason.c_str());
    }
  }
  if (auto refusal = vh::install::describeRefusals("refusing to pack the payload", findings); !refusal.empty()) {
    std::fprintf(stderr, "vh-mkpayload: %s\n", refusal.c_str());
    return false;
  }
  return true;
}

int run(const std::vector<std::string>& args) {
  std::string gameDir, tree, split, layout, program;
  vh::OptionSet options(args.empty() ? std::string("vh-mkpayload") : args[0]);
  options.addString("dir", &gameDir, "",
                    "The game `folder`, laid out as the install folder: every file in it is packed");
  options.addString("tree", &tree, "", "Writes the install the payload makes to this `folder` (emptied first)");
  options.addString("split", &split, "", "Carries at most this many `bytes` in the program, the rest in data files");
  options.addString("layout", &layout, "", "Writes where the payload lies, for the installer's build, to this `file`");
  options.addString("attach", &program, "",
                    "Appends the program's part of OUT.zip to this `program` instead of packing");
  if (args.size() < 2) {
    std::fputs(usageLine, stderr);
    return 2;
  }
  if (auto status = options.parseProgramArgs(args)) {
    if (*status == 0) std::fputs(usageLine, stderr);
    return *status;
  }
  const auto& rest = options.remaining();
  if (rest.empty()) {
    std::fputs(usageLine, stderr);
    return 2;
  }
  std::uint64_t limit = UINT64_MAX;
  if (!split.empty()) {
    auto parsed = parseBytes(split);
    if (!parsed) return failed(parsed.error());
    limit = *parsed;
  }
  FileSystem& files = vh::platform::realFileSystem();
  if (!program.empty()) {
    if (rest.size() != 1) {
      std::fputs(usageLine, stderr);
      return 2;
    }
    if (auto attached = attach(files, program, rest[0], limit); !attached) return failed(attached.error());
    auto written = dataFiles(files, rest[0], limit, vh::parentPath(program));
    return written ? 0 : failed(written.error());
  }

  Packing packing;
  packing.out = rest[0];
  packing.tree = tree;
  if (!gameDir.empty()) {
    GameFolder folder;
    if (auto walked = vh::platform::walkFolder(files, gameDir, folder); !walked) {
      return failed(vh::Error::wrap("the game folder " + gameDir + ": ", walked.error()));
    }
    packing.inputs = std::move(folder.files);
    packing.emptyFolders = std::move(folder.emptyFolders);
  }
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "vh-mkpayload: expected NAME=PATH, got %s\n", arg.c_str());
      return 2;
    }
    packing.inputs.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
  }
  if (!namesAccepted(packing.inputs)) return 1;
  if (auto packed = pack(files, packing); !packed) {
    (void)files.remove(packing.out);
    return failed(packed.error());
  }
  if (!layout.empty()) {
    auto data = dataFiles(files, packing.out, limit, "");
    if (!data) return failed(data.error());
    auto size = files.stat(packing.out);
    if (!size) return failed(size.error());
    if (auto written = writeLayout(files, layout, inProgram(size->size, limit), *data); !written) {
      return failed(written.error());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
