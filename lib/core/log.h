#pragma once
// The launcher's log line: "YYYY/MM/DD HH:MM:SS message\n" in local time, on standard error.

#include <ctime>
#include <string>
#include <string_view>

namespace vh {

std::string formatLogLine(const std::tm& localTime, std::string_view message);
void logLine(std::string_view message);  // now, local time, to standard error

}  // namespace vh
