"""What the installer's shortcuts and its done button start (VH_SHORTCUT_STARTS), both ways,
through the real installer window: the build's own installer and the one the Windows build
makes with the other setting. The stand-in powershell saves the shortcuts the script asks for
as real shortcut files (in a profile folder of the test's own), which are read back through
the system's shell link object and started as a player would, by opening them."""

import os
import re
import subprocess
import unittest

from tests.e2e import processes, test_installer_window, wine
from tests.e2e.test_installer_window import FINISH_AND_START, WindowTestCase

READ_SHORTCUT = os.path.join(wine.WIN_TREE, "bin", "read_shortcut.exe")
SHORTCUT_NAME = "岚石前哨 VANTERHOLME.lnk"


def built_setting():
    with open(os.path.join(wine.WIN_TREE, "CMakeCache.txt"), encoding="utf-8") as f:
        found = re.search(r"^VH_SHORTCUT_STARTS:\w+=(\w+)$", f.read(), re.M)
    return found.group(1) if found else "game"


def installer_for(setting):
    if setting == built_setting():
        return wine.INSTALLER
    return os.path.join(wine.WIN_TREE, "bin", "shortcut-starts-" + setting, "vanterholme_installer.exe")


def setUpModule():
    for path in (READ_SHORTCUT, installer_for("game"), installer_for("launcher")):
        if not os.path.exists(path):
            raise unittest.SkipTest("build the Windows programs and test tools first: %s is missing" % path)
    test_installer_window.setUpModule()


def tearDownModule():
    test_installer_window.tearDownModule()


class ShortcutStarts(WindowTestCase):
    def read_shortcut(self, path):
        result = wine.run([READ_SHORTCUT, wine.win_path(path)])
        self.assertEqual(result.returncode, 0, "%s is no shortcut the system reads" % path)
        return result.stdout.decode().splitlines()

    def game_lines(self, count):
        def recorded():
            try:
                with open(self.game_record, encoding="utf-8") as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        wine.wait_for(lambda: recorded().count("\n") >= count, "game start %d" % count)
        return recorded().splitlines()

    def launcher_log_lines(self, folder):
        path = os.path.join(folder, "launcher.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [line for line in f.read().splitlines() if "[launcher]" in line]

    def install_and_finish(self, setting, folder, profile):
        """Installs into `folder` with both shortcuts, presses the done button and waits for
        the installer's end and for the program it started to start the game."""
        driver = self.start(program=installer_for(setting),
                            extra_env={"VH_FAKE_POWERSHELL_SHORTCUTS": wine.win_path(profile)})
        driver.ok("settext 101 " + wine.win_path(folder))
        driver.ok("click 107")
        driver.ok("waittext 107 60000 " + FINISH_AND_START)
        driver.ok("click 107")
        self.wait_ended()
        self.driver.close()
        self.driver = None
        self.game_lines(1)
        self.programs_ended()

    def test_both_settings(self):
        for setting, program in (("game", "VANTERHOLME.exe"), ("launcher", "VANTERHOLME_Launcher.exe")):
            with self.subTest(setting):
                work = self.make_dir()
                self.game_record = os.path.join(work, "game.record")
                # No Chinese in this folder: Wine keeps a shortcut's target as ANSI text too and
                # opens the shortcut by that text, so under an English locale a Chinese target is
                # "???" and never starts (Windows keeps it whole). read_shortcut reads it whole.
                folder = os.path.join(work, "O'Brien games")
                profile = os.path.join(work, "profile")
                for sub in ("Desktop", "Programs"):
                    os.makedirs(os.path.join(profile, sub))
                typed = wine.win_path(folder)

                self.install_and_finish(setting, folder, profile)
                # The done button started the program of the setting: only the launcher logs.
                through_launcher = setting == "launcher"
                self.assertEqual(self.game_lines(1), [typed])
                self.assertEqual(len(self.launcher_log_lines(folder)), 1 if through_launcher else 0)

                # Both shortcuts are real files pointing at the same program.
                for sub in ("Desktop", "Programs"):
                    self.assertEqual(self.read_shortcut(os.path.join(profile, sub, SHORTCUT_NAME)),
                                     [typed + "\\" + program, typed, typed + "\\vanterholme.ico,0"], sub)

                # Opened as a player opens it, the shortcut starts that program in the install
                # folder; the game it leads to keeps running until let go.
                release = os.path.join(work, "game.release")
                env = {"VANTERHOLME_GAME_RECORD": wine.win_path(self.game_record),
                       "VANTERHOLME_GAME_HOLD": wine.win_path(release)}
                # Wine's start stays until the game it led to has ended; no pipes, which the game
                # would hold open too.
                opener = subprocess.Popen(["wine", "start", "/unix", os.path.join(profile, "Desktop", SHORTCUT_NAME)],
                                          env=wine.wine_env(env), stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.addCleanup(opener.wait)
                self.addCleanup(opener.kill)
                self.assertEqual(self.game_lines(2), [typed, typed])
                self.assertTrue(processes.with_variable("VANTERHOLME_GAME_HOLD", wine.win_path(release)),
                                "the held game is running")
                with open(release, "w"):
                    pass
                processes.wait_until_none("VANTERHOLME_GAME_HOLD", wine.win_path(release), "the game's end")
                self.assertEqual(opener.wait(60), 0)
                self.programs_ended()
                self.assertEqual(len(self.launcher_log_lines(folder)), 2 if through_launcher else 0)

    def test_a_chinese_folder_reaches_the_shortcuts_whole(self):
        folder = os.path.join(self.work, "O'Brien 的游戏")
        profile = os.path.join(self.work, "profile")
        os.makedirs(os.path.join(profile, "Programs"))  # no desktop folder: that shortcut is skipped
        self.install_and_finish(built_setting(), folder, profile)
        typed = wine.win_path(folder)
        program = "VANTERHOLME.exe" if built_setting() == "game" else "VANTERHOLME_Launcher.exe"
        self.assertEqual(self.read_shortcut(os.path.join(profile, "Programs", SHORTCUT_NAME)),
                         [typed + "\\" + program, typed, typed + "\\vanterholme.ico,0"])
        self.assertEqual(os.listdir(profile), ["Programs"])


if __name__ == "__main__":
    unittest.main()
