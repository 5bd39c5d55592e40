"""The uninstall under Wine, started as Windows' list of apps starts it: the entry's own
commands, quiet and with the message boxes answered both ways. Afterwards exactly the player's
files remain (or nothing, when asked), no shortcut, no entry, the folder gone when empty; an
uninstall killed part-way is completed by a second run; one is refused while the game runs.

The desktop of this prefix is the machine's home folder, shared by every prefix on it: only the
start menu's shortcut (inside the prefix) is planted here; the desktop's is left to the unit
tests."""

import os
import shlex
import shutil
import subprocess
import time

from tests.e2e import apps_list, processes, wine
from tests.e2e.test_installer_window import FAKE_POWERSHELL_DIR, Driver, expected_script

CAPTION = "卸载《岚石前哨 VANTERHOLME》"
SHORTCUT = "岚石前哨 VANTERHOLME.lnk"
HOLD_FILE = os.path.join(wine.WIN_TREE, "bin", "hold_file.exe")
SAVE = {"saves/slot1.sav": b"slot one", "VANTERHOLME.cfg": b"volume=3\n"}
IDYES, IDNO, IDOK = 6, 7, 1


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


def tree(folder):
    found = {}
    for where, folders, names in os.walk(folder):
        relative = os.path.relpath(where, folder).replace(os.sep, "/")
        prefix = "" if relative == "." else relative + "/"
        for name in folders:
            found[prefix + name + "/"] = b""
        for name in names:
            with open(os.path.join(where, name), "rb") as f:
                found[prefix + name] = f.read()
    return found


def with_folders(files):
    found = dict(files)
    for name in files:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            found["/".join(parts[:depth]) + "/"] = b""
    return found


