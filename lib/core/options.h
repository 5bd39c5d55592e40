#pragma once
// The command-line option parser of both programs: one or two dashes, the value as the next
// argument or after "=", a switch alone means true (or "=true"/"=false"), parsing stops at the
// first non-option, a lone "-" or after "--". Messages and the usage listing keep their
// wording byte for byte (options_test.cpp holds it), since scripts and users read them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

class OptionSet {
 public:
  // programPath: argv[0] exactly as the program received it (shown in the usage listing).
  explicit OptionSet(std::string programPath);

  // Each sets *target to the default at once; a second definition of a name replaces the first.
  // A name in back quotes inside the usage text is shown as the option's value word.
  void addString(std::string name, std::string* target, std::string defaultValue, std::string usage);
  void addBool(std::string name, bool* target, bool defaultValue, std::string usage);
  // A text option that may be given more than once: its first occurrence in a parse replaces
  // the defaults, each later one appends, in command-line order.
  void addList(std::string name, std::vector<std::string>* target, std::vector<std::string> defaultValues,
               std::string usage);

  enum class Outcome {
    ok,     // options parsed; remaining() holds the arguments after them
    help,   // -h or -help: the caller writes usage() and exits 0
    error,  // the caller writes errorText() (error line + usage) and exits 2
  };
  // args: the arguments after the program name.
  Outcome parse(const std::vector<std::string>& args);

  const std::vector<std::string>& remaining() const { return remaining_; }
  // The error line, a line feed, then the usage listing.
  const std::string& errorText() const { return errorText_; }
  // "Usage of PROGRAM:\n" and the options in name order.
  std::string usage() const;

  // What a program's entry does with its whole argument list (program path first): parse the
  // rest; for -h/-help write the listing, for an error the error text, to standard error and
  // return the exit status (0 or 2); nullopt when the program goes on.
  std::optional<int> parseProgramArgs(const std::vector<std::string>& args);

 private:
  struct Option {
    std::string name;
    std::string usage;
    std::string defaultValue;
    bool isBool = false;
    std::string* text = nullptr;
    bool* flag = nullptr;
    std::vector<std::string>* list = nullptr;
    bool givenInThisParse = false;  // a list's first value replaces the defaults
  };
  // One step of parse(): nullopt when an option was taken and parsing goes on, else the
  // outcome (ok: the options end here). `next` indexes the first argument not yet used.
  std::optional<Outcome> parseOne(const std::vector<std::string>& args, std::size_t& next);
  std::optional<Outcome> takeValue(Option& option, std::optional<std::string> value,
                                   const std::vector<std::string>& args, std::size_t& next);
  // Stores a value in the option's target; the error text when the value is not valid for it.
  static std::optional<std::string> assign(Option& option, const std::string& value);
  Option* find(std::string_view name);
  void define(Option option);
  Outcome fail(const std::string& line);
  static std::string usageEntry(const Option& option);

  std::string programPath_;
  std::vector<Option> options_;
  std::vector<std::string> remaining_;
  std::string errorText_;
};

}  // namespace vh
