#include "platform/program_lookup.h"

#include <vector>

#include "core/format.h"
#include "core/path.h"
#include "core/format.h"
#include "core/text.h"
#include "platform/platform.h"

namespace vh::platform {
namespace {

// The entries of a PATH-like list. A quoted part may hold ";" (cmd.exe reads PATH this way
// and installers do write such entries); the quotation marks themselves never belong to a
// folder name, so they go.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// PATHEXT's extensions in lower case (PATHEXT is usually upper case, and the file system
// ignores the difference), each with its dot.
std::vector<std::string> extensions(const ProgramLookupSystem& system) {
  std::vector<std::string> out;
  for (auto& ext : splitList(system.getEnv("PATHEXT").value_or(""))) {
    if (ext.empty()) continue;
    for (char& c : ext) c = asciiLower(c);
    out.push_back(ext.front() == '.' ? ext : "." + ext);
  }
  if (out.empty()) out = {".com", ".exe", ".bat", ".cmd"};
  return out;
}

// The file names to try in each folder, in order.
std::vector<std::string> candidates(std::string_view name, const std::vector<std::string>& exts) {
  std::vector<std::string> out;
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    for (const auto& ext : exts) {
      if (equalsIgnoringAsciiCase(name.substr(dot), ext)) {
        out.emplace_back(name);
        break;
      }
    }
  }
  for (const auto& ext : exts) out.push_back(std::string(name) + ext);
  return out;
}

std::optional<std::string> findIn(std::string_view dir, const std::vector<std::string>& names,
                                  const ProgramLookupSystem& system) {
  for (const auto& name : names) {
    std::string path = joinPath({dir, name});
    if (system.isFile(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> findProgram(std::string_view name, const ProgramLookupSystem& system) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\\/:\"\0", 5)) != std::string_view::npos) {
    return fail(quoteEscaped(name) + " is not a bare program name");
  }
  const std::vector<std::string> names = candidates(name, extensions(system));

  std::optional<std::string> here;
  if (!system.getEnv("NoDefaultCurrentDirectoryInExePath")) here = findIn(system.currentDir, names, system);
  auto refuseHere = [&] {
    return fail(strprintf("program %s in the current folder (%s) is not started: PATH does not lead to it",
                          quoteEscaped(name).c_str(), here->c_str()));
  };

  for (const auto& dir : splitList(system.getEnv("PATH").value_or(""))) {
    if (dir.empty()) continue;
    auto match = findIn(dir, names, system);
    if (!match) continue;
    // The first match through PATH decides: searching on past a different file would let
    // the copy in the current folder win by the back door.
    if (here && !system.sameFile(*here, *match)) return refuseHere();
    if (!isAbsolutePath(*match)) {
      return fail(strprintf("program %s found through the relative PATH entry %s (%s) is not started",
                            quoteEscaped(name).c_str(), quoteEscaped(dir).c_str(), match->c_str()));
    }
    return *match;
  }
  if (here) return refuseHere();
  return fail(strprintf("program %s not found in PATH", quoteEscaped(name).c_str()));
}

Result<std::string> findProgram(std::string_view name) {
  ProgramLookupSystem system{
      .isFile =
          [](std::string_view path) {
            auto info = stat(path);
            return info && !info->isDirectory;
          },
      .sameFile = [](std::string_view a, std::string_view b) { return sameFile(a, b); },
      .getEnv = [](std::string_view var) { return getEnv(var); },
      .currentDir = currentDirectory(),
  };
  return findProgram(name, system);
}

}  // namespace vh::platform
