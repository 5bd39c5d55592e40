/*
 * Builds an update archive out of chunks, reusing those the installed files hold and fetching the
 * others. Builder::run picks a description, obtains the new file list, chooses the files to
 * rebuild, reads their indexes, scans the installed files, fetches missing spans into one staging
 * file, then assembles and archives the results. The steps share targets_, local_ and fetched_ and
 * depend on that order, since a build looks a chunk up in local_ first and in fetched_ next. When
 * the list itself is rebuilt, the index, scan and fetch steps run once for it and again for the
 * rest, skipping what is done.
 */
#include "update/chunk_update.h"

#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "chunk/chunk_codec.h"
#include "chunk/chunk_index.h"
#include "chunk/chunk_stream.h"
#include "chunk/range_plan.h"
#include "chunk/transfer_description.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "install/install_layout.h"
#include "install/installed_files.h"
#include "platform/small_files.h"
#include "update/download.h"
#include "update/fetch.h"
#include "update/version.h"
#include "zip/zip_writer.h"

namespace vh::update {
namespace {

// The staging folder's files of a build; all go when it ends, whatever the outcome, but the
// archive on success.
constexpr std::string_view fetchedName = "chunks.part";
constexpr std::string_view archiveName = "chunks.zip";
constexpr std::string_view builtPrefix = "built-";

// Decides whether a manifest entry can be fetched at all. The digest may be in either letter case,
// and the size must be positive before it is cast to unsigned and held against the limit.
bool usable(const PlatformAsset& document) {
  return document.URL.starts_with("/") && isLowerHex(toLowerAscii(document.SHA256), 64) && document.Size > 0 &&
         static_cast<std::uint64_t>(document.Size) <= chunk::maxDescriptionSize;
}

// The folder part of a document's URL ("/transfer/X.txt" -> "/transfer/").
std::string folderOf(std::string_view url) { return std::string(url.substr(0, url.rfind('/') + 1)); }

// Where an installed file holds a chunk's uncompressed bytes. The file can change after the scan,
// so chunkBytes checks the digest again when it reads them.
struct Local {
  std::string path;  // full path of the installed file
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// One file to rebuild. It starts with its list entry and description; fetchIndexes fills in the
// index and the staging name. An empty `built` therefore means that the index is still to be
// fetched.
struct Target {
  install::ListedFile listed;
  chunk::DescribedFile described;
  chunk::ChunkIndex index;
  std::string built;  // its file in the staging folder, named once its index is read
};

// Writes a range's body to the fetched-chunks file as it arrives, counting it.
class RangeSink final : public net::ResponseHandler {
 public:
  RangeSink(platform::File& out, std::uint64_t expected) : out_(out), expected_(expected) {}
  Result<net::Next> onResponse(const net::ResponseHead& head) override {
    // A server that ignores the range would send the whole pack: refused at once.
    if (head.status != 206) return fail(strprintf("a pack answered %d instead of the range asked for", head.status));
    return net::Next::more;
  }
  Result<net::Next> onBody(std::span<const std::uint8_t> piece) override {
    // Counted before it is written, so a piece that would pass the range is refused whole: with
    // 1000 bytes expected and 900 received, a piece of 200 makes 1100 and fails. A body that ends
    // short is not noticed here; fetchMissing compares got() afterwards.
    got_ += piece.size();
    if (got_ > expected_) return fail("a pack sent more than the range asked for");
    VH_TRY(out_.write(piece));
    return net::Next::more;
  }
  std::uint64_t got() const { return got_; }

 private:
  platform::File& out_;
  std::uint64_t expected_;
  std::uint64_t got_ = 0;
};

// Serves a single build. It keeps references to the clients, manifest, request and file system,
// which must all outlive it, and its destructor clears the staging files.
class Builder {
 public:
  Builder(net::HttpClient& documents, net::HttpClient& packs, const UpdateManifest& manifest,
          const ChunkRequest& request, platform::FileSystem& files)
      : documents_(documents), packs_(packs), manifest_(manifest), request_(request), files_(files) {}

  ~Builder() {
    (void)files_.remove(joinPath({request_.stage, fetchedName}));
    for (const auto& t : targets_) (void)files_.remove(t.built);
    // The archive is kept only once run() has set done_, so an error at any step removes a
    // half-written one too.
    if (!done_) (void)files_.remove(joinPath({request_.stage, archiveName}));
  }

