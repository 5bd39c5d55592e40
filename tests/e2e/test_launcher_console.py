"""The real launcher on a real console under Wine: a console of code page 936 (Simplified
Chinese) made by tests/tools/console_host.cpp, which runs the launcher attached to it and
reads the screen buffer back. Chinese text must arrive as characters whatever the code page;
the progress line must move while the update runs, fit the console, and be gone at the end,
leaving only the outcome line. Redirected, the launcher writes exactly its log lines.

The screen buffer of each run is printed in the test output."""

import hashlib
import os
import re
import subprocess
import sys
import unicodedata
import unittest
import zipfile

from tests.e2e import release, wine

HOST = os.path.join(wine.WIN_TREE, "bin", "console_host.exe")
LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")
FOLDER = "岚石前哨 测试"


def setUpModule():
    if not os.path.exists(HOST):
        raise unittest.SkipTest("build the Windows test tools first: %s is missing" % HOST)
    # Wine's consoles are windows: the session's screen holds them.
    wine.start_session()


def tearDownModule():
    wine.end_session()


def cells(text):
    """Console cells: East Asian Wide and Fullwidth characters take two."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


class Screen:
    """What console_host reported: the code page, the width, the rows seen at the cursor while
    the program ran, its exit code and the screen buffer's rows at the end."""

    def __init__(self, output):
        self.seen, self.rows, self.exit = [], [], None
        for line in output.decode("utf-8").split("\n"):
            kind, _, text = line.partition(" ")
            if kind == "console":
                code_page, width = text.split()
                self.code_page, self.width = int(code_page), int(width)
            elif kind == "seen":
                self.seen.append(text)
            elif kind == "exit":
                self.exit = int(text)
            elif kind == "row":
                self.rows.append(text)
            elif kind == "error":
                raise AssertionError("console_host: " + text)

    def text(self):
        """Everything on the screen as one text: the rows joined (a line longer than the
        console runs on into the next row), the blanks after the last character removed. A
        run that ends with one line gives exactly that line; anything left of a line that
        should be gone shows up here too."""
        return "".join(self.rows).rstrip(" ")

    def show(self, title):
        sys.stderr.write("\n--- %s: console code page %d, %d columns ---\n" % (title, self.code_page, self.width))
        for text in self.seen:
            sys.stderr.write("seen while running | %s\n" % text)
        for row in self.rows:
            sys.stderr.write("screen at the end  |%s|\n" % row)


