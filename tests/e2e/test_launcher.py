"""The real launcher under Wine against nginx over HTTPS, serving releases signed here with
the checkout's development key: the outcomes a user sees (one log line, the install folder,
the staging folder, the game start) for each way an update can go."""

import hashlib
import json
import os
import re
import shutil
import time
import unittest
import zipfile

from tests.e2e import release, wine

LINE = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n$")


class Launcher(wine.WineTestCase):
    counter = 0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.servers = release.servers()
        if cls.servers is None:
            raise unittest.SkipTest("needs the test servers: run through tests/servers/run_with_servers.sh")

    def setUp(self):
        Launcher.counter += 1
        host, port, fault_port, www = self.servers
        self.site = "t%d" % Launcher.counter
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

    # --- helpers ---------------------------------------------------------------------------

    def publish(self, version, files, sha256=None, url=None):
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
                                "size_bytes": os.path.getsize(archive)}}
        release.write_manifest(self.manifest_path, document)
        return archive

    def launch(self, *args):
        launcher = os.path.join(self.install, "VANTERHOLME_Launcher.exe")
        result = wine.run([launcher] + list(args), env={"VANTERHOLME_GAME_RECORD": wine.win_path(self.record)})
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stderr.splitlines(keepends=True)
        messages = []
        for line in lines:
            match = LINE.match(line)
            self.assertIsNotNone(match, line)
            messages.append(match.group(1).decode())
        return messages

    def game_starts(self, expect=True):
        """The stand-in game's record lines; waits for a start, or makes sure none came."""
        deadline = time.time() + (15 if expect else 3)
        while time.time() < deadline:
            if os.path.exists(self.record):
                with open(self.record, encoding="utf-8") as f:
                    text = f.read()
                if text.endswith("\n"):
                    return text.splitlines()
            time.sleep(0.1)
        return []

    def read(self, *parts):
        with open(os.path.join(self.install, *parts), "rb") as f:
            return f.read()

    def stage(self):
        path = os.path.join(self.install, ".update_stage")
        return sorted(os.listdir(path)) if os.path.isdir(path) else None

    def assert_untouched(self):
        self.assertEqual(self.read("version.txt"), b"0.9.0\n")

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
        self.publish("0.9.1", [("notes.txt", b"new\n")], url=self.fault + "/cut?len=5000")
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: "), messages)
        self.assertEqual(self.stage(), ["update.zip"])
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
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo("c.txt")
        # Corrupt the third entry's compressed data, then sign a manifest for these bytes.
        start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
        data[start] ^= 0xFF
        with open(archive, "wb") as f:
            f.write(data)
        with open(self.manifest_path) as f:
            document = json.load(f)
        document["windows"]["sha256"] = hashlib.sha256(data).hexdigest()
        release.write_manifest(self.manifest_path, document)
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: zip: "), messages)
        self.assertEqual(self.read("a.txt"), b"first")
        self.assertEqual(self.read("b.txt"), b"second")
        self.assertEqual(self.stage(), ["update.zip"])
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

    def test_unwritable_version_file_still_counts_as_updated(self):
        os.unlink(os.path.join(self.install, "version.txt"))
        os.makedirs(os.path.join(self.install, "version.txt", "blocker"))
        self.publish("0.9.1", [("notes.txt", b"new\n")])
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.read("notes.txt"), b"new\n")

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
            "  -check-only\n    \tOnly check for update without modifying files\n"
            "  -game-exe string\n    \tGame executable to launch after updating (default \"VANTERHOLME.exe\")\n"
            "  -manifest string\n    \tManifest URL (default \"%s\")\n"
            "  -pubkey string\n    \tEd25519 hex public key (default \"%s\")\n"
            "  -target-dir string\n    \tInstall directory (default \"%s\")\n") % (
            program, wine.DEFAULT_MANIFEST_URL, release.dev_public_key(),
            wine.win_path(self.install).replace("\\", "\\\\")))
        # A non-option first: parsing stops there, so -check-only stays off and the game starts.
        self.publish("0.9.0", [])
        messages = self.launch("-manifest", self.manifest_url, "extra", "-check-only")
        self.assertEqual(messages, ["[launcher] already up to date (v0.9.0)."])
        self.assertEqual(len(self.game_starts()), 1)
