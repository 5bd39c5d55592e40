#include "release.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/path.h"
#include "core/text.h"
#include "platform/platform.h"
#include "source_names.h"
#include "zip/zip_writer.h"

namespace vh::release {
namespace {

std::string hexLine(std::span<const std::uint8_t> bytes) { return encodeHex(bytes) + "\n"; }

template <std::size_t N>
Result<std::array<std::uint8_t, N>> readHexFile(std::string_view path, const char* what) {
  VH_TRY_ASSIGN(data, platform::readFile(path));
  auto decoded = decodeHexArray<N>(asText(data));
  if (!decoded) return fail(std::string(path) + ": not " + what + " (" + std::to_string(N * 2) + " hex digits)");
  return *decoded;
}

// Depth-first, names sorted, "/"-separated relative paths; folders get entries of their own
// so empty ones survive.
Status addTree(zip::Writer& writer, const std::string& dir, const std::string& prefix) {
  VH_TRY_ASSIGN(entries, platform::listDirectory(dir));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& entry : entries) {
    const std::string path = joinPath({dir, entry.name});
    const std::string name = prefix + entry.name;
    if (entry.isDirectory) {
      VH_TRY(writer.addDirectory(name + "/"));
      VH_TRY(addTree(writer, path, name + "/"));
    } else if (auto added = writer.addFileFromDisk(name, path); !added) {
      return added;
    }
  }
  return {};
}

}  // namespace

Result<crypto::PublicKey> generateKeyPair(std::string_view keyPath, std::string_view pubPath) {
  if (platform::stat(keyPath)) return fail(std::string(keyPath) + ": a key is already there; not overwriting it");
  VH_TRY_ASSIGN(pair, crypto::ed25519Generate());
  const std::string secret = hexLine(pair.secret);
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

Status packFolder(std::string_view sourceDir, std::string_view archivePath) {
  auto info = platform::stat(sourceDir);
  if (!info || !info->isDirectory) return fail(std::string(sourceDir) + ": not a folder");
  VH_TRY(checkSourceNames(sourceDir));
  zip::Writer writer;
  VH_TRY(addTree(writer, std::string(sourceDir), ""));
  return writer.finishToFile(archivePath);
}

Result<std::string> makeManifest(const ManifestInput& input) {
  if (input.version.empty()) return fail("the manifest needs a version");
  if (input.windowsUrl.empty()) return fail("the manifest needs the archive's URL");
  VH_TRY_ASSIGN(file, platform::File::openRead(input.archivePath));
  crypto::Sha256 digest;
  std::vector<std::uint8_t> buffer(1 << 16);
  std::uint64_t size = 0;
  for (;;) {
    VH_TRY_ASSIGN(got, file.read(buffer));
    if (got == 0) break;
    digest.update(std::span(buffer).first(got));
    size += got;
  }
  nlohmann::ordered_json windows = {
      {"status", "available"}, {"url", input.windowsUrl}, {"sha256", encodeHex(digest.finish())}, {"size_bytes", size}};
  nlohmann::ordered_json manifest = {{"version", input.version},
                                     {"release_date", input.releaseDate},
                                     {"changelog", input.changelog},
                                     {"windows", windows}};
  return manifest.dump(2) + "\n";
}

Result<std::string> signDocument(const crypto::SecretKey& key, std::span<const std::uint8_t> message) {
  VH_TRY_ASSIGN(signature, crypto::ed25519Sign(key, message));
  return hexLine(signature);
}

}  // namespace vh::release
