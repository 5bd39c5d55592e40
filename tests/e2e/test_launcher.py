"""The real launcher under Wine against nginx over HTTPS, serving releases signed here with
the checkout's development key: the outcomes a user sees (one log line, the install folder,
the staging folder, the game start) for each way an update can go."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from tests.e2e import processes, release, wine

LINE = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n$")
HOLD_FILE = os.path.join(wine.WIN_TREE, "bin", "hold_file.exe")
# The staging folder that keeps a download for the next start: the archive and its record.
KEPT = ["download-record", "update.zip"]


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


class LauncherCase(release.ServedTestCase):
    """An install made from the payload and a site of its own on the test servers, with the
    helpers every launcher test uses; no cases of its own."""

    counter = 0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Wine maps COM1 to the machine's first serial port: point it at a file, so that a
        # device name that got through would show here instead of reaching hardware.
        cls.com1 = os.path.join(tempfile.mkdtemp(prefix="vh-e2e-com1-"), "com1")
        open(cls.com1, "wb").close()
        wine.run(["reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM1", "/d", cls.com1, "/f"])

    def setUp(self):
        LauncherCase.counter += 1
        host, port, fault_port, www = self.servers
        self.site = "t%d-%s" % (LauncherCase.counter, type(self).__name__)
        self.root = os.path.join(www, self.site)
        self.base = "https://%s:%s/%s" % (host, port, self.site)
        self.fault = "https://%s:%s" % (host, fault_port)
        self.manifest_url = self.base + "/api/v1/updates/manifest.json"
        self.manifest_path = os.path.join(self.root, "api", "v1", "updates", "manifest.json")
        work = self.make_dir()
        self.install = os.path.join(work, "VANTERHOLME")
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            payload.extractall(self.install)
        self.record = os.path.join(work, "game-record.txt")
        # Whatever this test's launchers started (they all carry the record's name) ends with it.
        self.addCleanup(processes.end_all, "VANTERHOLME_GAME_RECORD", wine.win_path(self.record),
                        "the programs this test started to end")
        self.original_launcher = self.read("VANTERHOLME_Launcher.exe")

    # --- helpers ---------------------------------------------------------------------------

    def publish(self, version, files, sha256=None, url=None, size=None):
        """An update archive of `files` and a signed manifest offering `version`."""
        archive = os.path.join(self.root, "downloads", "update-%s.zip" % version)
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        release.make_archive(archive, files)
        with open(archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        document = {"version": version, "release_date": "2026-12-15", "changelog": ["fixes"],
                    "windows": {"status": "available",
                                "url": url if url is not None else "/downloads/update-%s.zip" % version,
                                "sha256": digest if sha256 is None else sha256,
                                "size_bytes": os.path.getsize(archive) if size is None else size}}
        release.write_manifest(self.manifest_path, document)
        return archive

    def launch(self, *args):
        launcher = os.path.join(self.install, "VANTERHOLME_Launcher.exe")
        result = wine.run([launcher] + list(args), env={"VANTERHOLME_GAME_RECORD": wine.win_path(self.record)})
        self.assertEqual(result.returncode, 0, "standard error %r, standard output %r, launcher.log %r" % (
            result.stderr, result.stdout, self.log_tail()))
        self.stderr = result.stderr
        lines = result.stderr.splitlines(keepends=True)
        messages = []
        for line in lines:
            match = LINE.match(line)
            self.assertIsNotNone(match, line)
            messages.append(match.group(1).decode())
        return messages

    def start(self, *args):
        """The launcher as a process of its own, to be killed or run beside another."""
        launcher = os.path.join(self.install, "VANTERHOLME_Launcher.exe")
        out = open(os.path.join(self.make_dir(), "stderr"), "w+b")
        self.addCleanup(out.close)
        process = subprocess.Popen(["wine", launcher] + list(args), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=out,
                                   env=wine.wine_env({"VANTERHOLME_GAME_RECORD": wine.win_path(self.record)}))
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        process.output = out
        return process

    def finish(self, process, timeout=120):
        process.wait(timeout=timeout)
        process.output.seek(0)
        return [LINE.match(line).group(1).decode() for line in process.output.read().splitlines(keepends=True)]

    def wait_for(self, predicate, what, timeout=60):
        """wine.wait_for, looking often: the moments a launcher is killed at are picked here."""
        wine.wait_for(predicate, what, timeout, interval=0.002)

    def recorded_starts(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def game_starts(self, expect=True):
        """The stand-in game's record lines, after a launcher has ended. The launcher starts the
        game and ends without waiting for it: with `expect`, waits for the start's line; else
        for every program the launcher started to end (they carry the record's name), so that
        a start, had there been one, would be written."""
        if expect:
            wine.wait_for(lambda: self.recorded_starts().endswith("\n"), "the game's start")
        else:
            processes.wait_until_none("VANTERHOLME_GAME_RECORD", wine.win_path(self.record), "the game's end")
        return self.recorded_starts().splitlines()

    def log_tail(self):
        try:
            with open(os.path.join(self.install, "launcher.log"), "rb") as f:
                return f.read()[-500:]
        except OSError as error:
            return str(error)

    def read(self, *parts):
        with open(os.path.join(self.install, *parts), "rb") as f:
            return f.read()

    def stage(self):
        path = os.path.join(self.install, ".update_stage")
        return sorted(os.listdir(path)) if os.path.isdir(path) else None

    def assert_untouched(self):
        self.assertEqual(self.read("version.txt"), b"0.9.0\n")

    def corrupt_entry(self, archive, name):
        """Flips a byte of an entry's data and signs a manifest for the changed archive."""
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo(name)
        start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
        data[start + info.compress_size // 2] ^= 0xFF
        with open(archive, "wb") as f:
            f.write(data)
        with open(self.manifest_path) as f:
            document = json.load(f)
        document["windows"]["sha256"] = hashlib.sha256(data).hexdigest()
        release.write_manifest(self.manifest_path, document)

    def temporaries(self):
        found = []
        for folder, _, names in os.walk(self.install):
            found += [os.path.join(folder, n) for n in names if n.endswith(".vh-update-part")]
        return found

    def assert_launcher_still_runs(self):
        """The launcher that is left is the old one, whole, and it still starts and checks."""
        self.assertEqual(self.read("VANTERHOLME_Launcher.exe"), self.original_launcher)
        self.publish("0.9.0", [])
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] already up to date (v0.9.0)."])

    def hold(self, name, seconds, start, wait=True, mode=None):
        """Holds an install file open as a virus scanner would (tests/tools/hold_file.cpp),
        until `seconds` after the file `start` appears; returns the holder once it holds, or
        at once without `wait` (a file yet to be written: the caller reads "holding"). With
        `mode` "delete" the holder then removes the file, as a scanner's quarantine does; with
        "exclusive" it lets no reader open it meanwhile."""
        if not os.path.exists(HOLD_FILE):
            self.skipTest("build the Windows test tools first: %s is missing" % HOLD_FILE)
        holder = subprocess.Popen(["wine", HOLD_FILE, wine.win_path(os.path.join(self.install, name)), str(seconds),
                                   wine.win_path(start)] + ([mode] if mode else []), env=wine.wine_env(),
                                  stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        if wait:
            self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"holding")
        return holder

    def tree(self):
        """The install as a player sees it: every file with its bytes and every folder, by
        relative path; the launcher's log and staging folder apart."""
        found = {}
        for folder, folders, names in os.walk(self.install):
            relative = os.path.relpath(folder, self.install)
            if relative == ".update_stage" or relative.startswith(".update_stage" + os.sep):
                continue
            for name in folders:
                found[os.path.normpath(os.path.join(relative, name)) + "/"] = b""
            for name in names:
                path = os.path.normpath(os.path.join(relative, name))
                if path != "launcher.log":
                    with open(os.path.join(folder, name), "rb") as f:
                        found[path] = f.read()
        found.pop(".update_stage/", None)
        return found


class Launcher(LauncherCase):
    # --- the cases -------------------------------------------------------------------------

    def test_update_applied_then_up_to_date(self):
        game_before = self.read("VANTERHOLME.exe")
        with open(os.path.join(self.install, "notes.txt"), "wb") as f:
            f.write(b"an old and rather long file\n")
        self.publish("0.9.1", [("notes.txt", b"short\n"), ("data/levels/1.dat", b"level one"),
                               ("data/empty/", b"")])
        self.assertEqual(self.launch("-manifest", self.manifest_url),
                         ["[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.read("version.txt"), b"0.9.1\n")
        self.assertEqual(self.read("notes.txt"), b"short\n")  # cut to its new length
        self.assertEqual(self.read("data", "levels", "1.dat"), b"level one")
        self.assertTrue(os.path.isdir(os.path.join(self.install, "data", "empty")))
        self.assertEqual(self.read("VANTERHOLME.exe"), game_before)
        self.assertIsNone(self.stage())
        starts = self.game_starts()
        self.assertEqual(starts, [wine.win_path(self.install)])  # working folder, no arguments

        os.unlink(self.record)
        self.assertEqual(self.launch("-manifest", self.manifest_url), ["[launcher] already up to date (v0.9.1)."])
        self.assertIsNone(self.stage())
        self.assertEqual(len(self.game_starts()), 1)

    def test_check_only_updates_but_starts_nothing(self):
        self.publish("0.9.1", [("notes.txt", b"new\n")])
        self.assertEqual(self.launch("-check-only", "-manifest", self.manifest_url),
                         ["[launcher] checking %s..." % self.manifest_url,
                          "[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.read("version.txt"), b"0.9.1\n")
        self.assertEqual(self.game_starts(expect=False), [])

    def test_server_unreachable_still_starts_the_game(self):
        url = "https://%s:9/api/v1/updates/manifest.json" % self.servers[0]
        messages = self.launch("-manifest", url)
        self.assertEqual(len(messages), 1)
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: "), messages[0])
        self.assertIn(url, messages[0])
        self.assertEqual(len(self.game_starts()), 1)
        self.assertIsNone(self.stage())
        self.assert_untouched()

    def test_signature_failures_change_nothing(self):
        self.publish("0.9.1", [("notes.txt", b"new\n")])
        with open(self.manifest_path, "ab") as f:
            f.write(b" ")  # one byte more than was signed
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] update skipped/failed: ed25519 signature verification failed"])
        os.unlink(self.manifest_path + ".sig")
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] update skipped/failed: signature missing: unexpected status 404 for %s.sig"
                          % self.manifest_url])
        self.assertIsNone(self.stage())
        self.assert_untouched()

    def test_failed_downloads_leave_the_documented_staging_folder(self):
        # 404 on the archive: the staging folder is there and empty.
        archive = self.publish("0.9.1", [("notes.txt", b"new\n")])
        os.unlink(archive)
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] update skipped/failed: download failed HTTP 404"])
        self.assertEqual(self.stage(), [])
        # The transfer breaks off: a partial update.zip stays.
        self.publish("0.9.1", [("notes.txt", b"new\n")], url=self.fault + "/cut?len=5000", size=10000)
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: "), messages)
        self.assertEqual(self.stage(), KEPT)
        self.assertEqual(os.path.getsize(os.path.join(self.install, ".update_stage", "update.zip")), 5000)
        # The digest differs: update.zip is removed again.
        self.publish("0.9.1", [("notes.txt", b"new\n")], sha256=" " + "AB" * 32 + " ")
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertRegex(messages[0], r"^\[launcher\] update skipped/failed: sha256 mismatch: expected  (AB){32} , "
                                      r"got [0-9a-f]{64}$")
        self.assertEqual(self.stage(), [])
        self.assert_untouched()

    def test_missing_digest_is_refused_before_any_download(self):
        self.publish("0.9.1", [("notes.txt", b"new\n")], sha256="")
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] update skipped/failed: windows sha256 missing in manifest"])
        self.assertIsNone(self.stage())
        self.assert_untouched()

    def test_extraction_failing_part_way(self):
        archive = self.publish("0.9.1", [("a.txt", b"first"), ("b.txt", b"second"), ("c.txt", b"third-entry")])
        self.corrupt_entry(archive, "c.txt")
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: zip: "), messages)
        # Nothing of the archive is applied: the files before the broken one neither.
        self.assertFalse(os.path.exists(os.path.join(self.install, "a.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.install, "b.txt")))
        self.assertEqual(self.stage(), KEPT)
        self.assert_untouched()

    def test_an_update_that_replaces_the_launcher_itself(self):
        new_launcher = self.read("VANTERHOLME_Launcher.exe") + b"\0" * 16  # still a working program
        self.publish("0.9.1", [("VANTERHOLME_Launcher.exe", new_launcher)])
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.read("VANTERHOLME_Launcher.exe"), new_launcher)
        moved = os.path.join(self.install, "VANTERHOLME_Launcher.exe.old")
        self.assertTrue(os.path.exists(moved))
        # The next run (the new launcher) removes the old one.
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] already up to date (v0.9.1)."])
        self.assertFalse(os.path.exists(moved))

    def test_a_folder_where_the_version_file_goes_applies_nothing(self):
        os.unlink(os.path.join(self.install, "version.txt"))
        os.makedirs(os.path.join(self.install, "version.txt", "blocker"))
        self.publish("0.9.1", [("notes.txt", b"new\n")])
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        target = wine.win_path(os.path.join(self.install, "version.txt"))
        self.assertEqual(messages, ["[launcher] update skipped/failed: rename %s: a folder stands where the file goes"
                                    % target])
        self.assertFalse(os.path.exists(os.path.join(self.install, "notes.txt")))
        self.assertEqual(self.temporaries(), [])

    def test_read_only_version_file_is_replaced(self):
        os.chmod(os.path.join(self.install, "version.txt"), 0o444)
        self.publish("0.9.1", [("notes.txt", b"new\n")])
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.read("version.txt"), b"0.9.1\n")

    def test_hostile_archives_change_nothing(self):
        """Archives a signed release should never hold, each refused with the install as it
        was, no temporary left, and a launcher that still runs."""
        forged = "x\n2026/12/16 10:00:00 [launcher] successfully updated to v9.9.9!"
        cases = [
            ("com1", "unsafe zip entry path: com1"),
            ("NUL.txt", "unsafe zip entry path: NUL.txt"),
            ("data/aux.dat", "unsafe zip entry path: data/aux.dat"),
            ("notes.txt:hidden", "unsafe zip entry path: notes.txt:hidden"),
            ("readme.", "unsafe zip entry path: readme."),
            (forged, "unsafe zip entry path: " + forged.replace("\n", "\\x0a")),
            # Entries that would meet another in one file, or take the launcher's own names.
            ("NOTES.TXT", "unsafe zip entry path: NOTES.TXT"),
            ("notes.txt", "unsafe zip entry path: notes.txt"),
            (".", "unsafe zip entry path: ."),
            ("notes.txt/inside", "unsafe zip entry path: notes.txt/inside"),
            (".update_stage/update.zip", "unsafe zip entry path: .update_stage/update.zip"),
            ("launcher.log", "unsafe zip entry path: launcher.log"),
            ("VANTERHOLME_Launcher.exe.old", "unsafe zip entry path: VANTERHOLME_Launcher.exe.old"),
            ("vanterholme.ico.vh-update-part", "unsafe zip entry path: vanterholme.ico.vh-update-part"),
        ]
        before = self.tree()
        for name, error in cases:
            with self.subTest(name=name):
                self.publish("0.9.1", [("VANTERHOLME_Launcher.exe", self.original_launcher + b"new"),
                                       ("notes.txt", b"new\n"), (name, b"hostile")])
                self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                                 ["[launcher] update skipped/failed: " + error])
                self.assertEqual(self.tree(), before)
                self.assertIsNone(self.stage())  # the archive goes: it would only be refused again
                self.assert_launcher_still_runs()
        self.assertEqual(os.path.getsize(self.com1), 0)  # nothing reached the port

    def test_a_corrupt_launcher_entry_keeps_the_running_one(self):
        archive = self.publish("0.9.1", [("VANTERHOLME_Launcher.exe", self.original_launcher + b"new")])
        self.corrupt_entry(archive, "VANTERHOLME_Launcher.exe")
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: zip: "), messages)
        self.assertFalse(os.path.exists(os.path.join(self.install, "VANTERHOLME_Launcher.exe.old")))
        self.assertEqual(self.temporaries(), [])
        self.assert_launcher_still_runs()

    def test_the_launcher_named_by_its_short_name(self):
        short = self.short_name(os.path.join(self.install, "VANTERHOLME_Launcher.exe"))
        if short.upper() == "VANTERHOLME_LAUNCHER.EXE":
            self.skipTest("this Wine gives the launcher no short name")
        new_launcher = self.original_launcher + b"\0" * 16
        self.publish("0.9.1", [(short, new_launcher)])
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.read("VANTERHOLME_Launcher.exe"), new_launcher)
        names = sorted(os.listdir(self.install))
        self.assertNotIn(short, names)
        self.assertIn("VANTERHOLME_Launcher.exe.old", names)
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] already up to date (v0.9.1)."])

    def test_an_archive_longer_than_signed_is_cut_off(self):
        archive = self.publish("0.9.1", [("notes.txt", b"new\n")])
        signed_size = os.path.getsize(archive)
        with open(archive, "ab") as f:
            f.write(b"\0" * (8 << 20))  # the server sends 8 MiB more than the manifest signs
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] update skipped/failed: download larger than the manifest's size_bytes "
                          "(%d bytes)" % signed_size])
        self.assertEqual(self.stage(), [])
        self.assert_untouched()

    def test_a_huge_version_file_is_not_read_whole(self):
        path = os.path.join(self.install, "version.txt")
        with open(path, "wb") as f:
            f.truncate(1 << 30)  # sparse: a gibibyte of zero bytes that costs no disk
        self.publish("0.9.1", [("notes.txt", b"new\n")])
        launcher = os.path.join(self.install, "VANTERHOLME_Launcher.exe")
        # The peak memory of the launcher's process, measured from a fresh parent.
        probe = ("import resource, subprocess, sys; "
                 "r = subprocess.run(sys.argv[1:], capture_output=True); "
                 "sys.stdout.write('%d\\n' % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss); "
                 "sys.stdout.buffer.write(r.stderr)")
        result = subprocess.run([sys.executable, "-c", probe, "wine", launcher, "-manifest", self.manifest_url,
                                 "-game-exe", ""], env=wine.wine_env(), capture_output=True, timeout=120)
        peak_kib, _, stderr = result.stdout.partition(b"\n")
        print("\n  launcher over a 1 GiB sparse version.txt: peak RSS %d KiB" % int(peak_kib))
        self.assertIn(b"[launcher] successfully updated to v0.9.1!", stderr)  # read as 0.0.0
        self.assertLess(int(peak_kib), 256 * 1024)
        self.assertEqual(self.read("version.txt"), b"0.9.1\n")

    def test_a_disk_that_fills_up_part_way(self):
        """The install folder on a small disk of its own: the archive fits, the new launcher
        does not. The wine server does the opening, so it must run where the disk is mounted:
        the module's own server was started in this mount namespace, and sees it."""
        disk = os.path.join(self.make_dir(), "disk")
        os.makedirs(disk)
        archive = self.publish("0.9.1", [("notes.txt", b"new\n"),
                                         ("VANTERHOLME_Launcher.exe", self.original_launcher + b"new"),
                                         ("data/big.dat", b"\0" * (4 << 20))])
        used = sum(os.path.getsize(os.path.join(self.install, n)) for n in os.listdir(self.install))
        size_kib = (used + os.path.getsize(archive)) // 1024 + 512
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % size_kib, "tmpfs", disk], check=True)
        self.addCleanup(lambda: subprocess.run(["umount", "-l", disk]))
        shutil.copytree(self.install, os.path.join(disk, "VANTERHOLME"))
        self.install = os.path.join(disk, "VANTERHOLME")

        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: "), messages)
        self.assertFalse(os.path.exists(os.path.join(self.install, "notes.txt")))
        self.assertEqual(self.temporaries(), [])
        self.assert_untouched()
        self.assert_launcher_still_runs()

    def short_name(self, path):
        result = subprocess.run(["winepath", "-s", wine.win_path(path)], env=wine.wine_env(), capture_output=True)
        return result.stdout.decode(errors="replace").strip().rsplit("\\", 1)[-1]

    def test_an_install_file_held_for_a_moment_is_waited_for(self):
        game = self.read("VANTERHOLME.exe")
        self.publish("0.9.1", [("VANTERHOLME.exe", game + b"new"), ("notes.txt", b"new\n")])
        # Held from now until half a second after the update's new game file appears; the
        # rename over the game comes within milliseconds of that.
        holder = self.hold("VANTERHOLME.exe", 0.5, os.path.join(self.install, "VANTERHOLME.exe.vh-update-part"))
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] successfully updated to v0.9.1!"])
        # The new file was still waiting under its temporary name when the hold ended: the
        # rename met the hold and waited it out (a launcher that gave up would have removed it).
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"released, start present")
        self.assertEqual(self.read("VANTERHOLME.exe"), game + b"new")
        self.assertEqual(self.read("notes.txt"), b"new\n")
        self.assertEqual(self.temporaries(), [])

    def test_an_install_file_held_too_long_fails_cleanly(self):
        game = self.read("VANTERHOLME.exe")
        self.publish("0.9.1", [("VANTERHOLME.exe", game + b"new"), ("notes.txt", b"new\n")])
        holder = self.hold("VANTERHOLME.exe", 10, os.path.join(self.install, "VANTERHOLME.exe.vh-update-part"))
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        target = wine.win_path(os.path.join(self.install, "VANTERHOLME.exe"))
        self.assertEqual(len(messages), 1)
        # Moving the old file aside failed, in the system's words, as without any wait.
        self.assertRegex(messages[0], "^" + re.escape("[launcher] update skipped/failed: rename %s %s.vh-update-old: "
                                                      % (target, target)) + r"\S.*$")
        self.assertEqual(self.read("VANTERHOLME.exe"), game)  # whole, not truncated
        self.assertFalse(os.path.exists(os.path.join(self.install, "notes.txt")))
        self.assertEqual(self.temporaries(), [])
        self.assertEqual(self.stage(), KEPT)
        self.assert_untouched()
        # Once the hold has ended, the next run applies the update.
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"released, start gone")
        holder.wait()
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.read("VANTERHOLME.exe"), game + b"new")

    def test_launcher_log_keeps_the_outcome_of_each_run(self):
        """The console of a launcher started from a shortcut closes with the game's start; the
        outcome lines stay in launcher.log, exactly as written to standard error."""
        log = os.path.join(self.install, "launcher.log")
        self.assertFalse(os.path.exists(log))
        self.publish("0.9.0", [])
        self.launch("-manifest", self.manifest_url, "-game-exe", "")
        written = [self.stderr]
        os.unlink(self.manifest_path + ".sig")
        self.launch("-manifest", self.manifest_url, "-game-exe", "")
        written.append(self.stderr)
        self.publish("0.9.1", [("notes.txt", b"new\n")])
        # The checking line is no outcome: it stays on standard error alone.
        self.assertEqual(len(self.launch("-check-only", "-manifest", self.manifest_url)), 2)
        written.append(self.stderr.split(b"\n", 1)[1])
        with open(log, "rb") as f:
            kept = f.read()
        self.assertEqual(kept, b"".join(written))
        self.assertEqual([LINE.match(line + b"\n").group(1) for line in kept.splitlines()], [
            b"[launcher] already up to date (v0.9.0).",
            b"[launcher] update skipped/failed: signature missing: unexpected status 404 for %s.sig"
            % self.manifest_url.encode(),
            b"[launcher] successfully updated to v0.9.1!"])

    def test_an_install_under_a_chinese_folder_with_a_space(self):
        """A player's folders hold Chinese, a space, and characters beyond the Basic
        Multilingual Plane: the update, the messages naming paths, the log and the game start
        keep every character."""
        folder = os.path.join(self.make_dir(), "张三𠀋", "岚石前哨 测试")
        shutil.copytree(self.install, folder)
        self.install = folder
        self.publish("0.9.1", [("说明.txt", "新版本\n".encode()), ("数据/关卡 1.dat", b"level one")])
        # A file where the update needs a folder: the failure line names the path intact.
        with open(os.path.join(folder, "数据"), "wb") as f:
            f.write(b"in the way")
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: "), messages)
        self.assertIn(wine.win_path(os.path.join(folder, "数据")), messages[0])
        self.assert_untouched()
        os.unlink(os.path.join(folder, "数据"))

        self.assertEqual(self.launch("-manifest", self.manifest_url), ["[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.read("说明.txt"), "新版本\n".encode())
        self.assertEqual(self.read("数据", "关卡 1.dat"), b"level one")
        self.assertEqual(self.read("version.txt"), b"0.9.1\n")
        self.assertIsNone(self.stage())
        self.assertEqual(self.game_starts(), [wine.win_path(folder)])
        with open(os.path.join(folder, "launcher.log"), encoding="utf-8") as f:
            logged = [line.split(" ", 2)[2] for line in f.read().splitlines()]
        self.assertEqual(logged, [messages[0], "[launcher] successfully updated to v0.9.1!"])

    def test_command_line(self):
        launcher = os.path.join(self.install, "VANTERHOLME_Launcher.exe")
        result = wine.run([launcher, "-verbose"])
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.startswith(b"flag provided but not defined: -verbose\nUsage of "), result.stderr)
        result = wine.run([launcher, "-h"])
        self.assertEqual(result.returncode, 0)
        program = wine.win_path(launcher)
        self.assertEqual(result.stderr.decode(), (
            "Usage of %s:\n"
            "  -channel string\n    \tUpdate channel to join, kept for later starts (its manifest is -manifest with "
            "/manifest.json replaced by /NAME/manifest.json); stable goes back to the default\n"
            "  -check-only\n    \tOnly check for update without modifying files\n"
            "  -dry-run\n    \tCheck for an update and change nothing\n"
            "  -game-exe string\n    \tGame executable to launch after updating (default \"VANTERHOLME.exe\")\n"
            "  -manifest string\n    \tManifest URL (default \"%s\")\n"
            "  -pubkey string\n    \tEd25519 hex public key (default \"%s\")\n"
            "  -quiet\n    \tWith -uninstall: ask nothing and keep the player's files\n"
            "  -repair\n    \tCheck every installed file by size and digest, rebuild what is wrong from the "
            "published release, say what was found and done, and exit without starting the game\n"
            "  -target-dir string\n    \tInstall directory (default \"%s\")\n"
            "  -uninstall\n    \tRemove the install in the target directory\n") % (
            program, wine.DEFAULT_MANIFEST_URL, release.dev_public_key(),
            wine.win_path(self.install).replace("\\", "\\\\")))
        # A non-option first: parsing stops there, so -check-only stays off and the game starts.
        self.publish("0.9.0", [])
        messages = self.launch("-manifest", self.manifest_url, "extra", "-check-only")
        self.assertEqual(messages, ["[launcher] already up to date (v0.9.0)."])
        self.assertEqual(len(self.game_starts()), 1)
