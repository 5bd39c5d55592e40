/*
 * Turns a release folder into what a publisher uploads: the archive, its manifest and a signature,
 * and makes the keys for signing. Packing checks the names, lists the tree, leaves out what the
 * bases already hold, compresses on worker threads and adds the results in tree order. With bases,
 * the finished bytes are opened again and compared before they are handed back. The manifest takes
 * its digest and size from the archive on disk, so the archive has to be written first.
 */
#include "release.h"

#include <algorithm>
#include <deque>
#include <future>
#include <thread>
#include <nlohmann/json.hpp>

#include "core/path.h"
#include "core/text.h"
#include "platform/platform.h"
#include "zip/zip_reader.h"
#include "source_names.h"
#include "staged_file.h"
#include "zip/zip_writer.h"

namespace vh::release {
namespace {

std::string hexLine(std::span<const std::uint8_t> bytes) { return encodeHex(bytes) + "\n"; }

// N is the length in bytes after decoding, so the error asks for twice as many digits: N = 32
// gives 64.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> readHexFile(std::string_view path, const char* what) {
  VH_TRY_ASSIGN(data, platform::readFile(path));
  auto decoded = decodeHexArray<N>(asText(data));
  if (!decoded) return fail(std::string(path) + ": not " + what + " (" + std::to_string(N * 2) + " hex digits)");
  return *decoded;
}

}  // namespace

Result<crypto::PublicKey> generateKeyPair(std::string_view keyPath, std::string_view pubPath) {
  if (platform::stat(keyPath)) return fail(std::string(keyPath) + ": a key is already there; not overwriting it");
  VH_TRY_ASSIGN(pair, crypto::ed25519Generate());
  const std::string secret = hexLine(pair.secret);
  // The secret goes first, so a failure here leaves no new public key without a secret to match
  // it.
  if (auto wrote = platform::writeFile(keyPath, asBytes(secret), 0600); !wrote) {
    return fail(wrote.error());
  }
  const std::string pub = hexLine(pair.publicKey);
  if (auto wrote = platform::writeFile(pubPath, asBytes(pub), 0644); !wrote) {
    return fail(wrote.error());
  }
  return pair.publicKey;
}

Result<crypto::SecretKey> readSecretKey(std::string_view keyPath) { return readHexFile<32>(keyPath, "a secret key"); }

