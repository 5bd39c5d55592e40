"""An update is all or nothing for the real launcher under Wine: a file held past the wait,
the launcher killed while it waits for its own new file, a large update killed at moments
chosen by watching its commit record, and two launchers started together. After each, the
install is wholly the old version or wholly the new one."""

import os
import random
import shutil
import time

from tests.e2e import release, wine
from tests.e2e.test_launcher import HOLD_FILE, KEPT, LINE, LauncherCase

RECORD = os.path.join(".update_stage", "commit-record")


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


class UpdateTransaction(LauncherCase):
    def record_says(self, state):
        try:
            with open(os.path.join(self.install, RECORD), "rb") as f:
                return f.read().split(b"\n")[1] == state
        except (OSError, IndexError):
            return False

    def start_without_server(self):
        """A start whose update server is gone: only what is on disk can heal the install."""
        return self.launch("-manifest", self.fault + "/gone/api/v1/updates/manifest.json", "-game-exe", "")

    def test_a_file_held_past_the_wait_leaves_the_old_install_and_the_game_starts(self):
        files = [("VANTERHOLME.exe", self.read("VANTERHOLME.exe") + b"new"), ("notes.txt", b"new\n"),
                 ("data/level.dat", b"level"), ("vanterholme.ico", self.read("vanterholme.ico") + b"new"),
                 ("version.txt", b"0.9.1\n")]
        self.publish("0.9.1", files)
        before = self.tree()
        # The last file before version.txt, held from when its new version is written.
        holder = self.hold("vanterholme.ico", 10, os.path.join(self.install, "vanterholme.ico.vh-update-part"))
        messages = self.launch("-manifest", self.manifest_url)
        self.assertEqual(len(messages), 1)
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: rename "), messages)
        self.assertEqual(self.tree(), before)
        self.assertEqual(self.stage(), KEPT)
        self.assertEqual(len(self.game_starts()), 1)  # on the old install, whole
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"released, start gone")
        holder.wait()
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] successfully updated to v0.9.1!"])
        for name, data in files:
            self.assertEqual(self.read(*name.split("/")), data)

    def test_killed_while_a_scanner_holds_the_new_launcher(self):
        new_launcher = self.original_launcher + b"\0" * 16
        self.publish("0.9.1", [("vanterholme.ico", self.read("vanterholme.ico") + b"new"),
                               ("VANTERHOLME_Launcher.exe", new_launcher), ("data/big.dat", random.randbytes(8 << 20))])
        # A scanner opens the new launcher once it is written and holds it for 1.5 s from when
        # the replacements begin (the icon, first, is moved aside); the launcher is killed while
        # it waits.
        begun = os.path.join(self.install, "vanterholme.ico.vh-update-old")
        holder = self.hold("VANTERHOLME_Launcher.exe.vh-update-part", 1.5, begun, wait=False)
        process = self.start("-manifest", self.manifest_url, "-game-exe", "")
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"holding")
        self.wait_for(lambda: os.path.exists(begun), "the replacements")
        time.sleep(0.5)
        process.kill()
        process.wait()
        self.assertEqual(self.read("VANTERHOLME_Launcher.exe"), self.original_launcher)  # whole, at its path
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"released, start present")
        messages = self.start_without_server()
        self.assertEqual(len(messages), 1)
        self.assertEqual(self.read("VANTERHOLME_Launcher.exe"), new_launcher)
        self.assertEqual(self.read("version.txt"), b"0.9.1\n")
        with open(os.path.join(self.install, "launcher.log"), "rb") as f:
            logged = [LINE.match(line).group(1).decode() for line in f.read().splitlines(keepends=True)]
        self.assertEqual(logged[0], "[launcher] completed the unfinished update to v0.9.1 of an earlier start")

    def test_a_large_update_killed_at_any_moment_is_old_or_new(self):
        files = [("data/%04d.dat" % i, b"new %d\n" % i) for i in range(2000)]
        files += [("VANTERHOLME.exe", self.read("VANTERHOLME.exe") + b"new"), ("version.txt", b"0.9.1\n")]
        self.publish("0.9.1", files)
        os.makedirs(os.path.join(self.install, "data"))
        for i in range(0, 2000, 2):  # half of them replace old files
            with open(os.path.join(self.install, "data", "%04d.dat" % i), "wb") as f:
                f.write(b"old %d\n" % i)
        pristine = os.path.join(self.make_dir(), "pristine")
        shutil.copytree(self.install, pristine)
        old = self.tree()
        self.launch("-manifest", self.manifest_url, "-game-exe", "")
        new = self.tree()
        new.pop("VANTERHOLME_Launcher.exe.old", None)
        moments = [("while the new files are written", b"prepared", 0), ("as the replacements begin", b"committed", 0),
                   ("during the replacements", b"committed", 0.3), ("later in them", b"committed", 0.8)]
        for what, state, delay in moments:
            with self.subTest(moment=what):
                shutil.rmtree(self.install)
                shutil.copytree(pristine, self.install)
                process = self.start("-manifest", self.manifest_url, "-game-exe", "")
                self.wait_for(lambda: self.record_says(state), "the %s record" % state.decode())
                time.sleep(delay)
                process.kill()
                process.wait()
                self.start_without_server()
                now = self.tree()
                self.assertIn(now, (old, new), "a mix of versions after a kill %s" % what)
                self.assertFalse(os.path.exists(os.path.join(self.install, RECORD)))

    def test_two_launchers_started_together(self):
        game = self.read("VANTERHOLME.exe") + b"new"
        self.publish("0.9.1", [("notes.txt", b"new\n"), ("VANTERHOLME.exe", game)])
        # The game is held for 2 s once the first launcher commits, so that it is surely in its
        # update when the second starts; it waits that out.
        self.hold("VANTERHOLME.exe", 2, os.path.join(self.install, RECORD))
        first = self.start("-manifest", self.manifest_url, "-game-exe", "")
        self.wait_for(lambda: self.record_says(b"committed"), "the first one's update")
        second = self.start("-manifest", self.manifest_url, "-game-exe", "")
        self.assertEqual(self.finish(second), [
            "[launcher] update skipped/failed: another launcher is updating this install; nothing was changed"])
        self.assertEqual(self.finish(first), ["[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.read("VANTERHOLME.exe"), game)
        self.assertEqual(self.read("version.txt"), b"0.9.1\n")

    def test_a_new_program_quarantined_while_the_launcher_waits_for_it_leaves_the_old_one(self):
        game = self.read("VANTERHOLME.exe")
        self.publish("0.9.1", [("VANTERHOLME.exe", game + b"new"), ("notes.txt", b"new\n")])
        # A scanner holds the new game once it is written, so that the launcher waits for it,
        # then quarantines it through its own handle.
        holder = self.hold("VANTERHOLME.exe.vh-update-part", 1.5, os.path.join(self.install, RECORD), wait=False,
                           mode="delete")
        process = self.start("-manifest", self.manifest_url, "-game-exe", "")
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"holding")
        messages = self.finish(process)
        # "start present": the launcher waited for the holder
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"released, start present")
        self.assertEqual(self.read("VANTERHOLME.exe"), game)
        self.assertEqual(self.read("version.txt"), b"0.9.0\n")
        self.assertEqual(len(messages), 1, messages)
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: "), messages)
        self.assertIn("the new file is gone", messages[0])
        self.assertFalse(os.path.exists(os.path.join(self.install, "notes.txt")))
        self.assertEqual(self.temporaries(), [])
        self.assertFalse(os.path.exists(os.path.join(self.install, RECORD)))

    def test_a_folder_at_the_lock_refuses_the_update(self):
        # (A read-only lock file refuses it the same way on Windows; Wine run as root opens one
        # for writing all the same, so it is tested natively.)
        self.publish("0.9.1", [("VANTERHOLME.exe", self.read("VANTERHOLME.exe") + b"new"), ("notes.txt", b"new\n")])
        lock = os.path.join(self.install, ".update_lock")
        os.makedirs(lock)
        before = self.tree()
        # Three launchers started together, as from a shortcut clicked three times.
        processes = []
        for _ in range(3):
            processes.append(self.start("-manifest", self.manifest_url, "-game-exe", ""))
            time.sleep(0.05)
        for process in processes:
            messages = self.finish(process)
            self.assertEqual(len(messages), 1, messages)
            self.assertTrue(messages[0].startswith(
                "[launcher] update skipped/failed: the update lock %s cannot be taken, so nothing was changed: "
                % wine.win_path(lock)), messages)
        self.assertEqual(self.tree(), before)
        self.assertTrue(os.path.isdir(lock))
        self.assertEqual(self.temporaries(), [])
        # The game still starts.
        self.launch("-manifest", self.manifest_url)
        self.assertEqual(len(self.game_starts()), 1)

    def test_undoing_a_killed_self_update_leaves_a_launcher(self):
        new_launcher = self.original_launcher + b"\0" * 16
        game = self.read("VANTERHOLME.exe")
        self.publish("0.9.1", [("VANTERHOLME_Launcher.exe", new_launcher), ("VANTERHOLME.exe", game + b"new")])
        # The new launcher is put in place first; the launcher is killed while it waits for the
        # new game, which a scanner holds; the scanner then quarantines it, so the next start
        # (the new launcher) cannot complete the update and must undo it.
        temporary = os.path.join(self.install, "VANTERHOLME.exe.vh-update-part")
        holder = self.hold("VANTERHOLME.exe.vh-update-part", 30, os.path.join(self.install, RECORD), wait=False)
        process = self.start("-manifest", self.manifest_url, "-game-exe", "")
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"holding")
        self.wait_for(lambda: os.path.exists(os.path.join(self.install, "VANTERHOLME_Launcher.exe.old")),
                      "the new launcher in place")
        time.sleep(0.3)
        process.kill()
        process.wait()
        holder.kill()
        holder.wait()
        os.unlink(temporary)
        self.assertEqual(self.read("VANTERHOLME_Launcher.exe"), new_launcher)
        messages = self.start_without_server()
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: "), messages)
        self.assertEqual(self.read("VANTERHOLME_Launcher.exe"), self.original_launcher)
        self.assertEqual(self.read("VANTERHOLME.exe"), game)
        self.assertEqual(self.read("version.txt"), b"0.9.0\n")
        with open(os.path.join(self.install, "launcher.log"), "rb") as f:
            logged = [LINE.match(line).group(1).decode() for line in f.read().splitlines(keepends=True)]
        self.assertTrue(logged[0].startswith("[launcher] undid the unfinished update to v0.9.1"), logged)
        # A later start removes what the undo could not while its launcher ran.
        self.start_without_server()
        self.assertEqual(self.read("VANTERHOLME_Launcher.exe"), self.original_launcher)
        self.assertEqual(self.temporaries(), [])
        self.assertFalse(os.path.exists(os.path.join(self.install, RECORD)))

    def test_a_record_a_scanner_holds_for_a_moment_is_kept_and_completed_later(self):
        icon = self.read("vanterholme.ico") + b"new"
        game = self.read("VANTERHOLME.exe") + b"new"
        self.publish("0.9.1", [("vanterholme.ico", icon), ("VANTERHOLME.exe", game)])
        # Killed after the first replacement, while it waits for the held new game.
        begun = os.path.join(self.install, "vanterholme.ico.vh-update-old")
        holder = self.hold("VANTERHOLME.exe.vh-update-part", 30, begun, wait=False)
        process = self.start("-manifest", self.manifest_url, "-game-exe", "")
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"holding")
        self.wait_for(lambda: os.path.exists(begun), "the first replacement")
        time.sleep(0.3)
        process.kill()
        process.wait()
        holder.kill()
        holder.wait()
        self.assertEqual(self.read("vanterholme.ico"), icon)
        # A scanner holds the record, sharing nothing, while the next start wants to read it.
        scanner = self.hold(RECORD, 30, os.path.join(self.install, RECORD), mode="exclusive")
        messages = self.start_without_server()
        self.assertEqual(len(messages), 1, messages)
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: the update record "), messages)
        self.assertIn("could not be read", messages[0])
        self.assertTrue(os.path.exists(os.path.join(self.install, RECORD)))
        scanner.kill()
        scanner.wait()
        self.start_without_server()
        self.assertEqual(self.read("vanterholme.ico"), icon)
        self.assertEqual(self.read("VANTERHOLME.exe"), game)
        self.assertEqual(self.read("version.txt"), b"0.9.1\n")
        self.assertFalse(os.path.exists(os.path.join(self.install, RECORD)))
        self.assertEqual(self.temporaries(), [])

    def kill_after_the_new_launcher_is_in_place(self, files):
        """Publishes `files` (the launcher first, then the game) and kills the launcher while it
        waits for the new game, which a scanner holds, once its own new file is in place."""
        self.publish("0.9.1", files)
        holder = self.hold("VANTERHOLME.exe.vh-update-part", 30, os.path.join(self.install, RECORD), wait=False)
        process = self.start("-manifest", self.manifest_url, "-game-exe", "")
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"holding")
        self.wait_for(lambda: os.path.exists(os.path.join(self.install, "VANTERHOLME_Launcher.exe.old")),
                      "the new launcher in place")
        time.sleep(0.3)
        process.kill()
        process.wait()
        holder.kill()
        holder.wait()
        self.assertTrue(self.record_says(b"committed"))

    def test_the_installer_run_over_a_killed_update_leaves_one_version(self):
        game = self.read("VANTERHOLME.exe")
        self.kill_after_the_new_launcher_is_in_place(
            [("VANTERHOLME_Launcher.exe", self.original_launcher + b"\0" * 16), ("VANTERHOLME.exe", game + b"new")])
        result = wine.run([wine.INSTALLER, "-silent", "-dir", wine.win_path(self.install)])
        self.assertEqual(result.returncode, 0, result.stderr)
        # The installer first lets the launcher's recovery finish the update, then writes 0.9.0:
        # no record is left for a later start to complete over the installer's files.
        self.start_without_server()
        self.assertEqual(self.read("VANTERHOLME_Launcher.exe"), self.original_launcher)
        self.assertEqual(self.read("VANTERHOLME.exe"), game)
        self.assertEqual(self.read("version.txt"), b"0.9.0\n")
        self.assertFalse(os.path.exists(os.path.join(self.install, RECORD)))
        self.assertEqual(self.temporaries(), [])
        self.assertEqual([n for n in os.listdir(self.install) if n.endswith(".vh-update-old")], [])

    def test_a_record_copied_into_an_untouched_install_is_not_acted_on(self):
        pristine = os.path.join(self.make_dir(), "pristine")
        shutil.copytree(self.install, pristine)
        self.kill_after_the_new_launcher_is_in_place(
            [("VANTERHOLME_Launcher.exe", self.original_launcher + b"\0" * 16),
             ("VANTERHOLME.exe", self.read("VANTERHOLME.exe") + b"new")])
        # A player restores a backup, and the staging folder of the killed run comes along.
        stage = os.path.join(pristine, ".update_stage")
        shutil.copytree(os.path.join(self.install, ".update_stage"), stage)
        shutil.rmtree(self.install)
        shutil.copytree(pristine, self.install)
        before = self.tree()
        self.start_without_server()
        self.assertEqual(self.tree(), before)
        with open(os.path.join(self.install, "launcher.log"), "rb") as f:
            logged = [LINE.match(line).group(1).decode() for line in f.read().splitlines(keepends=True)]
        self.assertTrue(logged[0].startswith("[launcher] did not act on the update record of an earlier start"),
                        logged)
        self.assertTrue(os.path.exists(os.path.join(self.install, RECORD + ".refused")))