  Result<ChunkBuilt> run() {
    VH_TRY_ASSIGN(oldList, install::readInstalledList(files_, request_.installDir));
    VH_TRY(chooseDescription(oldList));
    VH_TRY_ASSIGN(newList, newFileList(oldList));
    VH_TRY(chooseTargets(oldList, newList));
    VH_TRY(fetchIndexes());
    // Must come before fetchMissing, which would otherwise fetch chunks that the installed files
    // hold.
    collectLocal();
    VH_TRY(fetchMissing());
    // A file list built by newFileList is among the targets too; build() returns at once for it.
    for (auto& t : targets_) VH_TRY(build(t));
    VH_TRY(writeArchive());
    done_ = true;
    return std::move(result_);
  }

 private:
  // Fetches a small document whole and accepts it only with the exact size and digest given.
  // Descriptions and indexes both pass through here, so nothing is parsed before its digest
  // matched.
  Result<std::vector<std::uint8_t>> fetchDocument(std::string_view url, std::string_view sha256, std::uint64_t size) {
    const std::string resolved = resolveDownloadUrl(request_.baseUrl, url);
    // The limit is one byte above the described size, 501 for a document of 500, and the
    // comparison below then demands exactly 500.
    VH_TRY_ASSIGN(bytes, fetchBytes(documents_, resolved, size + 1));
    ++result_.requests;
    result_.fetchedBytes += bytes.size();
    if (bytes.size() != size || encodeHex(crypto::sha256(bytes)) != toLowerAscii(sha256)) {
      return fail(resolved + " is not what the signed manifest says (its size or SHA-256 differs)");
    }
    return bytes;
  }

  // Expects a document that usable() accepts, since Size is cast unchecked. For WindowsTransfer
  // that test is the caller's, through offersChunks.
  Result<chunk::TransferDescription> fetchDescription(const PlatformAsset& document) {
    VH_TRY_ASSIGN(bytes, fetchDocument(document.URL, document.SHA256, static_cast<std::uint64_t>(document.Size)));
    auto description = chunk::parseTransferDescription(asText(bytes));
    if (!description) return fail(Error::wrap(document.URL + ": ", description.error()));
    return std::move(*description);
  }

  // The changes since the installed release when they start from it, else the full description.
  Status chooseDescription(const std::optional<install::FileList>& oldList) {
    // Changes need an installed list, because that list serves as the new one when the changes do
    // not name it. A repair goes straight to the full description.
    if (oldList && usable(manifest_.WindowsChanges) && !request_.repair) {
      VH_TRY_ASSIGN(changes, fetchDescription(manifest_.WindowsChanges));
      // Changes that start from another version are dropped: with 1.3.0 installed, changes from
      // 1.4.0 lead to the full description, and their bytes stay in the counts.
      if (changes.from && *changes.from == readInstalledVersion(request_.installDir, files_)) {
        changes_ = std::move(changes);
        return {};
      }
    }
    VH_TRY(full());
    return {};
  }

  // Fetches the full description on first need and keeps it. The pointer leads into full_, which
  // is not replaced once set, so it stays valid as long as the Builder.
  Result<const chunk::TransferDescription*> full() {
    if (!full_) {
      VH_TRY_ASSIGN(description, fetchDescription(manifest_.WindowsTransfer));
      if (description.from) return fail(manifest_.WindowsTransfer.URL + ": a changes description, not a full one");
      full_ = std::move(description);
    }
    return &*full_;
  }

  // The described file at `path`: from the changes when they name it, else the full description.
  Result<std::optional<chunk::DescribedFile>> described(std::string_view path, bool changesOnly) {
    auto find = [&](const chunk::TransferDescription& d) -> std::optional<chunk::DescribedFile> {
      // A binary search, so the description's files must be sorted by path in the same byte order
      // as this comparison; otherwise entries would be missed.
      auto it = std::lower_bound(d.files.begin(), d.files.end(), path,
                                 [](const chunk::DescribedFile& f, std::string_view p) { return f.path < p; });
      if (it != d.files.end() && it->path == path) return *it;
      return std::nullopt;
    };
    if (changes_) {
      if (auto found = find(*changes_)) return found;
      // An absent entry here means "unchanged since the installed release". Without changes_ the
      // flag has no effect and the full description is searched.
      if (changesOnly) return std::nullopt;
    }
    // Reached with changes in use when an installed file is wrong although the release did not
    // change it; only then is the full description fetched as well.
    VH_TRY_ASSIGN(whole, full());
    return find(*whole);
  }

