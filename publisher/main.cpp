// vanterholme-release: the publisher's tool.
//
//   vanterholme-release keygen   -key FILE -pub FILE
//   vanterholme-release pack     -src DIR -out update.zip [-base DIR]...
//   vanterholme-release manifest -version V -url URL -archive update.zip [-date D] [-changelog TEXT] -out manifest.json
//   vanterholme-release sign     -key FILE [-key FILE]... -in manifest.json [-out manifest.json.sig]
//                                (a key document as -in: the keys' signatures are added to it)
//   vanterholme-release publish  -key FILE [-key FILE]... -src DIR -version V -root WEBROOT [-date D]
//                                [-changelog FILE] [-archive-path downloads/vanterholme-V.zip]
//                                [-manifest-path api/v1/updates/manifest.json] [-base DIR]... [-expires 30d]
//                                [-rollout PERCENT] [-channel NAME] [-withdraw V]... [-mirror URL]...
//   vanterholme-release keys     -version N -release-pub FILE... [-release-threshold K] -root-pub FILE...
//                                [-root-threshold K] [-manifests-expire] [-key FILE]... -out manifest.json.keys
//   vanterholme-release resign   -key FILE [-key FILE]... -root WEBROOT [-manifest-path P] [-expires 30d]
//                                [-rollout PERCENT]
//   vanterholme-release verify   [-pubkey HEX] [-names-only] [-root WEBROOT [-manifest-path P]]
//                                [[-base DIR]... -src DIR] [MANIFEST-URL]
//
// verify runs the launcher's own update over an install of each -base (or an empty one) kept in
// memory; the release passes when every one of them ends as -src.
//
// With -base (one per earlier release still in players' hands) the archive holds only what
// at least one of them lacks or has other content for.

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "keys.h"
#include "core/options.h"
#include "core/path.h"
#include "core/progress.h"
#include "core/text.h"
#include "default_pubkey.h"  // VH_DEFAULT_PUBKEY, made by the build
#include "trust_root.h"      // VH_EXTRA_ROOT_KEYS, VH_ROOT_THRESHOLD, VH_MANIFESTS_EXPIRE, likewise
#include "update/channel.h"
#include "update/key_document.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/small_files.h"
#include "update/fetch.h"
#include "publish.h"
#include "release.h"
#include "update/console_progress.h"
#include "verify.h"
#include "web_paths.h"

