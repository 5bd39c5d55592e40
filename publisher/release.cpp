#include "release.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <future>
#include <thread>
#include <utility>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "install/archive_list.h"
#include "install/file_list.h"
#include "net/url.h"
#include "platform/platform.h"
#include "platform/small_files.h"
#include "source_names.h"
#include "staged_file.h"
#include "update/rollout.h"
#include "update/trust.h"
#include "update/version.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace vh::release {
namespace {

std::string hexLine(std::span<const std::uint8_t> bytes) { return encodeHex(bytes) + "\n"; }

template <std::size_t N>
Result<std::array<std::uint8_t, N>> readHexFile(platform::FileSystem& files, std::string_view path, const char* what) {
  // Far more than the digits and a line ending: anything longer is not such a file.
  VH_TRY_ASSIGN(data, platform::readSmallFile(files, path, 4096));
  auto decoded = data ? decodeHexArray<N>(*data) : std::nullopt;
  if (!decoded) return fail(std::string(path) + ": not " + what + " (" + std::to_string(N * 2) + " hex digits)");
  return *decoded;
}

}  // namespace

Result<crypto::PublicKey> generateKeyPair(platform::FileSystem& files, std::string_view keyPath,
                                          std::string_view pubPath) {
  if (files.stat(keyPath)) return fail(std::string(keyPath) + ": a key is already there; not overwriting it");
  VH_TRY_ASSIGN(pair, crypto::ed25519Generate());
  const std::string secret = hexLine(pair.secret);
  VH_TRY(platform::writeSmallFile(files, keyPath, asBytes(secret), 0600));
  const std::string pub = hexLine(pair.publicKey);
  VH_TRY(platform::writeSmallFile(files, pubPath, asBytes(pub), 0644));
  return pair.publicKey;
}

Result<crypto::SecretKey> readSecretKey(platform::FileSystem& files, std::string_view keyPath) {
  return readHexFile<32>(files, keyPath, "a secret key");
}

namespace {

// Files up to this size are deflated into memory, a few at once; larger ones into a file of
// their own beside the archive, so that memory stays bounded by the files in flight times this,
// whatever a game's files weigh.
constexpr std::uint64_t inMemoryLimit = std::uint64_t{4} << 20;

// A file of the new version: its digest and size as read, and its data when the archive must
// hold it. Read once, hashed while it is compressed, unless only its digest can tell whether
// a base lacks it; then a changed file is read a second time to compress it.
struct PackedFile {
  std::optional<zip::Writer::Compressed> data;
  install::ListedFile listed;
};

// Removes a large file's deflated bytes once they are in the archive, or when packing fails.
class Spill {
 public:
  Spill(platform::FileSystem& files, std::string path) : files_(&files), path_(std::move(path)) {}
  ~Spill() {
    if (!path_.empty()) (void)files_->remove(path_);
  }
  Spill(Spill&& other) noexcept : files_(other.files_), path_(std::exchange(other.path_, {})) {}
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;
  Spill& operator=(Spill&&) = delete;

 private:
  platform::FileSystem* files_;
  std::string path_;
};

Result<PackedFile> packFile(platform::FileSystem& files, const std::string& path, const TreeEntry& entry,
                            const Bases& bases, const std::string& spillPath) {
  crypto::Sha256 hash;
  auto compress = [&]() -> Result<PackedFile> {
    auto seen = [&](auto piece) { hash.update(piece); };
    VH_TRY_ASSIGN(data, entry.size > inMemoryLimit ? zip::Writer::compressFileTo(files, path, spillPath, seen)
                                                   : zip::Writer::compressFile(files, path, seen));
    PackedFile packed{std::move(data), {entry.name, 0, encodeHex(hash.finish())}};
    packed.listed.size = packed.data->size;
    return packed;
  };
  if (bases.needs(entry)) return compress();
  VH_TRY_ASSIGN(digest, fileDigest(files, path));
  const std::string sha256 = encodeHex(digest);
  if (!bases.needs(entry, sha256)) return PackedFile{std::nullopt, {entry.name, entry.size, sha256}};
  VH_TRY_ASSIGN(packed, compress());
  if (packed.listed.sha256 != sha256) return fail(path + ": changed while it was being packed");
  return packed;
}

}  // namespace