  // The new release's list: built from its chunks like any file, unless the changes leave it as
  // the installed one.
  Result<install::FileList> newFileList(const std::optional<install::FileList>& oldList) {
    const std::string listPath(install::fileListPath);
    VH_TRY_ASSIGN(entry, described(listPath, /*changesOnly=*/true));
    if (!entry && changes_ && oldList) return *oldList;
    if (!entry) return fail("the transfer description names no file list");
    // No list can vouch for the list itself, so its size and digest come from the description,
    // which was checked against the manifest.
    Target t{{listPath, entry->size, entry->sha256}, *entry, {}, {}};
    targets_.push_back(std::move(t));
    // The list is built right away, ahead of the other files, because chooseTargets needs its
    // contents. It is the only target so far, so these steps work for it alone.
    VH_TRY(fetchIndexes());
    collectLocal();
    VH_TRY(fetchMissing());
    VH_TRY(build(targets_.back()));
    VH_TRY_ASSIGN(text, platform::readSmallFile(files_, targets_.back().built, install::maxFileListSize));
    if (!text) return fail("the new file list is larger than a launcher reads");
    auto list = install::parseFileList(*text);
    if (!list) return fail(Error::wrap("the new file list: ", list.error()));
    return std::move(*list);
  }

  // Every file of the new list that the install does not hold as it must be.
  Status chooseTargets(const std::optional<install::FileList>& oldList, const install::FileList& newList) {
    // Points into oldList, which run() keeps alive throughout.
    std::unordered_map<std::string, const install::ListedFile*> before;
    if (oldList) {
      for (const auto& f : oldList->files) before.emplace(f.path, &f);
    }
    std::set<std::string> wrong;
    for (const auto& finding : install::checkInstalledFiles(files_, request_.installDir, newList, request_.repair)) {
      wrong.insert(finding.path);
      result_.found.push_back(finding.path + ": " + install::describeFinding(finding));
    }
    for (const auto& f : newList.files) {
      auto old = before.find(f.path);
      // A file listed with the same digest and size in both releases is skipped if the check found
      // nothing wrong. With a new digest it becomes a target, unless holdsAlready() finds the new
      // content in place.
      const bool same = old != before.end() && old->second->sha256 == f.sha256 && old->second->size == f.size;
      // -repair read the file itself: its digest is the new one whatever the old list says.
      if (!wrong.contains(f.path) && (same || request_.repair)) continue;
      // An install without a list, or one whose list is behind its files, may hold the new
      // file already: read, it is kept rather than rebuilt (the running launcher among them).
      if (!wrong.contains(f.path) && !request_.repair && holdsAlready(f)) continue;
      VH_TRY_ASSIGN(entry, described(f.path, false));
      if (!entry) return fail("the transfer description does not describe " + f.path);
      // The chunks come from the description and the final digest from the list, so a disagreement
      // is caught here, before any index or span is fetched for the file.
      if (entry->sha256 != f.sha256 || entry->size != f.size) {
        return fail("the transfer description and the file list disagree about " + f.path);
      }
      targets_.push_back({f, *entry, {}, {}});
      result_.rebuilt.push_back(f.path);
    }
    return {};
  }

  // Hashes the whole installed file. One that is missing or cannot be read gives no digest and
  // counts as not held, so it is rebuilt.
  bool holdsAlready(const install::ListedFile& f) {
    const std::string path = joinPath({request_.installDir, f.path});
    auto digest = install::fileDigest(files_, path);
    return digest && encodeHex(*digest) == f.sha256;
  }

  Status fetchIndexes() {
    for (auto& t : targets_) {
      // Already handled by an earlier call, as the file list is when the other targets follow.
      if (!t.built.empty()) continue;
      // Indexes lie beside the full description, even for a file that the changes described.
      const std::string url = folderOf(manifest_.WindowsTransfer.URL) + chunk::indexWebPath(t.described.indexSha256);
      VH_TRY_ASSIGN(bytes, fetchDocument(url, t.described.indexSha256, t.described.indexSize));
      auto index = chunk::parseChunkIndex(bytes);
      if (!index) return fail(Error::wrap(url + ": ", index.error()));
      if (index->fileSize != t.listed.size) return fail(url + ": the index does not describe a file of its size");
      t.index = std::move(*index);
      // Named only after the index has passed its checks. The running number gives flat, distinct
      // names, "built-0" and then "built-1", so no subfolders are needed for paths such as
      // data/a.pak.
      t.built = joinPath({request_.stage, std::string(builtPrefix) + std::to_string(builtCount_++)});
    }
    return {};
  }