namespace {

using vh::OptionSet;

// Everything but verify's table is written through here to standard error, so that table can be
// piped or saved on its own. The text goes out by its size, not as a format string, so a "%" in a
// path or an error message is printed as it stands.
void say(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Commands return this value directly as their exit status: 1 means the work was tried and failed.
// Options that are absent or malformed give 2 instead, so a script can tell the two apart.
int failed(const vh::Error& error) {
  say("vanterholme-release: " + error.message() + "\n");
  return 1;
}

// The caller names its whole set of required options, not just the absent one, since each command
// tests them together in one condition.
int missing(const char* what) {
  say(std::string("vanterholme-release: ") + what + " is required\n");
  return 2;
}

// The parent folders are made first, so an output path may lie in a folder that does not exist
// yet. If making them fails, that error is returned and nothing is written.
vh::Status writeText(vh::platform::FileSystem& files, const std::string& path, const std::string& text) {
  VH_TRY(files.makeDirs(vh::parentPath(path)));
  return vh::platform::writeSmallFile(files, path, vh::asBytes(text), 0644);
}

// A manifest: ".sig" (or -out) by the first key, the signature file beside -in by the others.
// A key document: the keys' signatures added to it, written to -out or back to -in. Either is
// as large as a launcher reads a manifest, at most.
vh::Status signFile(vh::platform::FileSystem& files, const std::vector<std::string>& keyPaths, const std::string& in,
                    const std::string& out) {
  // Keys and document are both read before the first write, so an unreadable key file or a missing
  // document leaves the output files as they were.
  VH_TRY_ASSIGN(keys, vh::release::readSecretKeys(files, keyPaths));
  VH_TRY_ASSIGN(read, vh::platform::readSmallFile(files, in, vh::update::maxDocumentSize));
  // A read that failed has already returned its error from the macro above. What is left empty at
  // this point is a file over the size limit, which needs its own message because no error comes
  // with it.
  if (!read) {
    return vh::fail(
        vh::strprintf("%s: larger than the %zu bytes a launcher reads", in.c_str(), vh::update::maxDocumentSize));
  }
  const std::string& message = *read;
  // The kind of document is decided by how its text begins, not by its file name. All the keys
  // then sign the key document inside its own text, so this branch returns without writing a
  // separate signature.
  if (message.starts_with("vanterholme keys ")) {
    VH_TRY_ASSIGN(signed_, vh::release::signKeyDocument(message, keys));
    return writeText(files, out.empty() ? in : out, signed_);
  }
  // Each signature covers the bytes exactly as they were read. Changing the manifest afterwards,
  // even by one line ending, means signing it again. keys.front() relies on at least one key being
  // given, which sign checks before calling.
  VH_TRY_ASSIGN(signature, vh::release::signDocument(keys.front(), vh::asBytes(message)));
  // For -in manifest.json without -out, this writes manifest.json.sig. -out renames the first
  // key's signature only; the signature file further down is still named after -in.
  VH_TRY(writeText(files, out.empty() ? in + ".sig" : out, signature));
  if (keys.size() == 1) return {};
  std::vector<vh::update::KeySignature> others;
  // Starts at 1 because key 0 has just written the ".sig". Each entry pairs the signature with the
  // public key derived from its secret key, so the file itself says which key made which
  // signature. With three keys it holds two entries.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    VH_TRY_ASSIGN(pub, vh::crypto::ed25519PublicFromSecret(keys[i]));
    VH_TRY_ASSIGN(sig, vh::crypto::ed25519Sign(keys[i], vh::asBytes(message)));
    others.push_back({pub, sig});
  }
  return writeText(files, in + std::string(vh::update::signatureFileSuffix), vh::update::formatSignatureFile(others));
}

// Turns a step that yields no value into an exit status, so a command can end with one return: 0
// on success, otherwise the error is printed and 1 returned.
int done(const vh::Status& status) { return status ? 0 : failed(status.error()); }

// Long work shows one status line on a terminal, erased before the next message; nothing
// when standard error is a file or a pipe.
vh::update::ConsoleProgress packingProgress() {
  // The callers make this inside a lambda that ends with the work. The progress object is then
  // gone before the result is looked at, and neither an error nor a note lands on the same line as
  // the status.
  return vh::update::ConsoleProgress("vanterholme-release: hashing", "vanterholme-release: packing");
}

// Every command's option values; each command defines and reads only its own.
struct Values {
  // One member can serve several commands with different meanings. key is the file keygen writes,
  // while the -key of the signing commands fills the list keys below. changelog is the text itself
  // for manifest but a file's path for publish, and version is a release's version except in the
  // keys command, where it is the key document's number.
  std::string key, pub, src, out, in, version, url, archive, date, changelog, root, archivePath, manifestPath, pubkey;
  std::string expires, keysVersion, releaseThreshold, rootThreshold, rollout, channel;
  std::vector<std::string> bases, keys, releasePubs, rootPubs, withdrawn, mirrors;
  bool namesOnly = false, manifestsExpire = false;
  std::vector<std::string> rest;  // the arguments after the options
};

// An update from a base deletes the files the new version no longer has: the publisher
// should know which.
void noteDeleted(const std::vector<vh::release::BaseReport>& reports) {
  // Bases that lose nothing are passed over, so a release that only adds or changes files prints
  // no note at all. This informs and does not stop the command: by now the archive has been
  // written.
  for (const auto& report : reports) {
    if (report.deleted.empty()) continue;
    say("note: " + std::to_string(report.deleted.size()) + " file(s) of base " + report.baseDir +
        " are not in the new version; they are deleted on players' machines:\n");
    for (const std::string& name : report.deleted) say("  " + name + "\n");
  }
}

// A newline ends an entry and does not start another, so "a\nb\n" gives two entries, not three. An
// empty line in the middle is kept as an empty entry, and empty text gives an empty list. Only
// '\n' divides; a '\r' before it stays in the entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    // The last line may lack its newline, so it runs to the end of the text. start then becomes
    // size + 1, which the loop condition still handles as finished.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int keygen(Values& v, vh::platform::FileSystem& files) {
  if (v.key.empty() || v.pub.empty()) return missing("-key and -pub");
  auto made = vh::release::generateKeyPair(files, v.key, v.pub);
  return made ? 0 : failed(made.error());
}

