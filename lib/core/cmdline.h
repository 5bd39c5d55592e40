#pragma once
// The standard Windows argument quoting: the inverse of how the C runtime and
// CommandLineToArgvW split a command line, so every argument arrives unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace vh {

// One argument as it must stand on a command line: unquoted when it has no blank, tab, line
// feed, vertical tab or quotation mark (and is not empty); otherwise in quotation marks, with
// each quotation mark escaped and backslashes doubled where they precede one.
std::string quoteWindowsArg(std::string_view arg);

// The program and its arguments, quoted and joined by blanks.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace vh
