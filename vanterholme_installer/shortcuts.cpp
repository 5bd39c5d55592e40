/*
 * Builds a PowerShell script that saves shortcuts to the installed game, and runs it. The public
 * createShortcuts fills a ShortcutSystem with the real lookup and process calls and hands over to
 * the other overload, which picks target and icon from what is on disk. shortcutScript then puts
 * these paths into single-quoted strings, passing them through doubleSingleQuotes so that a
 * quotation mark in a folder name cannot end the string early.
 */
#include "shortcuts.h"

#include "core/path.h"
#include "install/install_layout.h"
#include "install_dir.h"
#include "platform/program_lookup.h"

namespace vh::installer {
namespace {

// A folder counts as well as a file, and a failed stat counts as absent.
bool exists(const std::string& path) { return platform::stat(path).has_value(); }

}  // namespace

std::string doubleSingleQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    if (text[i] == '\'') {
      length = 1;
    } else if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size()) {
      // U+2018..U+201B are E2 80 98..9B. A lead byte never occurs inside another character,
      // so matching the whole sequence here cannot split one.
      unsigned char last = static_cast<unsigned char>(text[i + 2]);
      if (last >= 0x98 && last <= 0x9B) length = 3;
    }
    // Other bytes are copied singly, including an E2 80 sequence outside the range or cut off at
    // the end; its remaining bytes follow in later rounds.
    if (length == 0) {
      out += text[i++];
      continue;
    }
    out.append(text.substr(i, length));
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string shortcutScript(std::string_view folder, bool desktop, bool startMenu, std::string_view target,
                           std::string_view icon) {
  auto flag = [](bool on) { return on ? "$true" : "$false"; };
  std::string script = "\n";
  script += "$ws = New-Object -ComObject WScript.Shell\n";
  script += "$dirs = @()\n";
  script += std::string("if (") + flag(desktop) + ") { $dirs += [Environment]::GetFolderPath('Desktop') }\n";
  script += std::string("if (") + flag(startMenu) +
            ") { $dirs += (Join-Path ([Environment]::GetFolderPath('StartMenu')) 'Programs') }\n";
  script += "foreach ($dir in $dirs) {\n";
  // GetFolderPath can give an empty string, which $dir -and filters out before Test-Path would
  // reject it.
  script += "  if ($dir -and (Test-Path $dir)) {\n";
  // The file name goes in without doubling, so it must not contain a single quotation mark itself.
  script += "    $lnk = $ws.CreateShortcut((Join-Path $dir '" + std::string(install::shortcutFileName) + "'))\n";
  script += "    $lnk.TargetPath = '" + doubleSingleQuotes(target) + "'\n";
  script += "    $lnk.WorkingDirectory = '" + doubleSingleQuotes(folder) + "'\n";
  // The ",0" after the path selects the first icon in the file.
  script += "    $lnk.IconLocation = '" + doubleSingleQuotes(icon) + ",0'\n";
  script += "    $lnk.Save()\n";
  script += "  }\n";
  script += "}\n";
  return script;
}

void createShortcuts(std::string_view folder, bool desktop, bool startMenu, const ShortcutSystem& system) {
  if (!desktop && !startMenu) return;
  std::string target = gameOrLauncher(folder);
  std::string icon = joinPath({folder, install::iconFileName});
  // Without its own icon file the shortcut shows the icon inside the target program.
  if (!exists(icon)) icon = target;

  // Shortcuts are a convenience: no PowerShell, a failed start or a failing script all leave
  // the install as it is, unreported.
  auto powerShell = system.findPowerShell();
  if (!powerShell) return;
  platform::ProcessStart start{
      .program = *powerShell,
      .args = {"-NoProfile", "-WindowStyle", "Hidden", "-Command",
               shortcutScript(folder, desktop, startMenu, target, icon)},
      .workingDir = {},
      .hideWindow = true,
  };
  (void)system.runProcess(start);
}

void createShortcuts(std::string_view folder, bool desktop, bool startMenu) {
  ShortcutSystem system{
      .findPowerShell = [] { return platform::findProgram("powershell"); },
      .runProcess = [](const platform::ProcessStart& start) { return platform::runProcess(start); },
  };
  createShortcuts(folder, desktop, startMenu, system);
}

}  // namespace vh::installer