int pack(Values& v, vh::platform::FileSystem& files) {
  if (v.src.empty() || v.out.empty()) return missing("-src and -out");
  // The lambda returns the result while its local progress object is destroyed, so the status line
  // is over before failed or noteDeleted prints. Joining the two scopes would mix their output.
  auto reports = [&] {
    vh::update::ConsoleProgress progress = packingProgress();
    return vh::release::packFolderToFile(files, v.src, v.out, v.bases, progress.receiver());
  }();
  if (!reports) return failed(reports.error());
  noteDeleted(*reports);
  return 0;
}

// A count given as an option's text: digits only, 1 or more.
bool count(const std::string& text, std::uint64_t& out) {
  // The 18-digit limit keeps the value at 999999999999999999 or less. std::stoull therefore cannot
  // throw for range, and the callers' casts to std::int64_t cannot turn negative. The digits test
  // also rejects signs, spaces and suffixes, so "-1", " 5" and "5%" all fail, while "007" is read
  // as 7.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoull(text);
  // For "0" the result is false although out has been set to 0, so callers must go by the return
  // value and not by out.
  return out > 0;
}

int manifest(Values& v, vh::platform::FileSystem& files) {
  if (v.version.empty() || v.url.empty() || v.archive.empty() || v.out.empty())
    return missing("-version, -url, -archive and -out");
  // The fallback here is "never", unlike publish and resign, which go through futureExpiry and its
  // default of defaultExpiryDays. A manifest made by this command carries an expiry time only when
  // -expires asks for one.
  auto expires = vh::release::resolveExpiry(v.expires, "never", std::chrono::system_clock::now());
  if (!expires) return failed(expires.error());
  // 0 stands for "not given". count refuses 0, so a value typed by the user can never be mistaken
  // for it.
  std::uint64_t keysVersion = 0;
  if (!v.keysVersion.empty() && !count(v.keysVersion, keysVersion)) {
    say("vanterholme-release: -keys-version " + v.keysVersion + ": expected a key document's version, 1 or more\n");
    return 2;
  }
  // The members are filled by position, so their order must follow the struct's declaration.
  // Several neighbours are strings, and swapping two of them would still compile.
  auto text = vh::release::makeManifest(files, {v.version, v.date, lines(v.changelog), v.url, v.archive, *expires,
                                                static_cast<std::int64_t>(keysVersion)});
  return text ? done(writeText(files, v.out, *text)) : failed(text.error());
}

int sign(Values& v, vh::platform::FileSystem& files) {
  if (v.keys.empty() || v.in.empty()) return missing("-key and -in");
  return done(signFile(files, v.keys, v.in, v.out));
}

// The separator goes in front of an item once out holds something, so there is none at either end:
// "1.2.0" and "1.2.1" give "1.2.0, 1.2.1", and an empty list gives "".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// -channel for publish, resign and verify: -manifest-path (and verify's URL) moved beside the
// default one; false (said why) for a name no launcher would ask.
bool onChannel(Values& v, std::string* url = nullptr) {
  // Without -channel, the manifest path and the URL stay exactly as given. A command must call
  // this before it uses v.manifestPath, otherwise it would work on the default channel's manifest.
  if (v.channel.empty()) return true;
  auto path = vh::release::channelManifestPath(v.manifestPath, v.channel);
  // When no URL is passed, a default-made result takes its place and counts as success, so the
  // path alone decides. Both results are worked out before either is stored: a refused name leaves
  // v and *url untouched, never one moved and the other not.
  auto moved = url ? vh::update::channelManifestUrl(*url, v.channel) : vh::Result<std::string>();
  if (!path || !moved) {
    say("vanterholme-release: " + (path ? moved.error() : path.error()).message() + "\n");
    return false;
  }
  v.manifestPath = *path;
  if (url) *url = *moved;
  return true;
}

