#pragma once
// The installer's window mode, as the entry sees it. Windows only.

namespace vh::gui {

// Builds the installer window on the calling thread and runs its message loop; returns when
// the window is gone, with the process's exit status: 0, or 1 when a system function could
// not be bound (then without showing a window, when that is found while building it).
int runGUI();

// Ends the process at once with `status`. After the window closes an install worker may still
// be running and writing the shared texts; ending here, rather than returning from main,
// runs no static destructor under it.
[[noreturn]] void endProcess(unsigned status);

}  // namespace vh::gui
