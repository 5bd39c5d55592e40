// The option parser against arbitrary command lines: the arguments are the input split at
// NUL bytes. Whatever the outcome, it must hold together: options that end the parse leave a
// suffix of the arguments, and an error is one line followed by the unchanged listing.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/options.h"
#include "core/text.h"

namespace {

// An empty argument between two NULs is kept, but a final NUL adds none: "a\0\0b" gives "a", "",
// "b", while "a\0" gives just "a" and empty input gives no arguments.
std::vector<std::string> splitArguments(std::string_view input) {
  std::vector<std::string> args;
  while (!input.empty()) {
    std::size_t end = input.find('\0');
    args.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return args;
}

void check(bool condition) {
  if (!condition) std::abort();
}

// The size comparison must come first: with a tail longer than args, args.end() - tail.size()
// would point before the beginning. An empty tail always matches.
bool endsWith(const std::vector<std::string>& args, const std::vector<std::string>& tail) {
  return tail.size() <= args.size() && std::equal(tail.begin(), tail.end(), args.end() - tail.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = splitArguments(vh::asText({data, size}));
  std::string manifest, pubkey, targetDir, gameExe;
  bool checkOnly = false;
  vh::OptionSet options("Z:\\fuzz\\VANTERHOLME_Launcher.exe");
  options.addString("manifest", &manifest, "https://updates.example/api/v1/updates/manifest.json", "Manifest URL");
  options.addString("pubkey", &pubkey, std::string(64, 'a'), "Ed25519 hex public key");
  options.addString("target-dir", &targetDir, "Z:\\fuzz", "Install directory");
  options.addString("game-exe", &gameExe, "VANTERHOLME.exe", "Game executable to launch after updating");
  options.addBool("check-only", &checkOnly, false, "Only check for update without modifying files");

  // Taken before parse, which may overwrite the variables bound above. The comparison after the
  // switch then fails if a parsed value ever shows up in the listing.
  std::string usage = options.usage();
  switch (options.parse(args)) {
    case vh::OptionSet::Outcome::ok:
      check(endsWith(args, options.remaining()) && options.errorText().empty());
      break;
    case vh::OptionSet::Outcome::help:
      check(options.errorText().empty());
      break;
    case vh::OptionSet::Outcome::error: {
      const std::string& text = options.errorText();
      // The strict size comparison demands some message text in front of the listing; ends_with
      // alone would accept the bare listing.
      check(text.size() > usage.size() && text.ends_with(usage));
      bool known = false;
      // Just the fixed beginning of each message is compared, since what follows can repeat
      // arbitrary input. A new kind of parse error needs its beginning added here, or the fuzzer
      // aborts on it.
      for (std::string_view start : {"flag provided but not defined: -", "flag needs an argument: -",
                                     "invalid boolean value \"", "bad flag syntax: -"}) {
        known = known || text.starts_with(start);
      }
      check(known);
      break;
    }
  }
  check(options.usage() == usage);
  return 0;
}