// -rollout for publish and resign: a share in percent, 1 to 100; nullopt (said why) otherwise.
std::optional<std::int64_t> rolloutShare(const std::string& text) {
  std::uint64_t percent = 0;
  // "1" and "100" pass. "0" fails in count, "101" fails the upper bound, and "50%" fails because
  // only digits are accepted. Callers answer nullopt with exit status 2, the message having been
  // printed already.
  if (count(text, percent) && percent <= 100) return static_cast<std::int64_t>(percent);
  say("vanterholme-release: -rollout " + text + ": expected a share of installs in percent, 1 to 100\n");
  return std::nullopt;
}

// -expires for publish and resign: the default validity unless told, never one already past.
vh::Result<std::string> futureExpiry(const std::string& option) {
  // The clock is read once and used for both steps, so a relative time such as "30d" is checked
  // against the same moment it was counted from.
  const auto now = std::chrono::system_clock::now();
  // The default is handed over as option text, "30d" for defaultExpiryDays = 30, so it takes the
  // same route as a value typed by the user. An option of "never" comes back as empty text, which
  // resign reports as "no expiry".
  VH_TRY_ASSIGN(expires, vh::release::resolveExpiry(option, std::to_string(vh::release::defaultExpiryDays) + "d", now));
  VH_TRY(vh::release::requireFutureExpiry(expires, now));
  return expires;
}

int keys(Values& v, vh::platform::FileSystem& files) {
  if (v.out.empty() || v.version.empty() || v.releasePubs.empty() || v.rootPubs.empty())
    return missing("-out, -version, -release-pub and -root-pub");
  vh::release::KeyDocumentInput input;
  std::uint64_t releaseThreshold = 0, rootThreshold = 0;
  // All three are checked together under one message. The thresholds may be left out on the
  // command line because the option table gives them "1"; -version has no default and was required
  // above.
  if (!count(v.version, input.version) || !count(v.releaseThreshold, releaseThreshold) ||
      !count(v.rootThreshold, rootThreshold)) {
    say("vanterholme-release keys: -version, -release-threshold and -root-threshold are numbers, 1 or more\n");
    return 2;
  }
  input.releasePubPaths = v.releasePubs;
  input.releaseThreshold = releaseThreshold;
  input.rootPubPaths = v.rootPubs;
  input.rootThreshold = rootThreshold;
  input.manifestsExpire = v.manifestsExpire;
  // No -key is needed here, unlike in the other signing commands. With an empty list the document
  // is written unsigned, and the holders of the root keys add their signatures later by running
  // sign on it, one after another.
  auto secrets = vh::release::readSecretKeys(files, v.keys);
  if (!secrets) return failed(secrets.error());
  auto text = vh::release::makeKeyDocument(files, input, *secrets);
  return text ? done(writeText(files, v.out, *text)) : failed(text.error());
}

int resign(Values& v, vh::platform::FileSystem& files) {
  if (v.keys.empty() || v.root.empty()) return missing("-key and -root");
  if (!onChannel(v)) return 2;
  auto expires = futureExpiry(v.expires);
  if (!expires) return failed(expires.error());
  // Left empty when -rollout is not given, which keeps the share already published. That is why
  // the option's default in the table is "" here and "100" for publish.
  std::optional<std::int64_t> share;
  // The assignment inside the condition is meant: it stores the share and tests whether there is
  // one. It runs only when the option has text, since rolloutShare would report "" as a bad value.
  if (!v.rollout.empty() && !(share = rolloutShare(v.rollout))) return 2;
  auto file = vh::release::resignManifest(files, {v.root, v.manifestPath, v.keys, *expires, share});
  if (!file) return failed(file.error());
  say("signed again: " + vh::platform::nativePath(*file) +
      (expires->empty() ? ", no expiry" : ", expires " + *expires) +
      (share ? ", offered to " + std::to_string(*share) + "% of installs" : "") + "\n");
  return 0;
}

