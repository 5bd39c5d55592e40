"""Updates built from the release's chunks, for the real launcher under Wine against nginx and
releases made by the real publisher tool: a player fetches only the chunks the installed files
lack (counted from nginx's log, every pack request a single range), a damaged or missing file
is rebuilt rather than refused, -repair finds and rebuilds what is wrong, and a manifest without
the new keys (what a launcher in the field reads) still updates through the archive."""

import json
import os
import random
import re
import shutil
import subprocess
import zipfile

from tests.e2e import release, wine


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


LIST = ".vanterholme/file-list.txt"


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def tree(folder):
    """name -> bytes for every file below `folder`, but the launcher's own log, its version and the
    launcher an update moved aside while it ran (its next start removes it)."""
    found = {}
    for current, _, names in os.walk(folder):
        rel = os.path.relpath(current, folder).replace(os.sep, "/")
        prefix = "" if rel == "." else rel + "/"
        for name in names:
            if prefix + name in ("launcher.log", "version.txt", "VANTERHOLME_Launcher.exe.old"):
                continue
            with open(os.path.join(current, name), "rb") as f:
                found[prefix + name] = f.read()
    return found


class ChunkUpdate(release.ServedTestCase):
    def setUp(self):
        super().setUp()
        host, port, _, www = self.servers
        self.work = self.make_dir()
        self.site = "chunks-%d-%s" % (os.getpid(), self._testMethodName[-12:])
        self.root = os.path.join(www, self.site)
        self.addCleanup(lambda: shutil.rmtree(self.root, ignore_errors=True))
        self.manifest_url = "https://%s:%s/%s/api/v1/updates/manifest.json" % (host, port, self.site)
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            shipped = {n: payload.read(n) for n in payload.namelist()
                       if n != "version.txt" and not n.startswith(".vanterholme/")}
        # Random bytes, so that no chunk compresses away and every fetched byte shows.
        self.v1 = dict(shipped, **{"data/edit.pak": noise(2 << 20, 1), "data/shift.pak": noise(2 << 20, 2),
                                   "data/keep.pak": noise(1 << 20, 3), "texts/a.txt": b"alpha\n" * 500,
                                   "texts/b.txt": b"beta\n" * 500})
        edited = bytearray(self.v1["data/edit.pak"])
        edited[1 << 20:(1 << 20) + 8] = b"EDITED!!"
        shifted = self.v1["data/shift.pak"]
        self.v2 = dict(self.v1, **{"data/edit.pak": bytes(edited), "texts/new.txt": b"new in 1.0.1\n",
                                   "data/shift.pak": shifted[:1 << 20] + noise(20000, 4) + shifted[1 << 20:]})

    def publish(self, version, files):
        folder = os.path.join(self.work, "release-" + version)
        release.write_folder(folder, files)
        done = subprocess.run([release.RELEASE_TOOL, "publish", "-key", release.DEV_KEY, "-src", folder,
                               "-version", version, "-root", self.root], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout + done.stderr

    def install_of(self, version):
        """An install of `version` as its archive left it, with its list and version.txt."""
        install = os.path.join(self.work, "install-%s-%d" % (version, len(os.listdir(self.work))))
        with zipfile.ZipFile(os.path.join(self.root, "downloads", "vanterholme-%s.zip" % version)) as z:
            z.extractall(install)
        release.write_folder(install, {"version.txt": version.encode() + b"\n"})
        return install

    def launch(self, install, *options):
        return wine.run([os.path.join(install, "VANTERHOLME_Launcher.exe"), "-check-only", "-manifest",
                         self.manifest_url] + list(options))

    def log_mark(self):
        release.settle_nginx_logs()
        return len(release.nginx_log("VH_TEST_NGINX_RANGE_LOG"))

    def requests_since(self, mark):
        """(path below the site, status, Range sent, body bytes) of this site's requests."""
        release.settle_nginx_logs()
        found = []
        for line in release.nginx_log("VH_TEST_NGINX_RANGE_LOG")[mark:].splitlines():
            m = re.match(r'(\S+) (\d+) "([^"]*)" "[^"]*" (\d+)$', line)
            if m and m.group(1).startswith("/%s/" % self.site):
                found.append((m.group(1)[len(self.site) + 2:], int(m.group(2)), m.group(3), int(m.group(4))))
        return found

    def test_an_update_fetches_only_the_chunks_that_changed(self):
        self.publish("1.0.0", self.v1)
        said = self.publish("1.0.1", self.v2)
        self.assertRegex(said, r"a player on the previous release fetches .* in 1 ranges")
        install = self.install_of("1.0.0")
        mark = self.log_mark()
        run = self.launch(install)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"successfully updated to v1.0.1!", run.stderr)
        with zipfile.ZipFile(os.path.join(self.root, "downloads", "vanterholme-1.0.1.zip")) as z:
            new_list = z.read(LIST)
        self.assertEqual(tree(install), dict(self.v2, **{LIST: new_list}))
        with open(os.path.join(install, "version.txt"), "rb") as f:
            self.assertEqual(f.read(), b"1.0.1\n")
        self.assertFalse(os.path.exists(os.path.join(install, ".update_stage")))

        requests = self.requests_since(mark)
        paths = [r[0] for r in requests]
        self.assertFalse([p for p in paths if p.endswith(".zip")], requests)
        packs = [r for r in requests if r[0].startswith("transfer/packs/")]
        self.assertTrue(packs, requests)
        for path, status, sent_range, _ in packs:
            self.assertEqual(status, 206, path)
            self.assertRegex(sent_range, r"^bytes=\d+-\d+$")  # a single range, never multipart
        wire = sum(r[3] for r in requests)
        # An 8-byte edit and a 20,000-byte insertion: a few chunks of at most 64 KiB each, the
        # changes description, the indexes of the three changed files and of the list.
        self.assertLess(wire, 400_000, requests)
        self.assertLess(len(requests), 12, requests)
        print("\nbytes on the wire for the update: %d in %d requests (the archive: %d)"
              % (wire, len(requests), os.path.getsize(os.path.join(self.root, "downloads",
                                                                    "vanterholme-1.0.1.zip"))))

    def test_a_missing_and_a_damaged_file_are_rebuilt_not_refused(self):
        self.publish("1.0.0", self.v1)
        self.publish("1.0.1", self.v2)
        install = self.install_of("1.0.0")
        os.remove(os.path.join(install, "texts", "a.txt"))
        with open(os.path.join(install, "data", "keep.pak"), "r+b") as f:
            f.truncate(1000)
        mark = self.log_mark()
        run = self.launch(install)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"successfully updated to v1.0.1!", run.stderr)
        self.assertEqual({k: v for k, v in tree(install).items() if k != LIST}, self.v2)
        # Rebuilt from chunks (the first 1000 bytes of keep.pak taken from what is left of it),
        # never through the archive.
        paths = [r[0] for r in self.requests_since(mark)]
        self.assertFalse([p for p in paths if p.endswith(".zip")], paths)

    def test_two_releases_behind_takes_the_full_description(self):
        self.publish("1.0.0", self.v1)
        self.publish("1.0.1", self.v2)
        v3 = dict(self.v2, **{"texts/a.txt": b"alpha 1.0.2\n" * 400})
        self.publish("1.0.2", v3)
        install = self.install_of("1.0.0")
        mark = self.log_mark()
        run = self.launch(install)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"successfully updated to v1.0.2!", run.stderr)
        self.assertEqual({k: v for k, v in tree(install).items() if k != LIST}, v3)
        requests = self.requests_since(mark)
        self.assertFalse([r for r in requests if r[0].endswith(".zip")], requests)
        # The changes start from 1.0.1: fetched, found not to fit, and the full description taken.
        self.assertEqual(len([r for r in requests if re.match(r"transfer/[0-9a-f]{64}\.txt$", r[0])]), 2, requests)
        self.assertLess(sum(r[3] for r in requests), 400_000, requests)

    def test_repair_finds_and_rebuilds_what_is_wrong(self):
        self.publish("1.0.0", self.v1)
        install = self.install_of("1.0.0")
        os.remove(os.path.join(install, "texts", "b.txt"))
        with open(os.path.join(install, "data", "keep.pak"), "r+b") as f:  # same size, other bytes
            f.seek(5000)
            f.write(b"\0\0\0\0")
        run = self.launch(install, "-repair")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"[launcher] repair: data/keep.pak: other content", run.stderr)
        self.assertIn(b"[launcher] repair: texts/b.txt: missing", run.stderr)
        self.assertIn(b"[launcher] repair: 2 file(s) rebuilt; the install is whole v1.0.0.", run.stderr)
        self.assertEqual({k: v for k, v in tree(install).items() if k != LIST}, self.v1)
        again = self.launch(install, "-repair")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(b"every file of v1.0.0 is whole; nothing was changed", again.stderr)

    def test_a_wrong_or_short_pack_costs_the_archive_never_a_wrong_file(self):
        self.publish("1.0.0", self.v1)
        packs = os.path.join(self.root, "transfer", "packs")
        before = set(os.listdir(packs))
        self.publish("1.0.1", self.v2)
        (new_pack,) = set(os.listdir(packs)) - before  # the chunks 1.0.1 brought
        path = os.path.join(packs, new_pack)
        with open(path, "rb") as f:
            whole = f.read()

        # Every chunk wrong (a byte in each seven: the smallest frame too), or every chunk but the
        # first gone.
        wrong = bytes(b ^ 0xFF if i % 7 == 0 else b for i, b in enumerate(whole))
        for name, damaged in (("every chunk of the pack wrong", wrong), ("the pack cut short", whole[:10])):
            with self.subTest(name):
                with open(path, "wb") as f:
                    f.write(damaged)
                install = self.install_of("1.0.0")
                run = self.launch(install)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(b"successfully updated to v1.0.1!", run.stderr)
                self.assertEqual({k: v for k, v in tree(install).items() if k != LIST}, self.v2)
                with open(os.path.join(install, "launcher.log"), "rb") as f:
                    self.assertIn(b"the update from chunks failed, so the archive is downloaded", f.read())
                # -repair has no archive to fall back to: it says so and changes nothing.
                os.remove(os.path.join(install, "texts", "new.txt"))
                kept = tree(install)
                repair = self.launch(install, "-repair")
                self.assertEqual(repair.returncode, 1, repair.stderr)
                self.assertIn(b"[launcher] repair failed: ", repair.stderr)
                self.assertEqual(tree(install), kept)
        with open(path, "wb") as f:
            f.write(whole)

    def test_a_manifest_without_the_new_keys_updates_through_the_archive(self):
        self.publish("1.0.0", self.v1)
        self.publish("1.0.1", self.v2)
        # What a launcher in the field reads: the same manifest without the new keys.
        manifest_path = os.path.join(self.root, "api", "v1", "updates", "manifest.json")
        with open(manifest_path) as f:
            manifest = json.load(f)
        manifest.pop("windows_transfer")
        manifest.pop("windows_changes")
        release.write_manifest(manifest_path, manifest)
        install = self.install_of("1.0.0")
        mark = self.log_mark()
        run = self.launch(install)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"successfully updated to v1.0.1!", run.stderr)
        self.assertEqual({k: v for k, v in tree(install).items() if k != LIST}, self.v2)
        paths = [r[0] for r in self.requests_since(mark)]
        self.assertIn("downloads/vanterholme-1.0.1.zip", paths)
        self.assertFalse([p for p in paths if p.startswith("transfer/")])


if __name__ == "__main__":
    import unittest
    unittest.main()
