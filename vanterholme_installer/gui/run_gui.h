#pragma once
// The installer's window mode, as the entry sees it. Windows only.

#include "extract.h"

namespace vh::gui {

// Builds the installer window on the calling thread, runs its message loop, and ends the
// process once the window is gone, with status 0, or 1 when a system function could not be
// bound (then without showing a window, when that is found while building it). Installs write
// through `services`.
//
// It ends the process itself rather than returning: after the window closes an install worker
// may still be running and writing the window's shared texts, and ending here destroys
// nothing under it.
[[noreturn]] void runGUI(const installer::InstallServices& services);

}  // namespace vh::gui