int publish(Values& v, vh::platform::FileSystem& files) {
  if (v.keys.empty() || v.src.empty() || v.version.empty() || v.root.empty())
    return missing("-key, -src, -version and -root");
  if (!onChannel(v)) return 2;
  auto expires = futureExpiry(v.expires);
  if (!expires) return failed(expires.error());
  // Always parsed, because the table's default of "100" fills it in when the option is absent. A
  // new release thus goes to every install unless told otherwise, and an explicit empty value is
  // refused.
  const auto share = rolloutShare(v.rollout);
  if (!share) return 2;
  std::vector<std::string> changelog;
  // -changelog names a file here, where the manifest command takes the text itself. It is read
  // before publishRelease starts, so an unreadable changelog stops the command with nothing
  // published.
  if (!v.changelog.empty()) {
    auto read = vh::release::readChangelog(files, v.changelog);
    if (!read) return failed(read.error());
    changelog = std::move(*read);
  }
  auto outcome = [&] {
    vh::update::ConsoleProgress progress = packingProgress();
    // Filled by position, like the other inputs. The first key is handed over apart from the rest
    // because it alone makes the ".sig"; begin() + 1 is valid since an empty key list was refused
    // at the top. v.expires.empty() tells publishRelease whether the expiry time is the default or
    // was asked for, which the resolved text no longer shows.
    return vh::release::publishRelease(
        files, {v.keys.front(), v.src, v.version, v.date, v.root, v.archivePath, v.manifestPath, changelog, v.bases,
                progress.receiver(), std::vector<std::string>(v.keys.begin() + 1, v.keys.end()), *expires,
                v.expires.empty(), *share, v.withdrawn, v.mirrors});
  }();
  if (!outcome) return failed(outcome.error());
  noteDeleted(outcome->bases);
  say("published " + v.version + (v.withdrawn.empty() ? "" : " (withdrawing " + joined(v.withdrawn) + ")") + ": " +
      vh::platform::nativePath(outcome->manifestFile) + " (+ .sig), " + vh::platform::nativePath(outcome->archiveFile) +
      (outcome->archiveWritten ? "" : " (already there, kept)") + "\n");
  // Present only when the release was also described for transfer in chunks; otherwise the output
  // ends with the line above. The casts are there because the format's %llu needs exactly unsigned
  // long long, whatever width the counters have.
  if (const auto& t = outcome->transfer) {
    say(vh::strprintf("described for transfer: %llu chunks, %llu new (%s packed), %s\n",
                      static_cast<unsigned long long>(t->chunks), static_cast<unsigned long long>(t->newChunks),
                      vh::formatByteCount(t->packBytesWritten).c_str(), t->full.webPath.c_str()));
    // The nested part needs a previous release to compare with. The total is the sum of the two
    // parts named after it: 2000 bytes of descriptions and 8000 of chunks are reported as 10000
    // bytes.
    if (const auto& cost = t->fromPrevious) {
      say(
          vh::strprintf("a player on the previous release fetches %s (%llu bytes): %s of descriptions and indexes, "
                        "%s of chunks in %llu ranges\n",
                        vh::formatByteCount(cost->documentBytes + cost->chunkBytes).c_str(),
                        static_cast<unsigned long long>(cost->documentBytes + cost->chunkBytes),
                        vh::formatByteCount(cost->documentBytes).c_str(), vh::formatByteCount(cost->chunkBytes).c_str(),
                        static_cast<unsigned long long>(cost->ranges)));
    }
  }
  return 0;
}

// A folder of this run's own below the system's temporary folder.
std::string stagingFolder() {
  std::string temp;
  // The first variable that is set and not empty wins, in this order. One set to an empty string
  // counts as unset, so the search goes on to the next.
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    if (auto value = vh::platform::getEnv(name); value && !value->empty()) {
      temp = *value;
      break;
    }
  }
#ifndef _WIN32
  if (temp.empty()) temp = "/tmp";
#endif
  std::random_device random;
  // Two 32-bit draws are printed as 16 hex digits, so runs at the same time get different names.
  // This only builds the path and creates nothing on disk.
  return vh::joinPath({temp, vh::strprintf("vanterholme-verify-%08x%08x", random(), random())});
}