Result<PackedArchive> packFolder(std::string_view sourceDir, std::span<const std::string> baseDirs,
                                 launcher::UpdateProgress* progress) {
  VH_TRY(checkSourceNames(sourceDir));
  VH_TRY_ASSIGN(tree, listTree(sourceDir));
  VH_TRY_ASSIGN(bases, Bases::load(baseDirs));

  // Deflating is nearly all of the work: files are compressed a few at a time, each on a
  // thread of its own, and added in the tree's order, so the bytes never depend on timing.
  struct Pending {
    // Points into `tree`, which must stay unchanged until the queue is drained.
    const TreeEntry* entry;
    std::future<Result<zip::Writer::Compressed>> data;  // not valid for a folder
  };
  // Bounds the queue, and with it the threads and the compressed files held in memory.
  // hardware_concurrency() may return 0 for unknown, which becomes 2; 64 becomes 8.
  const std::size_t inFlight = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  std::deque<Pending> pending;
  zip::Writer writer;
  std::uint64_t total = 0;
  std::size_t fileCount = 0, filesSeen = 0;
  for (const TreeEntry& entry : tree) {
    total += entry.size;
    if (!entry.isDirectory) ++fileCount;
  }
  writer.reserve(total);
  // Waits for the front entry even when later ones are done, which is what keeps the tree's order.
  // If it fails and packFolder returns early, destroying the remaining futures waits for their
  // threads, as futures from std::async do.
  auto addOldest = [&]() -> Status {
    Pending next = std::move(pending.front());
    pending.pop_front();
    // Folders get entries of their own so that empty ones survive.
    if (next.entry->isDirectory) return writer.addDirectory(next.entry->name + "/");
    VH_TRY_ASSIGN(data, next.data.get());
    return writer.addCompressed(next.entry->name, data);
  };
  for (const TreeEntry& entry : tree) {
    std::string path = joinPath({sourceDir, entry.name});
    // Counted before the bases are asked, so files left out count too and the number still reaches
    // fileCount.
    if (progress && !entry.isDirectory) progress->onExtract(++filesSeen, fileCount, entry.name);
    VH_TRY_ASSIGN(needed, bases.needs(entry, path));
    if (!needed) continue;
    pending.push_back({&entry, {}});
    if (!entry.isDirectory) {
      // The thread gets its own string by move, because `path` ends with this turn of the loop.
      pending.back().data =
          std::async(std::launch::async, [path = std::move(path)] { return zip::Writer::compressFile(path); });
    }
    if (pending.size() >= inFlight) VH_TRY(addOldest());
  }
  while (!pending.empty()) VH_TRY(addOldest());
  // Files were reported when looked at, some before their data was ready. This call with an empty
  // name comes once the last one has been added.
  if (progress) progress->onExtract(fileCount, fileCount, {});

  PackedArchive packed;
  VH_TRY_ASSIGN(bytes, writer.finish());
  packed.bytes = std::move(bytes);
  if (bases.empty()) return packed;

  // Read back exactly as a launcher will: this also catches a folder that changed while it
  // was packed.
  VH_TRY_ASSIGN(archive, zip::Archive::openMemory(packed.bytes));
  VH_TRY_ASSIGN(reports, compareWithBases(archiveFiles(archive), sourceDir, baseDirs));
  // The first base left short ends the pack, so the error lists that base's files only.
  for (const BaseReport& report : reports) {
    if (report.wrong.empty()) continue;
    std::string text = "the archive would leave base " + report.baseDir + " short of " + std::string(sourceDir) + ":";
    for (const BaseProblem& problem : report.wrong) text += "\n  " + problem.name + ": " + problem.why;
    return fail(text);
  }
  packed.bases = std::move(reports);
  return packed;
}

Result<std::vector<BaseReport>> packFolderToFile(std::string_view sourceDir, std::string_view archivePath,
                                                 std::span<const std::string> baseDirs,
                                                 launcher::UpdateProgress* progress) {
  VH_TRY_ASSIGN(packed, packFolder(sourceDir, baseDirs, progress));
  VH_TRY_ASSIGN(staged, StagedFile::write(archivePath, packed.bytes));
  // Up to here an earlier archive at archivePath is untouched. If the rename fails, the destructor
  // of `staged` removes the temporary file.
  VH_TRY(staged.commit());
  return std::move(packed.bases);
}

Result<std::string> makeManifest(const ManifestInput& input) {
  if (input.version.empty()) return fail("the manifest needs a version");
  if (input.windowsUrl.empty()) return fail("the manifest needs the archive's URL");
  VH_TRY_ASSIGN(info, platform::stat(input.archivePath));
  // Size and digest come from two separate looks at the file, so it must not change between them.
  VH_TRY_ASSIGN(digest, fileDigest(input.archivePath));
  nlohmann::ordered_json windows = {
      {"status", "available"}, {"url", input.windowsUrl}, {"sha256", encodeHex(digest)}, {"size_bytes", info.size}};
  nlohmann::ordered_json manifest = {{"version", input.version},
                                     {"release_date", input.releaseDate},
                                     {"changelog", input.changelog},
                                     {"windows", windows}};
  return manifest.dump(2) + "\n";
}

// `message` must be the exact bytes that get published, for a manifest including its final line
// feed, since the signature is checked over the bytes as served.
Result<std::string> signDocument(const crypto::SecretKey& key, std::span<const std::uint8_t> message) {
  VH_TRY_ASSIGN(signature, crypto::ed25519Sign(key, message));
  return hexLine(signature);
}

}  // namespace vh::release
