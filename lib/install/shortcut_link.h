#pragma once
// What a shortcut file (.lnk, the shell's link format) points to, read from its bytes: the
// uninstall removes the install's shortcuts only while they still point into it, never one the
// player made point elsewhere since.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vh::install {

// A shortcut this big is no shortcut of ours, and is not read whole.
inline constexpr std::size_t maxShortcutSize = 64 * 1024;

// The shortcut's target path (UTF-8) from its link information (the local base path, in its
// Unicode form when the file carries one, followed by the common path suffix); nullopt when
// the bytes are not a shell link, are cut short, or carry no local target. The ANSI form is read
// as Latin-1, enough to compare the folders of ASCII paths.
std::optional<std::string> shortcutTarget(std::span<const std::uint8_t> bytes);

// Whether a shortcut's `target` (as above) lies inside `folder` (a full path), both cleaned and
// compared as Windows compares names. A '?' of the target matches any one character (UTF-16
// unit) of the folder: it is how the ANSI form writes a character it cannot hold (Wine writes
// only that form, so a Chinese folder reads "Z:\\??\\..."), and no Windows path holds one.
bool shortcutPointsInto(std::string_view target, std::string_view folder);

}  // namespace vh::install