Result<PackedArchive> packFolder(platform::FileSystem& files, std::string_view sourceDir, std::string_view archivePath,
                                 std::span<const std::string> baseDirs, update::UpdateProgress* progress) {
  VH_TRY(checkSourceNames(files, sourceDir));
  VH_TRY_ASSIGN(tree, listTree(files, sourceDir));
  VH_TRY_ASSIGN(bases, Bases::load(files, baseDirs));
  VH_TRY(files.makeDirs(parentPath(archivePath)));
  VH_TRY_ASSIGN(staged, stageFile(files, archivePath));

  // Deflating and hashing are nearly all of the work: files are read a few at a time, each on
  // a thread of its own, and added in the tree's order, so the bytes never depend on timing.
  // The archive goes to disk as each file is added.
  struct Pending {
    const TreeEntry* entry;
    std::future<Result<PackedFile>> file;  // not valid for a folder
    bool needed = true;                    // a folder's entry
    std::optional<Spill> spill;            // a large file's deflated bytes
  };
  const std::size_t inFlight = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  std::deque<Pending> pending;
  zip::Writer writer(staged.file());
  install::FileList list;
  std::size_t fileCount = 0, filesSeen = 0, spills = 0;
  for (const TreeEntry& entry : tree) {
    if (!entry.isDirectory) ++fileCount;
  }
  auto addOldest = [&]() -> Status {
    Pending next = std::move(pending.front());
    pending.pop_front();
    const TreeEntry& entry = *next.entry;
    // Folders get entries of their own so that empty ones survive.
    if (entry.isDirectory) {
      list.folders.push_back(entry.name);
      return next.needed ? writer.addDirectory(entry.name + "/") : Status{};
    }
    VH_TRY_ASSIGN(file, next.file.get());
    if (!isBookkeepingName(entry.name)) list.files.push_back(file.listed);
    return file.data ? writer.addCompressed(files, entry.name, *file.data) : Status{};
  };
  // On a failure every file still in flight is waited for, so that no thread writes a spill
  // after it was removed.
  auto abandon = [&](const Error& error) {
    for (auto& waiting : pending) {
      if (waiting.file.valid()) waiting.file.wait();
    }
    return fail(error);
  };
  for (const TreeEntry& entry : tree) {
    std::string path = joinPath({sourceDir, entry.name});
    if (progress && !entry.isDirectory) progress->onExtract(++filesSeen, fileCount, entry.name);
    pending.push_back({&entry, {}, true, std::nullopt});
    if (entry.isDirectory) {
      pending.back().needed = bases.needs(entry);
    } else {
      std::string spillPath = staged.temporaryPath() + "." + std::to_string(++spills);
      pending.back().spill.emplace(files, spillPath);
      pending.back().file =
          std::async(std::launch::async, [&files, path = std::move(path), spillPath = std::move(spillPath), &entry,
                                          &bases] { return packFile(files, path, entry, bases, spillPath); });
    }
    if (pending.size() >= inFlight) {
      if (auto added = addOldest(); !added) return abandon(added.error());
    }
  }
  while (!pending.empty()) {
    if (auto added = addOldest(); !added) return abandon(added.error());
  }
  if (progress) progress->onExtract(fileCount, fileCount, {});
  // Last, so that a reader of the archive meets the files before the list that names them.
  VH_TRY(writer.addFile(install::fileListPath, asBytes(install::formatFileList(list))));
  VH_TRY(writer.finishToSink());
  VH_TRY(staged.file().close());

  PackedArchive packed{std::move(staged), {}};
  if (bases.empty()) return packed;

  // Planned over each base exactly as a launcher will, from the archive read back.
  VH_TRY_ASSIGN(archive, zip::Archive::openFile(files, packed.archive.temporaryPath()));
  VH_TRY_ASSIGN(carried, install::readArchiveList(archive));
  if (!carried) return fail("the archive lost its file list");
  packed.bases = bases.plan(*carried, install::archiveFilesOf(archive));
  if (auto shortBases = describeShortBases(packed.bases, sourceDir); !shortBases.empty()) return fail(shortBases);
  return packed;
}

Result<std::vector<BaseReport>> packFolderToFile(platform::FileSystem& files, std::string_view sourceDir,
                                                 std::string_view archivePath, std::span<const std::string> baseDirs,
                                                 update::UpdateProgress* progress) {
  VH_TRY_ASSIGN(packed, packFolder(files, sourceDir, archivePath, baseDirs, progress));
  VH_TRY(packed.archive.commit(platform::StagedFile::Flush::no));
  return std::move(packed.bases);
}

