"""The launcher's -dry-run beside -check-only through the command line, under Wine against
the test servers."""

import os
import re
import shutil
import unittest

from tests.e2e import release, wine
from tests.e2e.test_launcher import LauncherCase

def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


class DryRun(LauncherCase):
    def archive_requests(self):
        release.settle_nginx_logs()
        return [line for line in release.nginx_log("VH_TEST_NGINX_LOG").splitlines()
                if "/%s/downloads/" % self.site in line]

    def dry_run(self, *args, status=0):
        launcher = os.path.join(self.install, "VANTERHOLME_Launcher.exe")
        result = wine.run([launcher, "-dry-run", "-manifest", self.manifest_url] + list(args),
                          env={"VANTERHOLME_GAME_RECORD": wine.win_path(self.record)})
        self.assertEqual(result.returncode, status, result.stderr)
        lines = result.stderr.decode().splitlines()
        for line in lines:
            self.assertRegex(line, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[launcher\] ")
        return [line.split(" ", 2)[2] for line in lines]

    def test_dry_run_changes_and_downloads_nothing(self):
        archive = self.publish("0.9.1", [("notes.txt", b"new\n")])
        before = release.folder_contents(self.install)
        # Alone and with -check-only, which it overrides.
        for extra in ([], ["-check-only"]):
            with self.subTest(extra=extra):
                self.assertEqual(self.dry_run(*extra), [
                    "[launcher] dry run: checking %s..." % self.manifest_url,
                    "[launcher] dry run: v0.9.1 is offered over the installed v0.9.0; a start would download "
                    "%.1f MB (%d bytes) from %s/downloads/update-0.9.1.zip and apply it."
                    % (os.path.getsize(archive) / 1e6, os.path.getsize(archive), self.base),
                    "[launcher] dry run: nothing was changed or downloaded."])
                self.assertEqual(release.folder_contents(self.install), before)  # no log, lock or stage
                self.assertEqual(self.archive_requests(), [])
                self.assertEqual(self.game_starts(expect=False), [])

        # -check-only, as before, applies the update and starts no game.
        self.assertEqual(self.launch("-check-only", "-manifest", self.manifest_url),
                         ["[launcher] checking %s..." % self.manifest_url,
                          "[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.read("version.txt"), b"0.9.1\n")
        self.assertEqual(len(self.archive_requests()), 1)
        self.assertEqual(self.dry_run()[1], "[launcher] dry run: already up to date (v0.9.1); a start would change "
                                            "nothing.")
        self.assertEqual(self.game_starts(expect=False), [])

    def test_dry_run_failures(self):
        before = release.folder_contents(self.install)
        unreachable = "https://%s:9/api/v1/updates/manifest.json" % self.servers[0]
        lines = self.dry_run("-manifest", unreachable, status=1)
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[1].startswith("[launcher] dry run failed: "), lines[1])
        self.assertIn(unreachable, lines[1])
        self.publish("0.9.1", [("notes.txt", b"new\n")], sha256="")
        self.assertEqual(self.dry_run()[1], "[launcher] dry run: v0.9.1 is offered over the installed v0.9.0, and a "
                                            "start would refuse it: windows sha256 missing in manifest")
        self.assertEqual(release.folder_contents(self.install), before)
        self.assertEqual(self.game_starts(expect=False), [])


if __name__ == "__main__":
    unittest.main()
