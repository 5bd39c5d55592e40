#pragma once
// What the player's desktop session offers a console program: a question or a notice in a
// message box, and the folders the shell keeps the user's shortcuts in. On other systems there
// is no such session: no box is shown and no folder is known.

#include <string>
#include <string_view>
#include <vector>

namespace vh::platform {

enum class Answer { yes, no, unanswered };

// A modal yes/no question with a question mark; `defaultNo` puts the focus on "no". Unanswered
// when no box could be shown (its library or function cannot be bound, or no session).
Answer askYesNo(std::string_view caption, std::string_view text, bool defaultNo);
// A modal notice with one button, an error's or an information's icon; returns once it is closed.
void tell(std::string_view caption, std::string_view text, bool isError);

// The current user's desktop folder and start-menu programs folder, those the shell can name.
std::vector<std::string> shortcutFolders();

}  // namespace vh::platform
