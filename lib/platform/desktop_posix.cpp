#include "platform/desktop.h"

namespace vh::platform {

Answer askYesNo(std::string_view, std::string_view, bool) { return Answer::unanswered; }

void tell(std::string_view, std::string_view, bool) {}

std::vector<std::string> shortcutFolders() { return {}; }

}  // namespace vh::platform
