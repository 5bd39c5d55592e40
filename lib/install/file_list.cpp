#include "install/file_list.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/entry_name.h"
#include "core/text.h"

namespace vh::install {
namespace {

constexpr std::string_view header = "vanterholme file list 1";

// "/"-separated, no empty, "." or ".." element, no backslash or control character.
bool isCleanRelative(std::string_view path) {
  if (path.empty()) return false;
  for (char c : path) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string keyOf(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return windowsCaseKey(slashed);
}

}  // namespace

bool isBookkeeping(std::string_view relative) {
  const std::string key = keyOf(relative);
  return key == keyOf(fileListFolder) || key == keyOf(fileListPath) || key == keyOf(versionFileName);
}

std::string formatFileList(const FileList& list) {
  std::vector<const std::string*> folders;
  for (const auto& folder : list.folders) folders.push_back(&folder);
  std::vector<const ListedFile*> files;
  for (const auto& file : list.files) files.push_back(&file);
  std::sort(folders.begin(), folders.end(), [](auto* a, auto* b) { return *a < *b; });
  std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->path < b->path; });
  std::string text(header);
  text += '\n';
  // Folders and files interleaved by path, so a reader sees a folder just before what it holds.
  auto folder = folders.begin();
  auto file = files.begin();
  while (folder != folders.end() || file != files.end()) {
    if (file == files.end() || (folder != folders.end() && **folder < (*file)->path)) {
      text += "folder\t" + **folder++ + "\n";
    } else {
      const ListedFile& f = **file++;
      text += "file\t" + f.sha256 + "\t" + std::to_string(f.size) + "\t" + f.path + "\n";
    }
  }
  return text + "end\n";
}

Result<FileList> parseFileList(std::string_view text) {
  FileList list;
  std::unordered_map<std::string, bool> seen;  // by letter-case key: is it a folder
  struct Record {
    std::size_t line;
    std::string key;
    std::string_view path;
  };
  std::vector<Record> records;
  auto bad = [](std::size_t line, std::string_view why) {
    return fail("file list, line " + std::to_string(line) + ": " + std::string(why));
  };
  auto notAList = [] { return fail("not a file list (its first line is not \"" + std::string(header) + "\")"); };
  // An empty file is what a write cut short at its start leaves: no list, rather than one cut short.
  if (text.empty()) return notAList();
  std::size_t number = 0;
  bool ended = false;
  for (std::size_t at = 0; at < text.size();) {
    ++number;
    if (ended) return bad(number, "text after \"end\"");
    const std::size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) return bad(number, "the line does not end");
    const std::string_view line = text.substr(at, eol - at);
    at = eol + 1;
    if (number == 1) {
      if (line != header) return notAList();
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    const auto f = splitFields(line, '\t');
    std::string_view path;
    if (f[0] == "folder" && f.size() == 2) {
      path = f[1];
    } else if (f[0] == "file" && f.size() == 4) {
      path = f[3];
      if (!isLowerHex(f[1], 64)) return bad(number, "not a SHA-256 in lower-case hex");
      auto size = parseCanonicalDecimal(f[2]);
      if (!size) return bad(number, "not a size in bytes");
      list.files.push_back({std::string(path), *size, std::string(f[1])});
    } else {
      return bad(number, "not a folder or file record");
    }
    if (!isCleanRelative(path)) return bad(number, "not a clean relative path: " + escapeControls(path));
    if (isBookkeeping(path)) return bad(number, "names the list's own bookkeeping: " + escapeControls(path));
    // No archive may bring the launcher's own state (its log, lock, staging, anything else in the
    // bookkeeping folder), so a list naming it promises a file that cannot come, and an old list
    // naming it would have the update delete the launcher's own files.
    std::string backslashed(path);
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    if (auto hazard = launcherStateHazard(backslashed)) {
      return bad(number, "names " + *hazard + ": " + escapeControls(path));
    }
    std::string key = keyOf(path);
    const bool folder = f[0] == "folder";
    if (folder) list.folders.emplace_back(path);
    if (!seen.try_emplace(key, folder).second) {
      return bad(number, "listed twice (letter case aside): " + escapeControls(path));
    }
    records.push_back({number, std::move(key), path});
  }
  if (!ended) return fail("file list: no \"end\" line; the list is cut short");
  // A listed file cannot hold anything; its contents may come before it in the text, so this
  // waits for the whole list.
  for (const Record& record : records) {
    const std::string& key = record.key;
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      auto above = seen.find(key.substr(0, slash));
      if (above != seen.end() && !above->second) {
        return bad(record.line, escapeControls(record.path) + " lies below a listed file");
      }
    }
  }
  std::sort(list.folders.begin(), list.folders.end());
  std::sort(list.files.begin(), list.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return list;
}

}  // namespace vh::install
