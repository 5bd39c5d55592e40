#pragma once
// The names a release may hold. One check for every archive we make (the update archive, the
// installer's payload) and every archive we inspect before players get it: it refuses what
// the launcher's extraction refuses, plus what would only go wrong on Windows or on the way
// there, and warns about what works but is fragile.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vh::install {

// One name of a release: relative to the install folder, "/" separated, a folder's name
// optionally ending in "/".
struct ReleaseName {
  std::string name;
  bool isLink = false;  // a symbolic link on disk, or an archive entry marked as one
};

struct NameFinding {
  enum class Severity { fail, warn };
  std::size_t index = 0;  // of the name in the list checked
  std::string name;       // as given, its control characters made visible (escapeControls)
  Severity severity = Severity::fail;
  std::string reason;
  // The launcher's extraction refuses this name (it leaves the folder, or Windows would
  // misread it). A finding without this flag is something the launcher would still write.
  bool extractionRefuses = false;
};

// Relative paths longer than this many UTF-16 units get a warning: the install folder adds
// its own length, and many programs fail beyond 260.
inline constexpr std::size_t longPathWarningLength = 200;

// The findings in the order of `names`; a name may have more than one (a case twin that is
// also long). Fails: symbolic links, an empty name, absolute or drive paths, ".." elements,
// backslashes (Windows reads them as separators), what windowsNameHazard names (device names
// in any component with any extension, colons, < > " | ? *, an ending dot or blank, control
// characters) and names that leave the folder; a name that differs only in letter case from
// an earlier one (the earlier one is named in the reason). Warnings: paths longer than
// longPathWarningLength. Letter case is compared as Windows' file systems do for ASCII,
// Latin-1, Latin Extended-A, basic Greek and Cyrillic, and full-width Latin letters; other
// letters are compared as they are.
std::vector<NameFinding> checkReleaseNames(std::span<const ReleaseName> names);

// For a tool that writes the file list itself (pack, the payload tool): the findings, added to
// `findings` in the order of `names`, for the names it must not be given though a release may
// hold them: the bookkeeping folder at the top, in any letter case, and what is in it, which
// the tool writes. `maker` names the tool in the reason ("pack"). Names that `findings`
// already refuses are not named again.
void refuseBookkeeping(std::span<const ReleaseName> names, std::string_view maker, std::vector<NameFinding>& findings);

// The failures as one message for a tool that refuses to write the archive: `what` and then
// one line per finding, "  NAME: REASON"; "" when no finding fails.
std::string describeRefusals(std::string_view what, std::span<const NameFinding> findings);

}  // namespace vh::install
