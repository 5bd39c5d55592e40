#pragma once
// The launcher's log line: "YYYY/MM/DD HH:MM:SS message\n" in local time, on standard error.

#include <ctime>
#include <string>
#include <string_view>

namespace vh {

std::string formatLogLine(const std::tm& localTime, std::string_view message);
// Now, local time, to standard error; returns the line as written, for a copy elsewhere.
std::string logLine(std::string_view message);

}  // namespace vh