// Exit status 0 only when a launcher of this build would apply the release; 1 otherwise.
int verify(Values& v, vh::platform::FileSystem& files) {
  // OptionSet leaves the arguments after the options in rest. The URL is one of those and has no
  // option name, so a second one is refused here and not silently ignored.
  if (v.rest.size() > 1) {
    say("vanterholme-release verify: one manifest URL at most, got " + std::to_string(v.rest.size()) + "\n");
    return 2;
  }
  vh::release::VerifyRequest request;
  request.publicKey = v.pubkey;
  // The keys that count are -pubkey, by default the key built into the tool, together with the
  // extra root keys, threshold and expiry rule fixed at build time. A launcher built with other
  // settings may judge the same manifest differently.
  request.trust = vh::update::makeTrustRoot(v.pubkey, VH_EXTRA_ROOT_KEYS, VH_ROOT_THRESHOLD, VH_MANIFESTS_EXPIRE);
  request.manifestUrl = v.rest.empty() ? std::string(VH_DEFAULT_MANIFEST_URL) : v.rest[0];
  // This has to come after manifestUrl is set and before manifestPath is copied below, because it
  // moves both. In another order the request would name one channel in its URL and a different one
  // in its path.
  if (!onChannel(v, &request.manifestUrl)) return 2;
  request.webRoot = v.root;
  request.manifestPath = v.manifestPath;
  request.stagingDir = stagingFolder();
  request.readEntryData = !v.namesOnly;
  // Only -base without -src is refused, since the result would have nothing to be compared with.
  // -src alone is valid and checks an update over an empty install.
  if (!v.bases.empty() && v.src.empty()) {
    say("vanterholme-release verify: -base and -src go together (the new version's folder is what each base must "
        "become)\n");
    return 2;
  }
  request.baseDirs = v.bases;
  request.newDir = v.src;
  const auto report = [&] {
    vh::update::ConsoleProgress progress("vanterholme-release: downloading", "");
    // The receiver belongs to the progress object, which lives only inside this lambda.
    // Verification therefore runs in here too, and request is not used again once the lambda has
    // returned.
    request.progress = progress.receiver();
    return vh::release::verifyRelease(request, vh::update::realUpdateSystem(files));
  }();
  // The table is printed whether the release passes or not, as its rows say why an update failed.
  // The exit status then carries the verdict for scripts.
  const std::string table = vh::release::formatReport(report);
  std::fwrite(table.data(), 1, table.size(), stdout);
  return report.applies() ? 0 : 1;
}

// One row of a command's option table. The pointers to members say where in a Values the text goes
// without naming an object, so the table can be constant while start makes a fresh Values for each
// run. Exactly one of value and list is set, and a list takes no default: start ignores
// defaultValue for it.
struct Option {
  const char* name;
  std::string Values::*value;
  const char* defaultValue;
  const char* usage;
  std::vector<std::string> Values::*list = nullptr;  // set instead of `value` for a repeatable option
};

const char* const versionUsage =
    "Version offered: decimal numbers separated by dots (1.0.3), optionally after one lower-case v; compared number "
    "by number";

const char* const keysUsage =
    "Secret key file (repeatable): the first signs the manifest's .sig, which launchers built before key "
    "documents check; each further one signs into the signature file beside it (manifest.json.sigs)";

const char* const expiresUsage =
    "When launchers stop believing the manifest: days or hours from now (30d, 12h), a UTC time "
    "(2027-02-01T00:00:00Z), or never (default: 30d); sign it again before then with resign";

const char* const rolloutUsage =
    "Share of installs, in percent (1 to 100), that take the version now: each install decides by an identifier "
    "of its own, the same way at every start; raise it later with resign -rollout";

const char* const channelUsage =
    "Channel players join with the launcher's -channel NAME: its manifest goes beside -manifest-path's, as "
    "NAME/manifest.json (default: stable, -manifest-path itself)";

const char* const baseUsage =
    "Earlier release's folder still in players' hands (repeatable): the archive then holds only what "
    "at least one of them lacks or has other content for";

// An option without a value. It has no default column because start registers every switch as
// false, so a switch can only turn something on.
struct Switch {
  const char* name;
  bool Values::*value;
  const char* usage;
};

// Ties a command's name to its options and its function. switches comes last with an empty
// default, so the rows of commands without any can leave it out.
struct Command {
  std::string_view name;
  std::vector<Option> options;
  int (*run)(Values& v, vh::platform::FileSystem& files);  // the exit status
  std::vector<Switch> switches = {};
};

