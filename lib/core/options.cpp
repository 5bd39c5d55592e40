/*
 * Parses command-line arguments into variables the caller owns and builds the usage listing. parse
 * repeats parseOne, which finds the option and leaves its value to takeValue and assign; an empty
 * result means go on, a filled one ends the parse. Targets are kept as raw pointers, so they must
 * outlive every parse. Options have to be defined before parsing, and values stored before an
 * error stay in their targets.
 */
#include "core/options.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/format.h"

namespace vh {
namespace {

std::optional<bool> parseBool(std::string_view text) {
  // Only these exact spellings count; "yes" or "tRUE" gives nullopt.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from`, as
  // the line feed in usageEntry does, is not replaced again.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// The value word of a usage entry and the usage text to show: a name in back quotes inside
// the usage text is the word (and loses its quotes); otherwise "string" for a text option and
// nothing for a switch.
std::pair<std::string, std::string> unquoteUsage(const std::string& usage, bool isBool) {
  std::size_t open = usage.find('`');
  // Without an opening quote, npos is passed on as `close`; a quote without a partner also ends as
  // npos, and the text is then shown unchanged.
  std::size_t close = open == std::string::npos ? open : usage.find('`', open + 1);
  if (close != std::string::npos) {
    // "write to `file` at exit" gives the word "file" and the text "write to file at exit".
    std::string word = usage.substr(open + 1, close - open - 1);
    return {word, usage.substr(0, open) + word + usage.substr(close + 1)};
  }
  return {isBool ? "" : "string", usage};
}

}  // namespace

OptionSet::OptionSet(std::string programPath) : programPath_(std::move(programPath)) {}

void OptionSet::addString(std::string name, std::string* target, std::string defaultValue, std::string usage) {
  *target = defaultValue;
  // Each kind of option fills one of the pointers text, flag and list; assign relies on this when
  // it picks the target.
  define({std::move(name), std::move(usage), std::move(defaultValue), false, target, nullptr});
}

void OptionSet::addBool(std::string name, bool* target, bool defaultValue, std::string usage) {
  *target = defaultValue;
  define({std::move(name), std::move(usage), defaultValue ? "true" : "false", true, nullptr, target});
}

void OptionSet::addList(std::string name, std::vector<std::string>* target, std::vector<std::string> defaultValues,
                        std::string usage) {
  *target = defaultValues;
  // The listing shows the defaults as one text, as a single text option would show its value.
  std::string shown;
  for (const std::string& value : defaultValues) shown += (shown.empty() ? "" : " ") + value;
  Option option{std::move(name), std::move(usage), std::move(shown), false, nullptr, nullptr};
  option.list = target;
  define(std::move(option));
}

void OptionSet::define(Option option) {
  if (Option* existing = find(option.name)) {
    *existing = std::move(option);
  } else {
    options_.push_back(std::move(option));
  }
}

OptionSet::Option* OptionSet::find(std::string_view name) {
  auto it = std::find_if(options_.begin(), options_.end(), [&](const Option& o) { return o.name == name; });
  // Points into options_, so it holds only until define adds another option.
  return it == options_.end() ? nullptr : &*it;
}

OptionSet::Outcome OptionSet::parse(const std::vector<std::string>& args) {
  remaining_.clear();
  errorText_.clear();
  // Without this reset a second parse would append to a list's values from the first one.
  for (Option& option : options_) option.givenInThisParse = false;
  std::size_t next = 0;
  std::optional<Outcome> outcome;
  // Ends because parseOne returns nullopt only after it has moved `next` forward.
  do {
    outcome = parseOne(args, next);
  } while (!outcome);
  // After help or an error remaining_ stays empty.
  if (*outcome == Outcome::ok) remaining_.assign(args.begin() + next, args.end());
  return *outcome;
}

std::optional<OptionSet::Outcome> OptionSet::parseOne(const std::vector<std::string>& args, std::size_t& next) {
  if (next == args.size()) return Outcome::ok;
  const std::string& arg = args[next];
  // `next` stays where it is, so this argument becomes the first of remaining().
  if (arg.size() < 2 || arg[0] != '-') return Outcome::ok;  // a non-option or a lone "-"
  std::size_t dashes = arg[1] == '-' ? 2 : 1;
  if (arg.size() == 2 && dashes == 2) {
    ++next;  // "--" ends the options and is used up
    return Outcome::ok;
  }
  std::string name = arg.substr(dashes);
  // A lone "-" and "--" have returned by now, so name[0] exists. This refuses "---x" and "-=x".
  if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
  ++next;

  std::optional<std::string> value;
  // Only the first "=" splits: "-o=a=b" gives the name "o" and the value "a=b". "-o=" gives an
  // empty value, which still counts as given.
  if (std::size_t equals = name.find('=', 1); equals != std::string::npos) {
    value = name.substr(equals + 1);
    name.resize(equals);
  }
  Option* option = find(name);
  if (option == nullptr) {
    // Reached only when the lookup failed, so a program can define its own "help" or "h".
    if (name == "help" || name == "h") return Outcome::help;
    return fail("flag provided but not defined: -" + name);
  }
  return takeValue(*option, std::move(value), args, next);
}

std::optional<OptionSet::Outcome> OptionSet::takeValue(Option& option, std::optional<std::string> value,
                                                       const std::vector<std::string>& args, std::size_t& next) {
  const std::string& name = option.name;
  if (option.isBool) {
    // A switch never takes the next argument: "-silent false" leaves "false" as a non-option.
    if (!value) {
      if (auto error = assign(option, "true")) return fail("invalid boolean flag " + name + ": " + *error);
    } else if (auto error = assign(option, *value)) {
      return fail("invalid boolean value " + quoteEscaped(*value) + " for -" + name + ": " + *error);
    }
    return std::nullopt;
  }
  // The next argument is taken whatever it looks like: if "name" is a text option, "-name -silent"
  // stores "-silent" as its value.
  if (!value && next < args.size()) value = args[next++];
  if (!value) return fail("flag needs an argument: -" + name);
  if (auto error = assign(option, *value)) {
    return fail("invalid value " + quoteEscaped(*value) + " for flag -" + name + ": " + *error);
  }
  return std::nullopt;
}

std::optional<std::string> OptionSet::assign(Option& option, const std::string& value) {
  if (option.list != nullptr) {
    // With the defaults {"a"}, "-l b -l c" clears the list at "b" and leaves {"b", "c"}.
    if (!option.givenInThisParse) option.list->clear();
    option.givenInThisParse = true;
    option.list->push_back(value);
    return std::nullopt;
  }
  if (!option.isBool) {
    *option.text = value;
    return std::nullopt;
  }
  std::optional<bool> parsed = parseBool(value);
  *option.flag = parsed.value_or(false);  // as the conventional parser leaves it
  // The target is already false at this point; a refused value does not keep the earlier one.
  if (!parsed) return "parse error";
  return std::nullopt;
}

OptionSet::Outcome OptionSet::fail(const std::string& line) {
  errorText_ = line + "\n" + usage();
  return Outcome::error;
}

std::optional<int> OptionSet::parseProgramArgs(const std::vector<std::string>& args) {
  auto write = [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); };
  // An empty list has no program path to skip, and begin() + 1 would pass its end.
  switch (parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()))) {
    case Outcome::help:
      write(usage());
      return 0;
    case Outcome::error:
      write(errorText());
      return 2;
    case Outcome::ok:
      break;
  }
  return std::nullopt;
}