class Uninstall(wine.WineTestCase):
    def setUp(self):
        self.work = self.make_dir()
        # A Chinese folder: the shortcut's own record of it (Wine writes the ANSI form) has lost it.
        self.folder = os.path.join(self.work, "岚石 游戏", "VANTERHOLME")
        self.typed = wine.win_path(self.folder)
        # Every program of this test (the launcher, its copy in the temporary folder) carries it.
        self.marker = {"VANTERHOLME_GAME_RECORD": wine.win_path(os.path.join(self.work, "record"))}
        self.addCleanup(processes.end_all, *next(iter(self.marker.items())), "the uninstall's programs to end")
        self.addCleanup(apps_list.delete_entry, self.typed)
        result = wine.run([wine.INSTALLER, "-silent", "-dir", self.typed])
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, data in SAVE.items():
            os.makedirs(os.path.dirname(os.path.join(self.folder, name)), exist_ok=True)
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)
        self.entry = apps_list.read_entry(self.typed)
        self.assertIsNotNone(self.entry)
        self.programs = os.path.join(wine.PREFIX, "drive_c", "users", os.environ.get("USER", "root"), "AppData",
                                     "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")
        self.shortcut = os.path.join(self.programs, SHORTCUT)
        os.makedirs(self.programs, exist_ok=True)
        self.addCleanup(self.remove_shortcut)
        # The start menu's shortcut as the installer's script has it saved: the stand-in
        # powershell saves it through the shell's link object, into PROFILE\Programs.
        script = expected_script(self.typed, self.typed + "\\VANTERHOLME.exe", self.typed + "\\vanterholme.ico",
                                 False, True)
        wine.run([os.path.join(FAKE_POWERSHELL_DIR, "powershell.exe"), "-NoProfile", "-WindowStyle", "Hidden",
                  "-Command", script], env={"VH_FAKE_POWERSHELL_SHORTCUTS": wine.win_path(os.path.dirname(self.programs))})
        self.assertTrue(os.path.exists(self.shortcut), "the stand-in powershell saved no shortcut")

    def remove_shortcut(self):
        try:
            os.unlink(self.shortcut)
        except FileNotFoundError:
            pass

    def start(self, command, stderr=subprocess.DEVNULL):
        """Starts an entry's command line as the list of apps does."""
        argv = shlex.split(command.replace("\\", "\\\\"))
        process = subprocess.Popen(["wine"] + argv, env=wine.wine_env(self.marker), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def run_command(self, command):
        process = self.start(command, subprocess.PIPE)
        _, stderr = process.communicate(timeout=120)
        return process.returncode, stderr

    def wait_done(self, left):
        """Waits for every program of the uninstall to end, then compares what is left."""
        processes.wait_until_none(*next(iter(self.marker.items())), "the uninstall to end")
        self.assertEqual(tree(self.folder) if os.path.exists(self.folder) else None, left)

    def assert_gone(self):
        self.assertIsNone(apps_list.read_entry(self.typed))
        self.assertFalse(os.path.exists(self.shortcut))

    def test_quiet_keeps_exactly_the_players_files(self):
        status, stderr = self.run_command(self.entry["QuietUninstallString"])
        self.assertEqual(status, 0, stderr)
        self.wait_done(with_folders(SAVE))
        self.assert_gone()
        # A later install into the same folder works, and is entered again.
        result = wine.run([wine.INSTALLER, "-silent", "-dir", self.typed])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(apps_list.read_entry(self.typed)["DisplayVersion"], "0.9.0")

    def answer_boxes(self, answers):
        """Answers the uninstall's message boxes in turn; returns the text of each."""
        driver = Driver()
        self.addCleanup(driver.close)
        texts, last = [], None
        for answer in answers:
            deadline = time.monotonic() + 60
            while True:
                box = driver("box 1000 " + CAPTION)
                text = " ".join(c["text"] for c in box.get("controls", []) if c["class"] == "Static" and c["text"])
                if box["ok"] and text and text != last:
                    break
                self.assertLess(time.monotonic(), deadline, "no new message box after %r" % last)
            texts.append(text)
            driver.ok("dialogclick %d" % answer)
            last = text
        return texts

    def test_window_answers_both_ways(self):
        cases = [
            ("keep my files", [IDYES, IDNO, IDOK], with_folders(SAVE), "您自己的文件保留在：" + self.typed),
            ("remove them too", [IDYES, IDYES, IDOK], None, "卸载完成。"),
        ]
        for what, answers, left, notice in cases:
            with self.subTest(what):
                if not os.path.exists(os.path.join(self.folder, "VANTERHOLME_Launcher.exe")):
                    self.setUp()
                process = self.start(self.entry["UninstallString"])
                texts = self.answer_boxes(answers)
                self.assertEqual(process.wait(timeout=120), 0)
                self.assertIn("确定要卸载", texts[0])
                self.assertIn("位置：" + self.typed, texts[1])
                self.assertIn(notice, texts[2])
                self.wait_done(left)
                self.assert_gone()

    def test_declined_changes_nothing(self):
        before = tree(self.folder)
        process = self.start(self.entry["UninstallString"])
        self.answer_boxes([IDNO])
        self.assertEqual(process.wait(timeout=120), 0)
        self.wait_done(before)
        self.assertIsNotNone(apps_list.read_entry(self.typed))

    def hold(self, path, mode):
        holder = subprocess.Popen(["wine", HOLD_FILE, wine.win_path(path), "120", wine.win_path(os.path.join(
            self.work, "never"))] + [mode], env=wine.wine_env(), stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.addCleanup(holder.stdout.close)
        self.assertEqual(holder.stdout.readline().strip(), b"holding")
        return holder

    def run_copy(self, *args):
        """The launcher started from outside the install, as the hand-over starts its copy, so
        that the test holds the very process that does the work."""
        copy = os.path.join(self.work, "copy.exe")
        shutil.copyfile(os.path.join(self.folder, "VANTERHOLME_Launcher.exe"), copy)
        process = subprocess.Popen(["wine", copy, "-uninstall", "-quiet", "-target-dir", self.typed] + list(args),
                                   env=wine.wine_env(self.marker), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.addCleanup(process.stderr.close)
        return process

    def test_a_killed_uninstall_is_completed_by_a_second_run(self):
        if not os.path.exists(HOLD_FILE):
            self.skipTest("build the Windows test tools first")
        # The icon held without delete sharing keeps the uninstall waiting there, after the game
        # is gone: killed in that wait, it has done part of its work.
        holder = self.hold(os.path.join(self.folder, "vanterholme.ico"), "exclusive")
        process = self.run_copy()
        wine.wait_for(lambda: not os.path.exists(os.path.join(self.folder, "VANTERHOLME.exe")), "the game's removal")
        process.kill()
        process.wait()
        self.assertTrue(os.path.exists(os.path.join(self.folder, "vanterholme.ico")))
        holder.kill()
        holder.wait()
        entry = apps_list.read_entry(self.typed)
        self.assertIsNotNone(entry, "the entry stays until the end")
        status, stderr = self.run_command(entry["QuietUninstallString"])
        self.assertEqual(status, 0, stderr)
        self.wait_done(with_folders(SAVE))
        self.assert_gone()

    def test_refused_while_the_game_runs(self):
        # The installed stand-in game, kept running until the test lets it go.
        record = os.path.join(self.work, "record")
        release = os.path.join(self.work, "release")
        game = subprocess.Popen(["wine", os.path.join(self.folder, "VANTERHOLME.exe")], cwd=self.folder,
                                env=wine.wine_env(dict(self.marker, VANTERHOLME_GAME_HOLD=wine.win_path(release))),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(game.wait)
        self.addCleanup(game.kill)
        self.addCleanup(lambda: open(release, "w").close())
        wine.wait_for(lambda: os.path.exists(record), "the game's start")
        before = tree(self.folder)
        process = self.run_copy()
        _, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, stderr)
        self.assertIn(b"the game seems to be running", stderr)
        self.assertEqual(tree(self.folder), before)
        self.assertIsNotNone(apps_list.read_entry(self.typed))
        self.assertIsNone(game.poll(), "the game ended before the uninstall was refused")


if __name__ == "__main__":
    import unittest
    unittest.main()