// A new command needs a row here and its name in start's usage text, which is written by hand. The
// same option may have another default in another row, as -rollout does, and the functions rely on
// those defaults, so changing one changes what the command does.
const Command commands[] = {
    {"keygen",
     {{"key", &Values::key, "", "Secret key file to write"}, {"pub", &Values::pub, "", "Public key file to write"}},
     keygen},
    {"pack",
     {{"src", &Values::src, "", "Folder to pack"},
      {"out", &Values::out, "", "Update archive to write"},
      {"base", nullptr, "", baseUsage, &Values::bases}},
     pack},
    {"manifest",
     {{"version", &Values::version, "", versionUsage},
      {"url", &Values::url, "",
       "Archive URL: a full URL, or a path beginning with /, which the launcher appends to its manifest URL's part "
       "before /api/ (or, without /api/, to the manifest's folder when the URL ends in /manifest.json)"},
      {"archive", &Values::archive, "", "The update archive (for its digest and size)"},
      {"date", &Values::date, "", "Release date, YYYY-MM-DD (not read by the launcher)"},
      {"changelog", &Values::changelog, "", "Changelog, one entry per line"},
      {"expires", &Values::expires, "",
       "The manifest's expiry: days or hours from now (30d, 12h), a UTC time (2027-02-01T00:00:00Z), or never "
       "(default: never)"},
      {"keys-version", &Values::keysVersion, "", "The key document's version the manifest is signed under"},
      {"out", &Values::out, "", "Manifest file to write"}},
     manifest},
    {"sign",
     {{"key", nullptr, "",
       "Secret key file (repeatable): for a manifest the first writes -out, the others the signature file "
       "beside -in (+ .sigs); for a key document each adds its signature",
       &Values::keys},
      {"in", &Values::in, "", "Document to sign: a manifest, or a key document"},
      {"out", &Values::out, "",
       "File to write (default: a manifest's name + .sig; a key document is signed in place)"}},
     sign},
    {"keys",
     {{"version", &Values::version, "", "The key document's version: higher than the one published before"},
      {"release-pub", nullptr, "", "Public key file of a release key (repeatable)", &Values::releasePubs},
      {"release-threshold", &Values::releaseThreshold, "1", "How many release keys must sign a manifest"},
      {"root-pub", nullptr, "",
       "Public key file of a root key from this version on (repeatable; the same as before unless the root changes)",
       &Values::rootPubs},
      {"root-threshold", &Values::rootThreshold, "1", "How many root keys must sign the next key document"},
      {"key", nullptr, "",
       "Secret root key file that signs the document (repeatable): enough of the current root, and of the new one "
       "when it changes",
       &Values::keys},
      {"out", &Values::out, "", "Key document to write (publish it as the manifest's name + .keys)"}},
     keys,
     {{"manifests-expire", &Values::manifestsExpire,
       "Launchers refuse, from this document on, every manifest without an expiry time"}}},
    {"resign",
     {{"key", nullptr, "", keysUsage, &Values::keys},
      {"root", &Values::root, "", "Web root holding the published manifest"},
      {"manifest-path", &Values::manifestPath, "api/v1/updates/manifest.json", "Manifest path below the web root"},
      {"expires", &Values::expires, "", expiresUsage},
      {"rollout", &Values::rollout, "", "A new, higher share of installs for the published version (see publish)"},
      {"channel", &Values::channel, "", channelUsage}},
     resign},
    {"publish",
     {{"key", nullptr, "", keysUsage, &Values::keys},
      {"src", &Values::src, "", "Folder holding the update's files, laid out as the install folder"},
      {"version", &Values::version, "", versionUsage},
      {"root", &Values::root, "", "Web root to write the release into"},
      {"archive-path", &Values::archivePath, "",
       "Archive path below the web root, inside the folder the launcher resolves archive URLs against: the "
       "manifest path's part before api/, or its folder when it ends in manifest.json (default: "
       "downloads/vanterholme-VERSION.zip there)"},
      {"manifest-path", &Values::manifestPath, "api/v1/updates/manifest.json",
       "Manifest path below the web root, \"/\"-separated (its signature goes beside it, + .sig)"},
      {"date", &Values::date, "", "Release date, YYYY-MM-DD (the manifest's release_date; not read by the launcher)"},
      {"changelog", &Values::changelog, "",
       "UTF-8 text file, one changelog entry per line (the manifest's changelog; at most 64 KiB)"},
      {"base", nullptr, "", baseUsage, &Values::bases},
      {"expires", &Values::expires, "", expiresUsage},
      {"rollout", &Values::rollout, "100", rolloutUsage},
      {"channel", &Values::channel, "", channelUsage},
      {"withdraw", nullptr, "",
       "A bad release to withdraw (repeatable): installs on it go back to -version, which may then be lower than "
       "the version published; -src is that version's folder, and each -base an earlier release players may have, "
       "the withdrawn one among them",
       &Values::withdrawn},
      {"mirror", nullptr, "",
       "Full URL of another place serving the same archive (repeatable): launchers that know mirrors try them in "
       "order after the web root's copy, each checked by the same digest; upload the archive there first",
       &Values::mirrors}},
     publish},
    {"verify",
     {{"pubkey", &Values::pubkey, VH_DEFAULT_PUBKEY,
       "Ed25519 public key the manifest's signature must verify with, 64 hex digits"},
      {"root", &Values::root, "",
       "A local web root to check before upload: the launcher's requests are answered from it as the host will "
       "answer them, the folder served where the manifest URL ends in -manifest-path (else at the URL's host)"},
      {"manifest-path", &Values::manifestPath, "api/v1/updates/manifest.json", "Manifest path below -root"},
      {"channel", &Values::channel, "", "The channel to check (its manifest beside the URL's and -manifest-path's)"},
      {"base", nullptr, "",
       "Earlier release's folder (repeatable, needs -src): the launcher's update runs over an install of it "
       "(its files, their list, its version.txt); without -base, over an empty install at 0.0.0",
       &Values::bases},
      {"src", &Values::src, "",
       "The new version's folder: what the update must leave on every install, exactly (bookkeeping aside)"}},
     verify,
     {{"names-only", &Values::namesOnly,
       "The rows that explain a failed update read no entry data (the update itself reads every file it writes)"}}},
};

