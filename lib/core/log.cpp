#include "core/log.h"

#include "core/entry_name.h"
#include "core/format.h"

namespace vh {

std::string formatLogLine(const std::tm& localTime, std::string_view message) {
  std::string line = strprintf("%04d/%02d/%02d %02d:%02d:%02d ", localTime.tm_year + 1900, localTime.tm_mon + 1,
                               localTime.tm_mday, localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
  // A message carries text from outside (entry names, server replies): its control
  // characters are made visible so that it can never start a second, forged line.
  line += escapeControls(message);
  line += '\n';
  return line;
}

}  // namespace vh