std::string OptionSet::usage() const {
  std::vector<const Option*> sorted;
  // Sorting pointers leaves options_ in definition order and copies no option.
  for (const Option& o : options_) sorted.push_back(&o);
  // std::string compares as unsigned bytes: names sort by their UTF-8 bytes, whatever the locale.
  std::sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) { return a->name < b->name; });
  std::string text = "Usage of " + programPath_ + ":\n";
  for (const Option* o : sorted) text += usageEntry(*o);
  return text;
}

std::string OptionSet::usageEntry(const Option& option) {
  auto [word, usage] = unquoteUsage(option.usage, option.isBool);
  // Two blanks, the dash and one letter make 4 characters, so "  -v" is followed by a tab alone; a
  // longer name or a value word moves the usage text to its own line.
  std::string entry = "  -" + option.name;
  if (!word.empty()) entry += " " + word;
  // A one-letter switch keeps its usage text on the same line.
  entry += entry.size() <= 4 ? "\t" : "\n    \t";
  entry += replaceAll(usage, "\n", "\n    \t");
  // A switch that is off and an empty text are not shown as defaults. Text defaults are quoted,
  // switch defaults are not.
  if (option.isBool && option.defaultValue != "false") {
    entry += " (default " + option.defaultValue + ")";
  } else if (!option.isBool && !option.defaultValue.empty()) {
    entry += " (default " + quoteEscaped(option.defaultValue) + ")";
  }
  return entry + "\n";
}

}  // namespace vh