class LauncherConsole(release.ServedTestCase):
    counter = 0

    def setUp(self):
        LauncherConsole.counter += 1
        host, port, fault_port, www = self.servers
        self.www = www
        self.site = "console%d" % LauncherConsole.counter
        self.root = os.path.join(www, self.site)
        self.manifest_url = "https://%s:%s/%s/api/v1/updates/manifest.json" % (host, port, self.site)
        self.manifest_path = os.path.join(self.root, "api", "v1", "updates", "manifest.json")
        self.fault = "https://%s:%s" % (host, fault_port)
        self.work = self.make_dir()

    def install(self, parent):
        """The payload installed in PARENT/VANTERHOLME; returns the launcher's path."""
        folder = os.path.join(parent, "VANTERHOLME")
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            payload.extractall(folder)
        return os.path.join(folder, "VANTERHOLME_Launcher.exe")

    def publish(self, files, slow=None):
        """A signed 0.9.1 of `files`; with slow=(kib, ms) served by the fault server at that pace."""
        archive = os.path.join(self.root, "downloads", "update.zip")
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        release.make_archive(archive, files)
        with open(archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        url = "/downloads/update.zip"
        if slow:
            url = "%s/slow-file?path=%s/downloads/update.zip&kib=%d&ms=%d" % (self.fault, self.site, slow[0], slow[1])
        release.write_manifest(self.manifest_path, {
            "version": "0.9.1", "release_date": "2026-12-15", "changelog": ["fixes"],
            "windows": {"status": "available", "url": url, "sha256": digest,
                        "size_bytes": os.path.getsize(archive)}})

    def on_console(self, launcher, args, columns=None, title=""):
        command = ["wine", HOST, "-codepage", "936"]
        if columns:
            command += ["-columns", str(columns)]
        command += ["--", wine.win_path(launcher)] + args
        # Standard input on the null device: with the test runner's own, Wine 8 gave the new
        # console no window, and no console call on it worked.
        result = subprocess.run(command, env=wine.wine_env(), capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=180)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        screen = Screen(result.stdout)
        screen.show(title or self.id().split(".")[-1])
        self.assertEqual(screen.code_page, 936)
        self.assertEqual(screen.exit, 0)
        return screen

    def redirected(self, launcher, args):
        result = wine.run([launcher] + args, timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stderr

    def test_chinese_failure_text_arrives_as_characters(self):
        # The install folder's parent is a file named in Chinese, so the update fails with a
        # message that holds that name.
        blocker = os.path.join(self.work, FOLDER)
        with open(blocker, "wb") as f:
            f.write(b"not a folder\n")
        launcher = self.install(self.work)
        self.publish([("notes.txt", b"new\n")])
        target = wine.win_path(os.path.join(blocker, "VANTERHOLME"))
        args = ["-manifest", self.manifest_url, "-target-dir", target, "-game-exe", ""]

        # Redirected, the same run writes UTF-8 bytes: that line is what the console must show.
        stderr = self.redirected(launcher, args)
        match = LINE.match(stderr.decode("utf-8").rstrip("\n"))
        self.assertIsNotNone(match, stderr)
        message = match.group(1)
        self.assertIn(wine.win_path(blocker), message)
        self.assertTrue(message.startswith("[launcher] update skipped/failed: "), message)

        screen = self.on_console(launcher, args)
        shown = LINE.match(screen.text())
        self.assertIsNotNone(shown, screen.text())
        self.assertEqual(shown.group(1), message)
        self.assertIn(FOLDER, screen.text())

    def test_progress_moves_in_place_then_gives_way_to_the_outcome(self):
        launcher = self.install(os.path.join(self.work, FOLDER))
        install = os.path.dirname(launcher)
        # About 3 MB that deflate cannot shrink, sent 128 KiB every 60 ms: well over a second
        # of download, so several lines at ten a second.
        noise = os.urandom(3 << 20)
        self.publish([("data/big.pak", noise), ("数据/地图说明很长的名字一二三四五六七八九十.txt", b"map\n"),
                      ("notes.txt", b"new\n")], slow=(128, 60))
        columns = 60
        screen = self.on_console(launcher, ["-manifest", self.manifest_url, "-game-exe", ""], columns=columns)
        self.assertEqual(screen.width, columns)

        downloading = [t for t in screen.seen if "[launcher] downloading" in t]
        self.assertGreaterEqual(len(downloading), 3, screen.seen)
        percents = [int(m.group(1)) for m in (re.search(r"downloading (\d+)%", t) for t in downloading) if m]
        self.assertEqual(percents, sorted(percents), downloading)
        self.assertIn("MB", downloading[-1])
        for text in screen.seen:
            if "[launcher] downloading" in text or "[launcher] extracting" in text:
                # Never the last column, so the console never wraps it onto a new row.
                self.assertLess(cells(text), columns, text)
                self.assertTrue(text.startswith("[launcher] "), text)  # always drawn from the row's start

        shown = LINE.match(screen.text())
        self.assertIsNotNone(shown, screen.text())
        self.assertEqual(shown.group(1), "[launcher] successfully updated to v0.9.1!")
        with open(os.path.join(install, "version.txt"), "rb") as f:
            self.assertEqual(f.read(), b"0.9.1\n")
        with open(os.path.join(install, "data", "big.pak"), "rb") as f:
            self.assertEqual(f.read(), noise)

    def test_redirected_output_is_only_the_log_line(self):
        launcher = self.install(self.work)
        self.publish([("data/big.pak", os.urandom(1 << 20)), ("notes.txt", b"new\n")], slow=(128, 60))
        args = ["-manifest", self.manifest_url, "-game-exe", ""]
        # A pipe, then a file: the same bytes, one line, no carriage return, no progress.
        for target in ("pipe", "file"):
            with self.subTest(target=target):
                with open(os.path.join(os.path.dirname(launcher), "version.txt"), "wb") as f:
                    f.write(b"0.9.0\n")
                if target == "pipe":
                    data = self.redirected(launcher, args)
                else:
                    path = os.path.join(self.work, "stderr.txt")
                    with open(path, "wb") as f:
                        subprocess.run(["wine", launcher] + args, env=wine.wine_env(), stdout=subprocess.DEVNULL,
                                       stderr=f, timeout=180, check=True)
                    with open(path, "rb") as f:
                        data = f.read()
                self.assertRegex(data, rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
                                       rb"\[launcher\] successfully updated to v0\.9\.1!\n$")


if __name__ == "__main__":
    unittest.main()
