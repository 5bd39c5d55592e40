/*
 * Judges paths below the web root purely as text and derives the URL a manifest must carry for its
 * archive. checkWebPath looks at one path by itself; archiveUrlFor relates two, taking the folder
 * from archiveBaseFolder and then running the launcher's own resolution over the result. No disk
 * or network is touched, and failures come back as messages that name the command-line option. The
 * functions taking a manifest path do not call checkWebPath, so a caller who wants its guarantees
 * runs it first.
 */
#include "web_paths.h"

#include "core/entry_name.h"
#include "core/format.h"
#include "update/channel.h"
#include "update/download.h"
#include "update/update.h"

namespace vh::release {
namespace {

// Any host gives the same answers: the launcher's rules look only at the path, and the web
// root is served at the host's root.
constexpr std::string_view standInHost = "https://update-host.invalid";

// Spelled out as ASCII ranges so the answer does not depend on the locale and bytes of a UTF-8
// sequence are refused.
bool urlSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// `inner` is `outer` itself or lies below it, letter case aside (a web root on Windows keeps
// one file for both).
bool sameOrBelow(std::string_view inner, std::string_view outer) {
  // The size test keeps a[b.size()] in range, and the '/' test keeps "api/v10" from counting as
  // below "api/v1".
  const std::string a = windowsCaseKey(inner), b = windowsCaseKey(outer);
  return a == b || (a.size() > b.size() && a.starts_with(b) && a[b.size()] == '/');
}

}  // namespace

Status checkWebPath(std::string_view what, std::string_view path) {
  auto refuse = [&](const std::string& why) {
    return fail(std::string(what) + " " + quoteEscaped(path) + ": " + why +
                "; give a path below the web root such as downloads/game-1.0.zip");
  };
  if (path.empty()) return refuse("an empty path");
  // The order of these checks decides the message: "\\server\share" is reported as absolute, not
  // for its backslashes, and "C:/x.zip" as a drive path, not for its colon.
  if (path.starts_with('/') || path.starts_with('\\')) return refuse("an absolute path");
  if (path.size() >= 2 && path[1] == ':') return refuse("a drive path");
  if (path.find('\\') != std::string_view::npos) return refuse("a backslash (use / between folders)");
  std::string windowsForm;
  // `<=` gives a path ending in "/" one more round: "downloads/" has 10 characters, start becomes
  // 10, and the empty last element is refused. Without an ending slash, start passes the size and
  // the loop ends.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty()) return refuse("an empty element");
    // Comes before the leading-dot check, which would also catch these two but with a less exact
    // message.
    if (element == "." || element == "..") return refuse("a \"" + std::string(element) + "\" element");
    if (element.starts_with('.')) return refuse("a name starting with a dot, which the update host never serves");
    for (char c : element) {
      if (!urlSafe(c)) return refuse("a character other than letters, digits and - . _ ~, which a URL carries escaped");
    }
    // Rebuilds the path with backslashes for the Windows name check: "downloads/CON.zip" is judged
    // as "downloads\CON.zip".
    windowsForm += (windowsForm.empty() ? "" : "\\") + std::string(element);
    start = end + 1;
  }
  if (auto hazard = windowsNameHazard(windowsForm)) return refuse(*hazard);
  return {};
}

Result<std::string> archiveBaseFolder(std::string_view manifestPath) {
  const std::string root = std::string(standInHost) + "/";
  const std::string manifestUrl = root + std::string(manifestPath);
  const std::string base = update::deriveBaseUrl(manifestUrl);
  // An unchanged base means neither of the launcher's rules applied. The "/" is added because a
  // manifest directly in the web root gives the bare host, one character shorter than `root`.
  if (base == manifestUrl || !(base + "/").starts_with(root)) {
    return fail("-manifest-path " + quoteEscaped(manifestPath) +
                ": the launcher resolves an archive path against the part of the manifest's URL before \"/api/\", "
                "or else the manifest's folder when the URL ends in \"/manifest.json\"; this one has neither, so no "
                "archive path can reach a file (name it .../manifest.json or put it below an api folder)");
  }
  // "beta/manifest.json" leaves "beta". For the bare host substr would start past the end and
  // throw, hence the size test.
  return base.size() > root.size() ? base.substr(root.size()) : std::string();
}

Result<std::string> archiveUrlFor(std::string_view manifestPath, std::string_view archivePath) {
  VH_TRY_ASSIGN(folder, archiveBaseFolder(manifestPath));
  const std::string signaturePath = std::string(manifestPath) + ".sig";
  // Both directions count: archive "api/v1" would need a file where the manifest has a folder, and
  // "manifest.json/x.zip" a folder where the manifest is a file. An equal path would make the two
  // share one file.
  for (std::string_view document : {manifestPath, std::string_view(signaturePath)}) {
    if (sameOrBelow(document, archivePath) || sameOrBelow(archivePath, document)) {
      return fail("-archive-path " + quoteEscaped(archivePath) + " meets the manifest or its signature at " +
                  quoteEscaped(document));
    }
  }
  // The ending "/" keeps "game2/x.zip" from passing as below "game"; an empty prefix matches every
  // path.
  const std::string prefix = folder.empty() ? "" : folder + "/";
  if (!archivePath.starts_with(prefix)) {
    return fail("-archive-path " + quoteEscaped(archivePath) + ": with -manifest-path " + quoteEscaped(manifestPath) +
                " the launcher looks for archives below " + (folder.empty() ? "the web root" : quoteEscaped(folder)) +
                " (the part of the manifest's path before /api/, or else its folder), so the archive must be there: " +
                "-archive-path " + prefix + "downloads/NAME.zip");
  }
  // With prefix "game/", "game/downloads/v101.zip" becomes "/downloads/v101.zip"; the launcher's
  // base puts "game" back.
  const std::string url = "/" + std::string(archivePath.substr(prefix.size()));
  // The launcher's own resolution must land on the file we place, whatever its rules become.
  const std::string manifestUrl = std::string(standInHost) + "/" + std::string(manifestPath);
  const std::string resolved = update::resolveDownloadUrl(update::deriveBaseUrl(manifestUrl), url);
  if (resolved != std::string(standInHost) + "/" + std::string(archivePath)) {
    return fail("-archive-path " + quoteEscaped(archivePath) + ": the launcher would ask for " + resolved + " instead");
  }
  return url;
}

Result<std::string> channelManifestPath(std::string_view manifestPath, std::string_view channel) {
  // The launcher's own rule over the path as a URL's tail, so the two cannot drift apart.
  auto url = update::channelManifestUrl("/" + std::string(manifestPath), channel);
  if (!url) return fail(Error::wrap("-channel: ", url.error()));
  // Drops the "/" that was put in front only to make the path look like a URL's tail.
  return url->substr(1);
}

}  // namespace vh::release