// args: the program's whole argument list, its path first and the command second.
int start(const std::vector<std::string>& args) {
  // args may be empty, as a program can be started without even its own path. The name then stays
  // "", which matches no command, so the run ends in the usage text.
  const std::string program = args.empty() ? "vanterholme-release" : args[0];
  const std::string name = args.size() < 2 ? "" : args[1];
  for (const Command& command : commands) {
    if (command.name != name) continue;
    // The command word stands where a program's path would, so the usage listing names both.
    OptionSet options(program + " " + name);
    Values values;
    for (const Option& o : command.options) {
      // list is tested first because a repeatable option has a null value pointer, and applying
      // that to values would be undefined.
      if (o.list) {
        options.addList(o.name, &(values.*o.list), {}, o.usage);
      } else {
        options.addString(o.name, &(values.*o.value), o.defaultValue, o.usage);
      }
    }
    for (const Switch& s : command.switches) options.addBool(s.name, &(values.*s.value), false, s.usage);
    // A result here means the run ends with that exit status before the command starts; no result
    // means the options were read and the command may go on. begin() + 1 is within range because a
    // name has matched, so args holds at least two items.
    if (auto status = options.parseProgramArgs({args.begin() + 1, args.end()})) return *status;
    // Copied only after parsing, when it is known which arguments were left over. verify is the
    // one command that reads them.
    values.rest = options.remaining();
    return command.run(values, vh::platform::realFileSystem());
  }
  // Reached when no command is given or the word matches none. Both count as wrong use, hence 2.
  say("usage: " + program +
      " keygen|pack|manifest|sign|keys|publish|resign|verify [options]; -h after a command lists its options\n");
  return 2;
}

}  // namespace

#ifdef _WIN32
// Windows passes the arguments as UTF-16 to the wide entry point, so file names outside the
// system's code page arrive intact. programArgs turns them into the strings that start takes on
// every platform.
int wmain(int argc, wchar_t** argv) { return start(vh::platform::programArgs(argc, argv)); }
#else
// The range ends at argc, so the null pointer that closes argv is not made into a string.
int main(int argc, char** argv) { return start(std::vector<std::string>(argv, argv + argc)); }
#endif