  // The chunks the installed files at the targets' paths hold (whatever version they are of).
  void collectLocal() {
    for (const auto& t : targets_) {
      const std::string path = joinPath({request_.installDir, t.listed.path});
      // Each path is scanned once, however often this is called.
      if (!scanned_.insert(path).second) continue;
      auto file = files_.openRead(path);
      // A file new in this release has nothing installed at its path, so this is no error; its
      // chunks come from other scanned files or from the packs.
      if (!file) continue;
      // Offsets add up chunk by chunk: chunks of 4000 and 6000 bytes lie at 0 and 4000. If reading
      // stops early, the chunks noted so far stay usable.
      std::uint64_t offset = 0;
      (void)chunk::forEachChunk(*file, [&](std::span<const std::uint8_t> bytes) -> Status {
        // A chunk seen before keeps its first place; the offset still has to move past the repeat.
        local_.try_emplace(crypto::sha256(bytes), Local{path, offset, static_cast<std::uint32_t>(bytes.size())});
        offset += bytes.size();
        return {};
      });
    }
  }

  // Every chunk neither an installed file nor an earlier fetch holds, fetched by ranges.
  Status fetchMissing() {
    std::vector<chunk::Frame> frames;
    for (const auto& t : targets_) {
      for (const auto& c : t.index.chunks) {
        if (local_.contains(c.sha256) || fetchedFrame(t.index.packs[c.pack], c.offset, c.stored)) continue;
        frames.push_back({t.index.packs[c.pack], c.offset, c.stored});
      }
    }
    if (frames.empty()) return {};
    const std::string fetchedPath = joinPath({request_.stage, fetchedName});
    // The second fetch of a build appends to the file the first one made, so it is created only
    // when absent.
    if (!files_.stat(fetchedPath)) {
      VH_TRY_ASSIGN(made, files_.create(fetchedPath, platform::File::Access::writeOnly, 0644));
      VH_TRY(made.close());
    }
    VH_TRY_ASSIGN(out, files_.openAppend(fetchedPath));
    // Spans are placed from the file's present end. If the list's fetch left 3000 bytes, a span of
    // 5000 now starts at 3000 and the next one at 8000.
    VH_TRY_ASSIGN(at, out.size());
    for (const auto& r : chunk::planRanges(frames)) {
      const std::string url = resolveDownloadUrl(
          request_.baseUrl, folderOf(manifest_.WindowsTransfer.URL) + chunk::packWebPath(encodeHex(r.pack)));
      RangeSink sink(out, r.length);
      // The range's last byte is inclusive: offset 100 and length 50 ask for bytes 100 to 149.
      VH_TRY(packs_.get(url, net::ByteRange{r.offset, {}, r.offset + r.length - 1}, sink));
      ++result_.requests;
      result_.fetchedBytes += sink.got();
      // A short span must not be recorded: frames would be looked up in bytes that never came, and
      // every later span would lie before its noted place.
      if (sink.got() != r.length) {
        return fail(strprintf("%s ended after %llu of the %llu bytes asked for", url.c_str(),
                              static_cast<unsigned long long>(sink.got()), static_cast<unsigned long long>(r.length)));
      }
      fetched_.push_back({r, at});
      at += r.length;
    }
    return out.close();
  }

  // Where a frame lies in the fetched-chunks file, if a fetched span covers it.
  std::optional<std::uint64_t> fetchedFrame(const crypto::Digest& pack, std::uint64_t offset, std::uint32_t stored) {
    for (const auto& [range, at] : fetched_) {
      // The frame must lie wholly inside one span. For a span from pack offset 1000, 500 long and
      // kept at 3000, a frame at 1200 of 100 bytes ends at 1300, within 1500, and is found at
      // 3200.
      if (range.pack == pack && offset >= range.offset && offset + stored <= range.offset + range.length) {
        return at + (offset - range.offset);
      }
    }
    return std::nullopt;
  }

  // Fills `out` with a chunk's uncompressed bytes, from an installed file if one holds it, else by
  // decompressing its fetched frame. Either way the bytes must match the chunk's digest before
  // build() writes them.
  Status chunkBytes(const crypto::Digest& pack, const chunk::ChunkRef& c, std::vector<std::uint8_t>& out) {
    out.resize(c.size);
    if (auto it = local_.find(c.sha256); it != local_.end()) {
      VH_TRY_ASSIGN(file, files_.openRead(it->second.path));
      if (file.readAt(it->second.offset, out) && crypto::sha256(out) == c.sha256) {
        result_.reusedBytes += c.size;
        return {};
      }
      // There is no falling back to the packs here: fetchMissing left this chunk out because an
      // installed file had it.
      return fail(it->second.path + " changed while chunks were taken from it");
    }
    auto at = fetchedFrame(pack, c.offset, c.stored);
    if (!at) return fail("a chunk was neither found nor fetched");
    // c.stored is the frame's length in the pack and c.size the chunk's length once decompressed,
    // which `out` already has.
    std::vector<std::uint8_t> stored(c.stored);
    VH_TRY_ASSIGN(fetched, files_.openRead(joinPath({request_.stage, fetchedName})));
    VH_TRY(fetched.readAt(*at, stored));
    if (auto decoded = chunk::decompressChunk(stored, out); !decoded) {
      return fail(Error::wrap("a chunk of pack " + encodeHex(pack) + " is damaged: ", decoded.error()));
    }
    if (crypto::sha256(out) != c.sha256)
      return fail("a chunk of pack " + encodeHex(pack) + " is not what its index says");
    return {};
  }

