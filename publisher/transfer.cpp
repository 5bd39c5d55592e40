/*
 * Cuts the files of a release into chunks, stores compressed chunks the web root lacks in pack
 * files, and writes indexes and descriptions that say where the chunks lie. writeTransfer first
 * learns the published chunks, then fills packs; indexes can be built only after the last pack is
 * closed, since a pack is named by the digest of its content. Descriptions follow because they
 * carry the digests of the indexes. New files go into the staging folder, and commitTransfer,
 * called after writeTransfer, moves them into the published one.
 */
#include "transfer.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "chunk/chunk_codec.h"
#include "chunk/chunk_index.h"
#include "chunk/chunk_stream.h"
#include "chunk/chunker.h"
#include "chunk/range_plan.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "crypto/crypto.h"
#include "platform/small_files.h"
#include "staged_file.h"

namespace vh::release {
namespace {

// A pack is closed once it holds this much: a few packs a release, each small enough for a
// cache to hold and for a damaged one to cost little to fetch again.
constexpr std::uint64_t packTarget = std::uint64_t{256} << 20;

// A SHA-256 digest is already evenly spread, so its leading bytes serve as the hash: with an
// 8-byte size_t these are bytes 0 to 7, the first one highest.
struct DigestHash {
  std::size_t operator()(const crypto::Digest& d) const {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | d[i];
    return h;
  }
};

// Where a chunk's frame lies: a published pack (`pack` its digest) or one this run writes
// (`serial`, resolved to a digest once that pack is closed).
struct Location {
  crypto::Digest pack{};
  // SIZE_MAX means that `pack` is already known. Another value is the position the pack's digest
  // takes in PackWriter::digests(), and `pack` then stays zero.
  std::size_t serial = SIZE_MAX;
  std::uint64_t offset = 0;
  std::uint32_t stored = 0;
};

using ChunkMap = std::unordered_map<crypto::Digest, Location, DigestHash>;

// The transfer folder as published, and the folder this run writes its new files into until
// they are all whole (commitTransfer).
struct Dirs {
  std::string published, staging;
};

// The bytes are checked against the digest in the name before parsing, so an index that was
// damaged or mixed up is refused before a chunk place is read from it.
Result<chunk::ChunkIndex> readIndex(platform::FileSystem& files, std::string_view transferDir,
                                    std::string_view sha256) {
  const std::string path = joinPath({transferDir, chunk::indexWebPath(sha256)});
  VH_TRY_ASSIGN(text, platform::readSmallFile(files, path, chunk::maxChunkIndexSize));
  if (!text) return fail(platform::nativePath(path) + ": larger than a chunk index may be");
  const auto bytes = asBytes(*text);
  if (encodeHex(crypto::sha256(bytes)) != sha256) {
    return fail(platform::nativePath(path) + ": its bytes are not those its name gives");
  }
  auto index = chunk::parseChunkIndex(bytes);
  if (!index) return fail(Error::wrap(platform::nativePath(path) + ": ", index.error()));
  return std::move(*index);
}

// An index this run wrote, else the published one.
Result<chunk::ChunkIndex> readIndex(platform::FileSystem& files, const Dirs& dirs, std::string_view sha256) {
  // placeNamed stages only what the published folder lacks, so an index this run refers to may lie
  // in either folder.
  if (files.stat(joinPath({dirs.staging, chunk::indexWebPath(sha256)}))) return readIndex(files, dirs.staging, sha256);
  return readIndex(files, dirs.published, sha256);
}

// Every chunk the web root's indexes place.
Result<ChunkMap> publishedChunks(platform::FileSystem& files, std::string_view transferDir) {
  ChunkMap known;
  const std::string folder = joinPath({transferDir, "indexes"});
  // Without an index folder the map stays empty, and each chunk counts as new the first time it is
  // met.
  if (!files.stat(folder)) return known;
  VH_TRY_ASSIGN(entries, files.listDirectory(folder));
  for (const auto& entry : entries) {
    // An index name is 64 hex digits and ".idx", 68 characters in all; other entries are passed
    // over. A well-named index that cannot be read or parsed ends the run with an error.
    if (entry.isDirectory || entry.name.size() != 68 || !entry.name.ends_with(".idx")) continue;
    const std::string sha = entry.name.substr(0, 64);
    if (!isLowerHex(sha, 64)) continue;
    VH_TRY_ASSIGN(index, readIndex(files, transferDir, sha));
    // The first index that names a chunk decides its place; a later one that puts it elsewhere
    // changes nothing.
    for (const auto& c : index.chunks)
      known.try_emplace(c.sha256, Location{index.packs[c.pack], SIZE_MAX, c.offset, c.stored});
  }
  return known;
}

// The packs this run writes, one open at a time, each renamed to its digest when closed.
class PackWriter {
 public:
  PackWriter(platform::FileSystem& files, std::string folder, std::string published)
      : files_(files), folder_(std::move(folder)), published_(std::move(published)) {}

