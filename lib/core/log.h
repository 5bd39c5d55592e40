#pragma once
// The launcher's log line: "YYYY/MM/DD HH:MM:SS message\n" in local time, on standard error.

#include <ctime>
#include <string>
#include <string_view>

namespace vh {

std::string formatLogLine(const std::tm& localTime, std::string_view message);

// Now, local time, to standard error: as characters to a console, as UTF-8 bytes to a file
// or a pipe. Defined by the platform library (lib/platform/console_common.cpp), which is the
// one that can tell a console from a file. Returns the line as formatted, for a copy elsewhere.
std::string logLine(std::string_view message);
// The same line, now, written nowhere: for a line that goes only to a log file.
std::string logLineNow(std::string_view message);
// Today's local date as eight digits, "YYYYMMDD" (the form Windows' list of apps shows).
std::string localDateDigits();

}  // namespace vh