  Status build(const Target& t) {
    // Creating the file again would redo a list that newFileList has already built and read.
    if (builtDone_.contains(t.built)) return {};
    VH_TRY_ASSIGN(out, files_.create(t.built, platform::File::Access::writeOnly, 0644));
    crypto::Sha256 whole;
    std::vector<std::uint8_t> bytes;
    for (const auto& c : t.index.chunks) {
      if (auto got = chunkBytes(t.index.packs[c.pack], c, bytes); !got) {
        return fail(Error::wrap("cannot build " + t.listed.path + ": ", got.error()));
      }
      // The chunk digests prove each piece but not their order or completeness, so the whole file
      // is hashed as it is written and compared with the list below.
      whole.update(bytes);
      VH_TRY(out.write(bytes));
    }
    VH_TRY(out.close());
    if (encodeHex(whole.finish()) != t.listed.sha256) {
      return fail("the file built for " + t.listed.path + " is not the one the signed file list names");
    }
    builtDone_.insert(t.built);
    return {};
  }

  // The built files, then the new list, as a stored archive for the planned extraction.
  Status writeArchive() {
    result_.archive = joinPath({request_.stage, archiveName});
    VH_TRY_ASSIGN(sink, files_.create(result_.archive, platform::File::Access::writeOnly, 0644));
    zip::Writer writer(sink);
    const Target* list = nullptr;
    for (const auto& t : targets_) {
      if (t.listed.path == install::fileListPath) {
        // Held back so that it becomes the last entry, after every file it names.
        list = &t;
        continue;
      }
      VH_TRY(writer.addFileFromDisk(files_, t.listed.path, t.built, zip::Writer::Method::stored));
    }
    if (list) {
      VH_TRY(writer.addFileFromDisk(files_, list->listed.path, list->built, zip::Writer::Method::stored));
    } else {
      // No list among the targets means the changes left it as it was, so the installed list goes
      // into the archive in its place.
      const std::string installed = joinPath({request_.installDir, install::fileListPath});
      VH_TRY(writer.addFileFromDisk(files_, install::fileListPath, installed, zip::Writer::Method::stored));
    }
    VH_TRY(writer.finishToSink());
    // The result of closing is returned, so a write error that shows only now still fails the
    // build before done_ is set.
    return sink.close();
  }

  net::HttpClient& documents_;
  net::HttpClient& packs_;
  const UpdateManifest& manifest_;
  const ChunkRequest& request_;
  platform::FileSystem& files_;
  std::optional<chunk::TransferDescription> changes_, full_;
  std::vector<Target> targets_;
  std::size_t builtCount_ = 0;
  // scanned_ holds full install paths, builtDone_ staging paths; they keep the repeated steps from
  // doing their work twice.
  std::set<std::string> scanned_, builtDone_;
  // Keyed by the SHA-256 of the uncompressed chunk, so a chunk is found whichever scanned file
  // holds it.
  std::map<crypto::Digest, Local> local_;
  // Each fetched span with the position in chunks.part where its first byte lies.
  std::vector<std::pair<chunk::PackRange, std::uint64_t>> fetched_;
  bool done_ = false;
  ChunkBuilt result_;
};

}  // namespace

// The full description alone decides; changes are optional, and chooseDescription tests them
// separately.
bool offersChunks(const UpdateManifest& manifest) { return usable(manifest.WindowsTransfer); }

Result<ChunkBuilt> buildFromChunks(net::HttpClient& documents, net::HttpClient& packs, const UpdateManifest& manifest,
                                   const ChunkRequest& request, platform::FileSystem& files) {
  // The Builder is destroyed on return, which clears the staging files after success and failure
  // alike.
  Builder builder(documents, packs, manifest, request, files);
  return builder.run();
}

}  // namespace vh::update