  // A frame goes whole into the open pack and the limit is tested afterwards, so no frame spans
  // two packs and a pack may exceed packTarget by part of its last frame. The place is taken
  // before close(), while digests_.size() is still this pack's own number: the third pack gives
  // serial 2, and closing it puts its digest at digests_[2].
  Result<Location> append(std::span<const std::uint8_t> frame) {
    if (!open_) {
      // Opened on demand, so a run without new chunks writes no pack. The digest is unknown until
      // the pack is whole, hence the numbered name; close() renames the temporary file itself
      // instead of using commit().
      VH_TRY_ASSIGN(staged, stageFile(files_, joinPath({folder_, "pack-" + std::to_string(digests_.size()) + ".new"})));
      open_.emplace(std::move(staged));
      written_ = 0;
    }
    VH_TRY(open_->file().write(frame));
    hash_.update(frame);
    Location at{{}, digests_.size(), written_, static_cast<std::uint32_t>(frame.size())};
    written_ += frame.size();
    total_ += frame.size();
    if (written_ >= packTarget) VH_TRY(close());
    return at;
  }

  // The open pack put at packs/DIGEST.pack (kept as it is when one of that name is there).
  Status close() {
    // The final call from writeTransfer may find nothing open: the last append may have closed its
    // pack, or no chunk was new.
    if (!open_) return {};
    const crypto::Digest digest = hash_.finish();
    const std::string name = joinPath({folder_, encodeHex(digest) + ".pack"});
    // Closed before the rename or removal, which Windows can refuse for an open file.
    VH_TRY(open_->file().close());
    if (files_.stat(name) || files_.stat(joinPath({published_, encodeHex(digest) + ".pack"}))) {
      (void)files_.remove(open_->temporaryPath());
    } else {
      VH_TRY(files_.renameNoReplace(open_->temporaryPath(), name));
    }
    open_.reset();
    // Recorded even when the pack was already there, because the serials handed out by append()
    // count on one digest per pack, in order.
    digests_.push_back(digest);
    return {};
  }

  const std::vector<crypto::Digest>& digests() const { return digests_; }
  std::uint64_t total() const { return total_; }

