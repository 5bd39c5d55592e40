"""The launcher's -dry-run beside -check-only through the command line, and a signature
refused over a pair that an edge cache mixed from two releases, under Wine against the test
servers (nginx, and the fault server standing in for a stale edge)."""

import os
import shutil
import unittest

from tests.e2e import release, wine
from tests.e2e.test_launcher import LauncherCase

MIXED = "[launcher] update skipped/failed: the update host served files of two different releases; try again later"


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


class StaleEdge(LauncherCase):
    """The launcher asks the fault server's stale edge (/stale-cache/), which answers with the
    files an earlier release left in its stale-edge folder until asked past caches."""

    def edge_url(self):
        return "%s/stale-cache/%s/api/v1/updates/manifest.json" % (self.fault, self.site)

    def keep_at_edge(self, name):
        """The edge keeps the origin's current copy of `name` (below api/v1/updates)."""
        edge = os.path.join(self.root, "stale-edge", "api", "v1", "updates")
        os.makedirs(edge, exist_ok=True)
        shutil.copy(os.path.join(os.path.dirname(self.manifest_path), name), edge)

    def test_a_mixed_pair_is_fetched_again(self):
        # The edge kept 0.9.1's signature; the origin has 0.9.2's pair.
        self.publish("0.9.1", [("notes.txt", b"one\n")])
        self.keep_at_edge("manifest.json.sig")
        self.publish("0.9.2", [("notes.txt", b"two\n")])
        self.assertEqual(self.launch("-manifest", self.edge_url(), "-game-exe", ""),
                         ["[launcher] successfully updated to v0.9.2!"])
        self.assertEqual(self.read("notes.txt"), b"two\n")

    def test_wrong_signatures_keep_their_own_text(self):
        # The same wrong signature on the second try: the signature's own refusal, as without
        # any cache. A second pair with other bytes that is still wrong: the mixed releases.
        signature = os.path.join(os.path.dirname(self.manifest_path), "manifest.json.sig")
        signatures = {}
        for version in ("0.9.1", "0.9.2", "0.9.3"):
            self.publish(version, [("notes.txt", version.encode())])
            with open(signature, "rb") as f:
                signatures[version] = f.read()
            if version == "0.9.1":
                self.keep_at_edge("manifest.json.sig")
        with open(signature, "wb") as f:
            f.write(signatures["0.9.2"])  # the origin's own pair mixed: 0.9.3's manifest, 0.9.2's signature
        direct = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertEqual(len(direct), 1)
        self.assertNotIn("two different releases", direct[0])
        self.assertIn("signature", direct[0])
        # Through the edge, first with 0.9.1's signature, then the origin's 0.9.2 one.
        self.assertEqual(self.launch("-manifest", self.edge_url(), "-game-exe", ""), [MIXED])
        self.assert_untouched()


if __name__ == "__main__":
    unittest.main()
