"""A large update over a slow line, for the real launcher under Wine against nginx: a start
killed during the download leaves what it received, and the next one asks nginx only for the
rest; an archive that arrived whole is never fetched again; a server that ignores ranges, or
an archive that changed, costs a download from the first byte and nothing else; and a disk
that fills during the download is left with its space back."""

import hashlib
import os
import re
import shutil
import subprocess
import threading

from tests.e2e import release, wine
from tests.e2e.test_launcher import LauncherCase

STAGE = ".update_stage"
SUCCESS = "[launcher] successfully updated to v0.9.1!"


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


class ResumedDownload(LauncherCase):
    def setUp(self):
        super().setUp()
        # Random bytes do not shrink: 4 MiB take about four seconds at the slow paths' 1 MB/s.
        self.big = os.urandom(4 << 20)

    def offer(self, path="slow", big=None):
        """Publishes 0.9.1 with the big file; the archive is fetched through /PATH/ of nginx."""
        host, port, _, _ = self.servers
        url = "https://%s:%s/%s/%s/downloads/update-0.9.1.zip" % (host, port, path, self.site) if path else None
        archive = self.publish("0.9.1", [("notes.txt", b"new\n"), ("data/big.dat", big or self.big)], url=url)
        with open(archive, "rb") as f:
            self.archive_bytes = f.read()
        return archive

    def staged(self):
        path = os.path.join(self.install, STAGE, "update.zip")
        return os.path.getsize(path) if os.path.exists(path) else None

    def kill_during_download(self, at_least=512 << 10):
        """Starts the launcher and kills it once it has written `at_least` bytes of the
        archive; returns what it kept."""
        process = self.start("-manifest", self.manifest_url, "-game-exe", "")
        self.wait_for(lambda: (self.staged() or 0) >= at_least, "the download to begin")
        process.kill()
        process.wait(timeout=30)
        path = os.path.join(self.install, STAGE, "update.zip")
        with open(path, "rb") as f:
            kept = f.read()
        self.assertGreater(len(kept), 0)
        self.assertLess(len(kept), len(self.archive_bytes))
        self.assertEqual(kept, self.archive_bytes[:len(kept)])  # a prefix of the archive, nothing else
        self.assertTrue(os.path.exists(os.path.join(self.install, STAGE, "download-record")))
        self.assert_untouched()
        return kept

    def archive_requests(self, expected):
        """(status, Range, If-Range) of each request nginx served for this test's archive,
        once every request finished so far is logged and at least `expected` are (a request
        whose client was killed is logged when nginx notices, maybe later)."""
        def found():
            requests = []
            for line in release.nginx_log("VH_TEST_NGINX_RANGE_LOG").splitlines():
                match = re.match(r'^(\S+) (\d+) "([^"]*)" "(.*)" \d+$', line)
                if match and match.group(1).endswith("/%s/downloads/update-0.9.1.zip" % self.site):
                    requests.append((int(match.group(2)), match.group(3), match.group(4)))
            return requests
        release.settle_nginx_logs()
        wine.wait_for(lambda: len(found()) >= expected, "%d archive requests in nginx's log" % expected)
        return found()

    def assert_applied(self, messages):
        self.assertEqual(messages, [SUCCESS])
        self.assertEqual(self.read("data", "big.dat"), self.big)
        self.assertEqual(self.read("version.txt"), b"0.9.1\n")
        self.assertIsNone(self.stage())

    def test_a_killed_download_goes_on_from_what_it_kept(self):
        self.offer()
        kept = self.kill_during_download()
        self.assert_applied(self.launch("-manifest", self.manifest_url, "-game-exe", ""))
        first, second = self.archive_requests(2)
        self.assertEqual(first[:2], (200, "-"))
        status, asked, if_range = second
        self.assertEqual(status, 206)
        self.assertEqual(asked, "bytes=%d-" % len(kept))
        # nginx's own ETag for the file (its log writes each quote as \x22)
        self.assertRegex(if_range, r'^\\x22[0-9a-f]+-[0-9a-f]+\\x22$')

    def test_a_verified_archive_is_not_fetched_again(self):
        game = self.read("VANTERHOLME.exe")
        holder = self.hold("VANTERHOLME.exe", 10, os.path.join(self.install, "VANTERHOLME.exe.vh-update-part"))
        self.publish("0.9.1", [("notes.txt", b"new\n"), ("data/big.dat", self.big), ("VANTERHOLME.exe", game + b"new")])
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: rename "), messages)
        self.assertEqual(self.stage(), ["download-record", "update.zip"])
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"released, start gone")
        holder.wait()
        self.assert_applied(self.launch("-manifest", self.manifest_url, "-game-exe", ""))
        self.assertEqual(self.read("VANTERHOLME.exe"), game + b"new")
        self.assertEqual([status for status, _, _ in self.archive_requests(1)], [200])

    def test_a_server_that_ignores_ranges_sends_it_all_again(self):
        self.offer(path="slow-whole")
        kept = self.kill_during_download()
        self.assert_applied(self.launch("-manifest", self.manifest_url, "-game-exe", ""))
        first, second = self.archive_requests(2)
        self.assertEqual(second[:2], (200, "bytes=%d-" % len(kept)))

    def test_an_archive_whose_digest_changed_is_fetched_whole(self):
        self.offer()
        self.kill_during_download()
        self.big = os.urandom(len(self.big))
        self.offer(big=self.big)  # the same name and size, other bytes and digest
        self.assert_applied(self.launch("-manifest", self.manifest_url, "-game-exe", ""))
        first, second = self.archive_requests(2)
        self.assertEqual(second[:2], (200, "-"))  # no range asked for

    def on_small_disk(self, extra_kib):
        """Moves the install onto a tmpfs of its own with room for the archive and `extra_kib`.
        The wine server opens the files, and runs in this mount namespace (the module's own)."""
        disk = os.path.join(self.make_dir(), "disk")
        os.makedirs(disk)
        used = sum(os.path.getsize(os.path.join(self.install, n)) for n in os.listdir(self.install))
        size_kib = (used + len(self.archive_bytes)) // 1024 + extra_kib
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % size_kib, "tmpfs", disk], check=True)
        self.addCleanup(lambda: subprocess.run(["umount", "-l", disk]))
        shutil.copytree(self.install, os.path.join(disk, "VANTERHOLME"))
        self.install = os.path.join(disk, "VANTERHOLME")
        return disk

    def free_bytes(self, disk):
        st = os.statvfs(disk)
        return st.f_bavail * st.f_frsize

    def test_a_disk_that_fills_during_the_download_gets_its_space_back(self):
        self.offer()
        disk = self.on_small_disk(256)
        before = self.free_bytes(disk)
        # Another program takes the rest of the disk once the download is under way.
        filler = os.path.join(disk, "other-program.tmp")

        def fill():
            self.wait_for(lambda: (self.staged() or 0) >= 256 << 10, "the download to begin")
            with open(filler, "wb") as f:
                try:
                    while True:
                        f.write(b"\0" * (64 << 10))
                        f.flush()
                except OSError:
                    pass

        thread = threading.Thread(target=fill)
        thread.start()
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        thread.join()
        self.assertEqual(len(messages), 1)
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: write "), messages)
        self.assertIn("update.zip", messages[0])
        self.assertNotIn("kept", messages[0])
        self.assertEqual(self.stage(), [])  # nothing of the download stays
        self.assert_untouched()
        os.unlink(filler)  # the other program ends
        self.assertGreaterEqual(self.free_bytes(disk), before - (64 << 10))  # the launcher's log, at most

        # A start with no update offered writes its line to launcher.log: the disk has room.
        self.publish("0.9.0", [])
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] already up to date (v0.9.0)."])
        with open(os.path.join(self.install, "launcher.log"), encoding="utf-8") as f:
            self.assertTrue(f.read().endswith("[launcher] already up to date (v0.9.0).\n"))

    def test_too_little_space_for_the_download_is_told_before_it(self):
        self.offer(path=None)
        disk = self.on_small_disk(0)
        with open(os.path.join(disk, "other-program.tmp"), "wb") as f:
            f.write(b"\0" * (2 << 20))  # two of the archive's four megabytes are taken
        messages = self.launch("-manifest", self.manifest_url, "-game-exe", "")
        self.assertEqual(len(messages), 1)
        self.assertRegex(messages[0], "^" + re.escape("[launcher] update skipped/failed: not enough disk space for "
                                                      "the download: %d MB needed, " % -(-len(self.archive_bytes)
                                                                                          // 1000000))
                         + r"\d+ MB free in " + re.escape(wine.win_path(os.path.join(self.install, STAGE))) + "$")
        self.assertEqual(self.archive_requests(0), [])
        self.assert_untouched()


