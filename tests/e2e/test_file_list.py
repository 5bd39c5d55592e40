"""A release describes the whole install, end to end: releases made by the real publisher
carry their file list, and the real launcher under Wine brings a player's install of an
earlier version to exactly the new one (files deleted, a file turned into a folder, the
player's own files left alone), refuses an archive that cannot get there before it changes
anything, and undoes the deletions with the rest when a file refuses part-way.

The story: 1.0.0 is what a player has; 1.0.1 changes data/config.ini and deletes
data/old.dll; 1.0.2 adds a folder, turns the file `maps` into a folder and drops two folders,
one of which the player put a file of their own into."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import zipfile

from tests.e2e import release, wine
from tests.e2e.test_launcher import KEPT, LINE, LauncherCase

LIST = ".vanterholme/file-list.txt"
UPDATED = "[launcher] successfully updated to v1.0.2!"


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


def versions():
    """name -> bytes of each version's files (a name ending in "/" is an empty folder), as the
    publisher keeps its release folders (the launcher writes version.txt itself); the game and
    the launcher as the build made them."""
    with zipfile.ZipFile(wine.PAYLOAD) as payload:
        # The payload's list and version.txt are bookkeeping, no files of a release folder.
        shipped = {n: payload.read(n) for n in payload.namelist()
                   if n != "version.txt" and not n.startswith(".vanterholme/")}
    v100 = dict(shipped, **{
        "data/config.ini": b"[video]\nwidth=1280\n", "data/old.dll": b"MZ old helper",
        "data/big.pak": os.urandom(1 << 20), "maps": b"one file of every map\n", "readme.txt": b"VANTERHOLME 1.0\n",
        "levels/a.lvl": b"level a", "tools/editor.exe": b"MZ editor", "legacy/patch.bin": b"patched once"})
    v101 = {n: d for n, d in v100.items() if n != "data/old.dll"}
    v101["data/config.ini"] = b"[video]\nwidth=1920\n"
    v102 = {n: d for n, d in v101.items() if n != "maps" and not n.startswith(("tools/", "legacy/"))}
    v102.update({"maps/m1.map": b"map one", "maps/m2.map": b"map two", "addons/music/theme.ogg": b"OggS theme",
                 "addons/readme.txt": b"addons\n", "addons/mods/": b""})
    return {"1.0.0": v100, "1.0.1": v101, "1.0.2": v102}


# What the player made: beside the game, in a folder every version has, in one that 1.0.2 drops.
PLAYER = {"saves/slot1.sav": b"slot one", "screenshots/x.png": b"\x89PNG shot", "data/mine.cfg": b"mine=1\n",
          "tools/my-macros.ini": b"macro=1\n"}


def with_folders(files):
    """The tree LauncherCase.tree() reads for these files: every folder above one, too."""
    found = dict(files)
    for name in files:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            found["/".join(parts[:depth]) + "/"] = b""
    return found


def listed(list_text):
    """The files and folders a list names: path -> (sha256, size), folder + "/" -> None."""
    lines = list_text.decode().split("\n")
    assert lines[0] == "vanterholme file list 1" and lines[-2:] == ["end", ""], list_text
    found = {}
    for record in lines[1:-2]:
        fields = record.split("\t")
        found.update({fields[1] + "/": None} if fields[0] == "folder" else {fields[3]: (fields[1], int(fields[2]))})
    return found


class FileListUpdate(LauncherCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.work = tempfile.mkdtemp(prefix="vh-e2e-releases-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.files = versions()
        cls.folders, cls.lists = {}, {}
        for version, files in cls.files.items():
            cls.folders[version] = os.path.join(cls.work, "release-" + version)
            release.write_folder(cls.folders[version], files)
            packed = os.path.join(cls.work, "pack-%s.zip" % version)
            release.tool("pack", "-src", cls.folders[version], "-out", packed)
            with zipfile.ZipFile(packed) as z:
                cls.lists[version] = z.read(LIST)

    def publish_release(self, site, version, *bases):
        """`publish` of a version into a site of its own; the manifest URL and the archive."""
        root = os.path.join(self.servers[3], "%s-%s" % (self.site, site))
        self.addCleanup(lambda: shutil.rmtree(root, ignore_errors=True))
        command = [release.RELEASE_TOOL, "publish", "-key", release.DEV_KEY, "-src", self.folders[version],
                   "-version", version, "-root", root]
        for base in bases:
            command += ["-base", self.folders[base]]
        result = subprocess.run(command, capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        # These cases pin the archive's path, the one launchers in the field take for every
        # release: the manifest without the keys of the release described for transfer
        # (test_chunk_update covers that path), signed again.
        manifest_path = os.path.join(root, "api", "v1", "updates", "manifest.json")
        with open(manifest_path) as f:
            manifest = json.load(f)
        for key in ("windows_transfer", "windows_changes"):
            manifest.pop(key, None)
        release.write_manifest(manifest_path, manifest)
        host, port = self.servers[:2]
        url = "https://%s:%s/%s/api/v1/updates/manifest.json" % (host, port, os.path.basename(root))
        return url, os.path.join(root, "downloads", "vanterholme-%s.zip" % version)

    def installed(self, version):
        """The files of an install of `version` as a player has it: the version's, the list its
        installer or last update left, its version.txt, and the player's own."""
        bookkeeping = {LIST: self.lists[version], "version.txt": version.encode() + b"\n"}
        return dict(self.files[version], **PLAYER, **bookkeeping)

    def lay_out(self, version):
        shutil.rmtree(self.install, ignore_errors=True)
        release.write_folder(self.install, self.installed(version))

    def assert_install_is(self, version, archive):
        """The install holds exactly `version`'s files and the player's, and of the launcher's
        own state only its log and, when the archive replaced it, its old copy beside it."""
        now = self.tree()
        with zipfile.ZipFile(archive) as z:
            replaced = "VANTERHOLME_Launcher.exe" in z.namelist()
        old_launcher = now.pop("VANTERHOLME_Launcher.exe.old", None)
        self.assertEqual(old_launcher, self.original_launcher if replaced else None)
        self.assertEqual(now, with_folders(self.installed(version)))
        self.assertIsNone(self.stage())

    def test_every_release_of_1_0_2_brings_1_0_0_and_1_0_1_to_exactly_1_0_2(self):
        # The list pack writes names exactly the release folder's files.
        for version, files in self.files.items():
            self.assertEqual(
                {n: s for n, s in listed(self.lists[version]).items() if s is not None},
                {n: (hashlib.sha256(d).hexdigest(), len(d)) for n, d in files.items() if not n.endswith("/")}, version)

        # A 1.0.1 install made the way players get one: a 1.0.0 install updated by its launcher.
        url, archive = self.publish_release("101", "1.0.1", "1.0.0")
        self.lay_out("1.0.0")
        self.assertEqual(self.launch("-manifest", url, "-game-exe", ""), ["[launcher] successfully updated to v1.0.1!"])
        self.assert_install_is("1.0.1", archive)
        updated_to_101 = os.path.join(self.make_dir(), "1.0.1")
        shutil.copytree(self.install, updated_to_101)

        releases = {"full": self.publish_release("full", "1.0.2"),
                    "cumulative": self.publish_release("cumulative", "1.0.2", "1.0.0", "1.0.1")}
        with zipfile.ZipFile(releases["cumulative"][1]) as z:
            # What differs from either base, and the list; the launcher, the game and the bulk
            # are kept from the install.
            self.assertEqual(sorted(n for n in z.namelist() if not n.endswith("/")),
                             [LIST, "addons/music/theme.ogg", "addons/readme.txt", "data/config.ini", "maps/m1.map",
                              "maps/m2.map"])
        for kind, (url, archive) in releases.items():
            for start in ("1.0.0", "1.0.1"):
                with self.subTest(release=kind, start=start):
                    if start == "1.0.0":
                        self.lay_out(start)
                    else:
                        shutil.rmtree(self.install)
                        shutil.copytree(updated_to_101, self.install)
                    self.assertEqual(self.launch("-manifest", url, "-game-exe", ""), [UPDATED])
                    self.assert_install_is("1.0.2", archive)
                    self.assertTrue(os.path.isdir(os.path.join(self.install, "maps")))
                    with open(os.path.join(self.install, "launcher.log"), "rb") as f:
                        last = f.read().splitlines(keepends=True)[-1]
                    self.assertEqual(LINE.match(last).group(1).decode(), UPDATED)

    def test_an_archive_that_forgot_a_base_fails_verify_and_is_refused_by_that_base_s_launcher(self):
        # publish can only plan over the bases it is given: the archive is complete for 1.0.1
        # and lacks data/config.ini of 1.0.0. verify over every base in players' hands says so.
        url, archive = self.publish_release("forgot", "1.0.2", "1.0.1")
        root = os.path.dirname(os.path.dirname(archive))
        checked = subprocess.run([release.RELEASE_TOOL, "verify", "-root", root, "-base", self.folders["1.0.0"],
                                  "-base", self.folders["1.0.1"], "-src", self.folders["1.0.2"], url],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 1, checked.stdout + checked.stderr)
        failing = [row for row in checked.stdout.splitlines() if row.startswith("FAIL")]
        self.assertEqual(len(failing), 1, checked.stdout)
        self.assertIn("base " + self.folders["1.0.0"], failing[0])
        self.assertIn("data/config.ini", failing[0])

        # Served anyway: a 1.0.0 player's launcher refuses it before it changes anything, and
        # a 1.0.1 player's applies it.
        self.lay_out("1.0.0")
        before = self.tree()
        messages = self.launch("-manifest", url, "-game-exe", "")
        self.assertEqual(len(messages), 1, messages)
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: "), messages)
        self.assertIn("data/config.ini", messages[0])
        self.assertIn("a full archive is needed", messages[0])
        self.assertEqual(self.tree(), before)
        self.assertEqual(self.read("version.txt"), b"1.0.0\n")
        self.assertIsNone(self.stage())  # refused for what it holds: it would only be refused again

        self.lay_out("1.0.1")
        self.assertEqual(self.launch("-manifest", url, "-game-exe", ""), [UPDATED])
        self.assert_install_is("1.0.2", archive)

    def test_a_file_held_part_way_undoes_the_deletions_then_a_later_start_applies_the_update(self):
        url, archive = self.publish_release("cumulative", "1.0.2", "1.0.0", "1.0.1")
        self.lay_out("1.0.0")
        before = self.tree()
        # version.txt is the last file put in place: the deletions, the file that became a
        # folder and the new list are all done when its hold outlasts the launcher's wait.
        holder = self.hold("version.txt", 10, os.path.join(self.install, "version.txt.vh-update-part"))
        messages = self.launch("-manifest", url, "-game-exe", "")
        self.assertEqual(len(messages), 1, messages)
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: rename "), messages)
        self.assertEqual(self.tree(), before)
        self.assertEqual(self.stage(), KEPT)
        self.assertEqual(wine.read_line(holder.stdout, "the file holder's line").strip(), b"released, start gone")
        holder.wait()

        self.assertEqual(self.launch("-manifest", url, "-game-exe", ""), [UPDATED])
        self.assert_install_is("1.0.2", archive)
