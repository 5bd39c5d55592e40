// vanterholme-release: the publisher's tool.
//
//   vanterholme-release keygen   -key FILE -pub FILE
//   vanterholme-release pack     -src DIR -out update.zip
//   vanterholme-release manifest -version V -url URL -archive update.zip [-date D] [-changelog TEXT] -out manifest.json
//   vanterholme-release sign     -key FILE -in manifest.json [-out manifest.json.sig]
//   vanterholme-release publish  -key FILE -src DIR -version V -root WEBROOT
//                                [-archive-path downloads/vanterholme-V.zip] [-manifest-path api/v1/updates/manifest.json]

#include <cstdio>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/path.h"
#include "core/text.h"
#include "platform/platform.h"
#include "release.h"

namespace {

using vh::OptionSet;

void say(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Parses a command's options; returns -1 to go on, else the exit status.
int parse(OptionSet& options, const std::vector<std::string>& args) {
  switch (options.parse(args)) {
    case OptionSet::Outcome::help:
      say(options.usage());
      return 0;
    case OptionSet::Outcome::error:
      say(options.errorText());
      return 2;
    case OptionSet::Outcome::ok:
      return -1;
  }
  return 2;
}

int failed(const vh::Error& error) {
  say("vanterholme-release: " + error.message() + "\n");
  return 1;
}

int missing(const char* what) {
  say(std::string("vanterholme-release: ") + what + " is required\n");
  return 2;
}

vh::Status writeText(const std::string& path, const std::string& text, unsigned mode = 0644) {
  if (auto made = vh::platform::makeDirs(vh::parentPath(path)); !made) return made;
  return vh::platform::writeFile(path, vh::asBytes(text), mode);
}

vh::Status signFile(const std::string& keyPath, const std::string& in, const std::string& out) {
  auto key = vh::release::readSecretKey(keyPath);
  if (!key) return vh::fail(key.error());
  auto message = vh::platform::readFile(in);
  if (!message) return vh::fail(message.error());
  auto signature = vh::release::signDocument(*key, *message);
  if (!signature) return vh::fail(signature.error());
  return writeText(out, *signature);
}

int run(const std::string& program, const std::string& command, const std::vector<std::string>& args) {
  OptionSet options(program + " " + command);
  std::string key, pub, src, out, in, version, url, archive, date, changelog, root, archivePath, manifestPath;
  if (command == "keygen") {
    options.addString("key", &key, "", "Secret key file to write");
    options.addString("pub", &pub, "", "Public key file to write");
    if (int s = parse(options, args); s >= 0) return s;
    if (key.empty() || pub.empty()) return missing("-key and -pub");
    auto made = vh::release::generateKeyPair(key, pub);
    return made ? 0 : failed(made.error());
  }
  if (command == "pack") {
    options.addString("src", &src, "", "Folder to pack");
    options.addString("out", &out, "", "Update archive to write");
    if (int s = parse(options, args); s >= 0) return s;
    if (src.empty() || out.empty()) return missing("-src and -out");
    auto packed = vh::release::packFolder(src, out);
    return packed ? 0 : failed(packed.error());
  }
  if (command == "manifest") {
    options.addString("version", &version, "", "Version offered");
    options.addString("url", &url, "", "Archive URL: a full URL, or a path beginning with / on the update host");
    options.addString("archive", &archive, "", "The update archive (for its digest and size)");
    options.addString("date", &date, "", "Release date");
    options.addString("changelog", &changelog, "", "Changelog, one entry per line");
    options.addString("out", &out, "", "Manifest file to write");
    if (int s = parse(options, args); s >= 0) return s;
    if (version.empty() || url.empty() || archive.empty() || out.empty()) return missing("-version, -url, -archive and -out");
    vh::release::ManifestInput input{version, date, {}, url, archive};
    for (std::size_t start = 0; start < changelog.size();) {
      auto end = changelog.find('\n', start);
      if (end == std::string::npos) end = changelog.size();
      input.changelog.push_back(changelog.substr(start, end - start));
      start = end + 1;
    }
    auto text = vh::release::makeManifest(input);
    if (!text) return failed(text.error());
    auto wrote = writeText(out, *text);
    return wrote ? 0 : failed(wrote.error());
  }
  if (command == "sign") {
    options.addString("key", &key, "", "Secret key file");
    options.addString("in", &in, "", "Document to sign");
    options.addString("out", &out, "", "Signature file to write (default: the document's name + .sig)");
    if (int s = parse(options, args); s >= 0) return s;
    if (key.empty() || in.empty()) return missing("-key and -in");
    auto signedOk = signFile(key, in, out.empty() ? in + ".sig" : out);
    return signedOk ? 0 : failed(signedOk.error());
  }
  if (command == "publish") {
    options.addString("key", &key, "", "Secret key file");
    options.addString("src", &src, "", "Folder holding the update's files, laid out as the install folder");
    options.addString("version", &version, "", "Version offered");
    options.addString("root", &root, "", "Web root to write the release into");
    options.addString("archive-path", &archivePath, "", "Archive path below the web root (default downloads/vanterholme-VERSION.zip)");
    options.addString("manifest-path", &manifestPath, "api/v1/updates/manifest.json", "Manifest path below the web root");
    options.addString("date", &date, "", "Release date");
    if (int s = parse(options, args); s >= 0) return s;
    if (key.empty() || src.empty() || version.empty() || root.empty()) return missing("-key, -src, -version and -root");
    if (archivePath.empty()) archivePath = "downloads/vanterholme-" + version + ".zip";
    const std::string archiveFile = vh::joinPath({root, archivePath});
    const std::string manifestFile = vh::joinPath({root, manifestPath});
    if (auto made = vh::platform::makeDirs(vh::parentPath(archiveFile)); !made) return failed(made.error());
    if (auto packed = vh::release::packFolder(src, archiveFile); !packed) return failed(packed.error());
    std::string urlPath = "/" + archivePath;
    for (char& c : urlPath) c = (c == '\\') ? '/' : c;
    auto text = vh::release::makeManifest({version, date, {}, urlPath, archiveFile});
    if (!text) return failed(text.error());
    if (auto wrote = writeText(manifestFile, *text); !wrote) return failed(wrote.error());
    if (auto signedOk = signFile(key, manifestFile, manifestFile + ".sig"); !signedOk) return failed(signedOk.error());
    say("published " + version + ": " + vh::platform::nativePath(manifestFile) + " (+ .sig), " +
        vh::platform::nativePath(archiveFile) + "\n");
    return 0;
  }
  say("usage: " + program + " keygen|pack|manifest|sign|publish [options]; -h after a command lists its options\n");
  return 2;
}

int start(const std::vector<std::string>& args) {
  const std::string program = args.empty() ? "vanterholme-release" : args[0];
  if (args.size() < 2) return run(program, "", {});
  return run(program, args[1], std::vector<std::string>(args.begin() + 2, args.end()));
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return start(vh::platform::programArgs(argc, argv)); }
#else
int main(int argc, char** argv) { return start(std::vector<std::string>(argv, argv + argc)); }
#endif