 private:
  platform::FileSystem& files_;
  std::string folder_, published_;
  std::optional<platform::StagedFile> open_;
  crypto::Sha256 hash_;
  std::uint64_t written_ = 0, total_ = 0;
  std::vector<crypto::Digest> digests_;
};

struct FileChunks {
  std::uint64_t size = 0;
  std::vector<std::pair<crypto::Digest, std::uint32_t>> chunks;  // digest, size
};

// The index of a file whose chunks all have their place.
chunk::ChunkIndex indexOf(const FileChunks& file, const ChunkMap& where, const std::vector<crypto::Digest>& packs) {
  chunk::ChunkIndex index;
  index.fileSize = file.size;
  std::map<crypto::Digest, std::uint32_t> packNumber;
  for (const auto& [digest, size] : file.chunks) {
    // at() throws for a chunk that never got a place, and a serial can be resolved only once its
    // pack is closed.
    const Location& at = where.at(digest);
    const crypto::Digest pack = at.serial == SIZE_MAX ? at.pack : packs[at.serial];
    // Packs are numbered by first use within this file, so the index lists only the packs it
    // needs: chunks lying in packs B, A, B give the list B, A and the numbers 0, 1, 0.
    auto [it, added] = packNumber.try_emplace(pack, static_cast<std::uint32_t>(index.packs.size()));
    if (added) index.packs.push_back(pack);
    index.chunks.push_back({digest, size, it->second, at.offset, at.stored});
  }
  return index;
}

// Puts `bytes` at its content-addressed name below the transfer folder unless it is there.
Result<PublishedDocument> placeNamed(platform::FileSystem& files, const Dirs& dirs, std::span<const std::uint8_t> bytes,
                                     const std::string& relative) {
  const std::string path = joinPath({dirs.staging, relative});
  // The name comes from the digest of the content, so a file found in either folder need not be
  // written again. Files with equal content share one index this way.
  if (!files.stat(joinPath({dirs.published, relative})) && !files.stat(path)) {
    VH_TRY_ASSIGN(staged, stageBytes(files, path, bytes));
    VH_TRY(staged.commit(platform::StagedFile::Flush::no));
  }
  return PublishedDocument{std::string(transferFolder) + "/" + relative, encodeHex(crypto::sha256(bytes)),
                           bytes.size()};
}

Result<PublishedDocument> placeIndex(platform::FileSystem& files, const Dirs& transferDir,
                                     const chunk::ChunkIndex& index) {
  const auto bytes = formatChunkIndex(index);
  return placeNamed(files, transferDir, bytes, chunk::indexWebPath(encodeHex(crypto::sha256(bytes))));
}

Result<PublishedDocument> placeDescription(platform::FileSystem& files, const Dirs& transferDir,
                                           const chunk::TransferDescription& description) {
  const std::string text = formatTransferDescription(description);
  return placeNamed(files, transferDir, asBytes(text), encodeHex(crypto::sha256(asBytes(text))) + ".txt");
}

// What a player on `previous` fetches for the files `changes` names.
Result<TransferCost> costFrom(platform::FileSystem& files, const Dirs& transferDir, const PreviousTransfer& previous,
                              const chunk::TransferDescription& changes, std::uint64_t changesSize) {
  // Starts with the previous version's chunks and takes in each new one as it is counted, so a
  // chunk used by two files, or twice in one, is fetched once.
  std::set<crypto::Digest> held;
  for (const auto& f : previous.description.files) {
    VH_TRY_ASSIGN(index, readIndex(files, transferDir, f.indexSha256));
    for (const auto& c : index.chunks) held.insert(c.sha256);
  }
  TransferCost cost;
  cost.documentBytes = changesSize;
  std::vector<chunk::Frame> frames;
  for (const auto& f : changes.files) {
    // A description of 400 bytes naming indexes of 100 and 150 bytes makes 650 document bytes.
    cost.documentBytes += f.indexSize;
    VH_TRY_ASSIGN(index, readIndex(files, transferDir, f.indexSha256));
    for (const auto& c : index.chunks) {
      if (held.insert(c.sha256).second) frames.push_back({index.packs[c.pack], c.offset, c.stored});
    }
  }
  // Counts the lengths of the planned ranges, not the stored sizes of the chunks, so the figure
  // follows the requests as planned.
  for (const auto& r : chunk::planRanges(frames)) cost.chunkBytes += r.length;
  cost.ranges = chunk::planRanges(frames).size();
  return cost;
}

}  // namespace

Result<chunk::TransferDescription> readPublishedDescription(platform::FileSystem& files, std::string_view transferDir,
                                                            std::string_view sha256) {
  const std::string path = joinPath({transferDir, std::string(sha256) + ".txt"});
  VH_TRY_ASSIGN(text, platform::readSmallFile(files, path, chunk::maxDescriptionSize));
  if (!text) return fail(platform::nativePath(path) + ": larger than a transfer description may be");
  if (encodeHex(crypto::sha256(asBytes(*text))) != sha256) {
    return fail(platform::nativePath(path) + ": its bytes are not those its name gives");
  }
  auto description = chunk::parseTransferDescription(*text);
  if (!description) return fail(Error::wrap(platform::nativePath(path) + ": ", description.error()));
  return std::move(*description);
}

// The published folder is only read here. A failure part of the way leaves it as it was, with the
// unfinished work in the staging folder.
Result<TransferOutcome> writeTransfer(platform::FileSystem& files, std::string_view publishedDir,
                                      std::string_view stagingDir, std::string_view sourceDir,
                                      const install::FileList& list, const std::optional<PreviousTransfer>& previous) {
  const Dirs transferDir{std::string(publishedDir), std::string(stagingDir)};
  VH_TRY(files.makeDirs(joinPath({stagingDir, "packs"})));
  VH_TRY(files.makeDirs(joinPath({stagingDir, "indexes"})));
  VH_TRY_ASSIGN(where, publishedChunks(files, publishedDir));
  PackWriter packs(files, joinPath({stagingDir, "packs"}), joinPath({publishedDir, "packs"}));
  chunk::ChunkCompressor compressor;
  std::vector<std::uint8_t> frame;
  std::vector<FileChunks> chunked;
  TransferOutcome outcome;
  // A chunk new to the web root is compressed into the open pack; a known one only named.
  auto addChunk = [&](std::span<const std::uint8_t> bytes, FileChunks& chunks) -> Status {
    const crypto::Digest digest = crypto::sha256(bytes);
    // Recorded before the lookup, since an index needs the file's chunks in order, repeats
    // included. A file cut into A, B, A counts three chunks but at most two new ones.
    chunks.chunks.emplace_back(digest, static_cast<std::uint32_t>(bytes.size()));
    chunks.size += bytes.size();
    ++outcome.chunks;
    if (where.contains(digest)) return {};
    VH_TRY(compressor.compress(bytes, frame));
    // The chunk enters the map only after its frame is written; from then on a repeat in this run
    // resolves to the same place.
    VH_TRY_ASSIGN(at, packs.append(frame));
    where.emplace(digest, at);
    ++outcome.newChunks;
    return {};
  };
  for (const auto& listed : list.files) {
    const std::string path = joinPath({sourceDir, listed.path});
    VH_TRY_ASSIGN(file, files.openRead(path));
    // The reference holds only until the next emplace_back, which may move the elements, so it
    // must not be kept beyond this pass.
    FileChunks& chunks = chunked.emplace_back();
    crypto::Sha256 whole;
    // One read feeds both the chunks and the digest of the whole file, so the comparison below
    // covers exactly the bytes that were chunked.
    auto walked = chunk::forEachChunk(file, [&](std::span<const std::uint8_t> bytes) -> Status {
      whole.update(bytes);
      return addChunk(bytes, chunks);
    });
    if (!walked) return fail(Error::wrap("cannot describe " + platform::nativePath(path) + ": ", walked.error()));
    // The list was made from the same folder: a file that changed since cannot be described.
    if (chunks.size != listed.size || encodeHex(whole.finish()) != listed.sha256) {
      return fail(platform::nativePath(path) + " changed while the release was being made");
    }
  }
  // The list itself, as the archive holds it, so a launcher builds the new list like any file.
  const std::string listText = install::formatFileList(list);
  FileChunks& listChunks = chunked.emplace_back();
  // The list exists only in memory, so it is cut here with chunkLength, one chunk off the front at
  // a time until nothing is left.
  for (std::span<const std::uint8_t> rest = asBytes(listText); !rest.empty();) {
    const std::span<const std::uint8_t> bytes = rest.first(chunk::chunkLength(rest));
    rest = rest.subspan(bytes.size());
    VH_TRY(addChunk(bytes, listChunks));
  }
  // Gives the last pack its digest; indexOf would otherwise look up a serial that digests() does
  // not hold yet.
  VH_TRY(packs.close());
  outcome.packBytesWritten = packs.total();

  chunk::TransferDescription full;
  // chunked[i] belongs to list.files[i]; the list's own chunks are the one extra element at the
  // end and are handled after the loop.
  for (std::size_t i = 0; i < list.files.size(); ++i) {
    VH_TRY_ASSIGN(index, placeIndex(files, transferDir, indexOf(chunked[i], where, packs.digests())));
    const auto& listed = list.files[i];
    full.files.push_back({listed.path, listed.sha256, listed.size, index.sha256, index.size});
  }
  VH_TRY_ASSIGN(listIndex, placeIndex(files, transferDir, indexOf(listChunks, where, packs.digests())));
  full.files.push_back({std::string(install::fileListPath), encodeHex(crypto::sha256(asBytes(listText))),
                        listText.size(), listIndex.sha256, listIndex.size});
  // Sorted once the list's own entry is in, so that it too stands in path order. The order shapes
  // the text, and with it the digest the description is named by.
  std::sort(full.files.begin(), full.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  VH_TRY_ASSIGN(fullDoc, placeDescription(files, transferDir, full));
  outcome.full = fullDoc;
  if (previous) {
    std::unordered_map<std::string, std::string> before;
    for (const auto& f : previous->description.files) before.emplace(f.path, f.sha256);
    chunk::TransferDescription changes;
    changes.from = previous->version;
    for (const auto& f : full.files) {
      // Named when the path is new or its content differs. If a and b existed before, and now a is
      // the same, b differs and c is new, the changes are b and c. A file that is gone is not
      // mentioned.
      if (auto it = before.find(f.path); it == before.end() || it->second != f.sha256) changes.files.push_back(f);
    }
    VH_TRY_ASSIGN(changesDoc, placeDescription(files, transferDir, changes));
    // Must follow the placing of the indexes, since the cost is worked out by reading them back.
    VH_TRY_ASSIGN(cost, costFrom(files, transferDir, *previous, changes, changesDoc.size));
    outcome.changes = changesDoc;
    outcome.fromPrevious = cost;
  }
  return outcome;
}

Status commitTransfer(platform::FileSystem& files, std::string_view stagingDir, std::string_view transferDir) {
  // What a description names is in place before the description.
  for (const std::string folder : {"packs", "indexes", ""}) {
    const std::string from = folder.empty() ? std::string(stagingDir) : joinPath({stagingDir, folder});
    const std::string to = folder.empty() ? std::string(transferDir) : joinPath({transferDir, folder});
    VH_TRY_ASSIGN(entries, files.listDirectory(from));
    VH_TRY(files.makeDirs(to));
    for (const auto& entry : entries) {
      // The last pass lists the staging folder itself, where packs and indexes still stand as
      // folders; the earlier passes dealt with their files.
      if (entry.isDirectory) continue;
      const std::string target = joinPath({to, entry.name});
      if (files.stat(target)) continue;  // named by its digest: the same bytes
      VH_TRY(files.renameNoReplace(joinPath({from, entry.name}), target));
    }
  }
  // Also drops staged files skipped above because their target existed. A failed move returns
  // earlier, leaving the files not yet moved in staging.
  return files.removeTree(stagingDir);
}

}  // namespace vh::release