namespace {

// The JSON writer cannot carry ill-formed UTF-8, and a launcher's reader would refuse it.
Status requireUtf8(std::string_view what, std::string_view text) {
  if (auto at = firstInvalidUtf8(text)) {
    return fail(strprintf("%s is not UTF-8 text (byte %zu is not part of a UTF-8 character)", std::string(what).c_str(),
                          *at + 1));
  }
  return {};
}

// What the launcher can fetch: a full URL as it stands, or a path it appends to its base URL.
Status requireFetchableUrl(std::string_view url) {
  if (url.empty()) return fail("the manifest needs the archive's URL");
  VH_TRY(requireUtf8("the archive's URL", url));
  if (url.starts_with('/')) return {};
  if (auto parsed = net::parseUrl(url); !parsed) {
    return fail(Error::wrap("archive URL " + quoteEscaped(url) +
                                ": neither a path beginning with / nor a full URL the launcher could fetch: ",
                            parsed.error()));
  }
  return {};
}

}  // namespace

Result<std::string> manifestText(const ManifestInput& input, const crypto::Digest& archiveDigest,
                                 std::uint64_t archiveSize) {
  VH_TRY(update::checkOfferedVersion(input.version));
  VH_TRY(requireFetchableUrl(input.windowsUrl));
  for (const std::string& mirror : input.mirrors) VH_TRY(requireFetchableUrl(mirror));
  VH_TRY(requireUtf8("the release date", input.releaseDate));
  for (const std::string& entry : input.changelog) VH_TRY(requireUtf8("the changelog", entry));
  nlohmann::ordered_json windows = {{"status", "available"},
                                    {"url", input.windowsUrl},
                                    {"sha256", encodeHex(archiveDigest)},
                                    {"size_bytes", archiveSize}};
  if (!input.mirrors.empty()) windows["mirrors"] = input.mirrors;
  if (!input.expires.empty() && !update::parseExpiry(input.expires)) {
    return fail("expiry " + quoteEscaped(input.expires) + " is not a UTC time such as 2027-02-01T00:00:00Z");
  }
  VH_TRY(update::requireRolloutPercent(input.rolloutPercent));
  nlohmann::ordered_json manifest = {
      {"version", input.version}, {"release_date", input.releaseDate}, {"changelog", input.changelog}};
  // New keys only, which launchers before them ignore.
  if (!input.expires.empty()) manifest["expires"] = input.expires;
  if (input.keysVersion > 0) manifest["keys_version"] = input.keysVersion;
  if (input.rolloutPercent < 100) manifest["rollout_percent"] = input.rolloutPercent;
  if (!input.withdrawn.empty()) manifest["withdrawn"] = input.withdrawn;
  manifest["windows"] = windows;
  auto document = [](const PublishedDocument& d) {
    return nlohmann::ordered_json{{"url", "/" + d.webPath}, {"sha256", d.sha256}, {"size_bytes", d.size}};
  };
  if (input.transfer) manifest["windows_transfer"] = document(*input.transfer);
  if (input.changes) manifest["windows_changes"] = document(*input.changes);
  return manifest.dump(2) + "\n";
}

Result<std::string> makeManifest(platform::FileSystem& files, const ManifestInput& input) {
  // Refused before the archive is read, so a mistyped version costs nothing.
  VH_TRY(update::checkOfferedVersion(input.version));
  VH_TRY_ASSIGN(info, files.stat(input.archivePath));
  VH_TRY_ASSIGN(digest, fileDigest(files, input.archivePath));
  return manifestText(input, digest, info.size);
}

Result<std::vector<std::string>> readChangelog(platform::FileSystem& files, std::string_view path) {
  const std::string shown = platform::nativePath(path);
  VH_TRY_ASSIGN(info, files.stat(path));
  // Every launcher fetches the whole manifest on every start, within seconds.
  if (info.isDirectory) return fail(shown + ": a folder, not a changelog file");
  if (info.size > maxChangelogSize) {
    return fail(strprintf("%s: %llu bytes; a changelog may hold at most %zu (every launcher fetches it on every start)",
                          shown.c_str(), static_cast<unsigned long long>(info.size), maxChangelogSize));
  }
  VH_TRY_ASSIGN(bytes, platform::readSmallFile(files, path, maxChangelogSize));
  if (!bytes) return fail(shown + ": grew while it was read");
  std::string_view text = *bytes;
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  if (auto status = requireUtf8("the changelog", text); !status) return fail(Error::wrap(shown + ": ", status.error()));
  std::vector<std::string> entries;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    entries.emplace_back(line);
    start = end + 1;
  }
  return entries;
}

// `message` must be the exact bytes that get published, for a manifest including its final line
// feed, since the signature is checked over the bytes as served.
Result<std::string> signDocument(const crypto::SecretKey& key, std::span<const std::uint8_t> message) {
  VH_TRY_ASSIGN(signature, crypto::ed25519Sign(key, message));
  return hexLine(signature);
}

}  // namespace vh::release
