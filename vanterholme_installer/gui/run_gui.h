#pragma once
// The installer's window mode, as the entry sees it. Windows only.

namespace vh::gui {

// Builds the installer window on the calling thread and runs its message loop; returns when
// the window is gone.
void runGUI();

// Ends the process at once with `status`. After the window closes an install worker may still
// be running and writing the shared texts; ending here, rather than returning from main,
// runs no static destructor under it.
[[noreturn]] void endProcess(unsigned status);

}  // namespace vh::gui
