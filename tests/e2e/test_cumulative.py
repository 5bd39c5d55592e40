"""A cumulative update archive, made by the real publisher tool against the earlier releases
players still have, applied by the real launcher under Wine over an install of each of them:
every install ends up holding the new version byte for byte."""

import os
import shutil
import subprocess
import unittest
import zipfile

from tests.e2e import release, wine


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


def tree(folder, leave_out=()):
    """name -> bytes for files, name + "/" -> None for empty folders."""
    found = {}
    for current, dirs, names in os.walk(folder):
        rel = os.path.relpath(current, folder).replace(os.sep, "/")
        prefix = "" if rel == "." else rel + "/"
        if not dirs and not names and prefix:
            found[prefix] = None
        for name in names:
            if prefix + name in leave_out:
                continue
            with open(os.path.join(current, name), "rb") as f:
                found[prefix + name] = f.read()
    return found


class CumulativeUpdate(release.ServedTestCase):
    def test_one_archive_brings_every_listed_base_to_the_new_version(self):
        host, port, _, www = self.servers
        work = self.make_dir()
        site = "cumulative-%d" % os.getpid()
        root = os.path.join(www, site)
        self.addCleanup(lambda: shutil.rmtree(root, ignore_errors=True))

        # The releases as the publisher keeps them, laid out as the install folder (the
        # launcher writes version.txt itself).
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            # version.txt and the list are bookkeeping: publish writes the list, the launcher
            # version.txt.
            shipped = {n: payload.read(n) for n in payload.namelist()
                       if n != "version.txt" and not n.startswith(".vanterholme/")}
        big = os.urandom(1 << 20)  # the bulk of the game, unchanged throughout
        v090 = dict(shipped, **{"data/big.pak": big, "config.ini": b"a=1\n"})
        v091 = dict(v090, **{"config.ini": b"a=2\n", "notes.txt": b"0.9.1 notes\n",
                             "data/levels/1.dat": b"level one", "old/removed.dat": b"dropped in 0.9.2"})
        v092 = {k: v for k, v in v091.items() if k != "old/removed.dat"}
        v092.update({"notes.txt": b"0.9.2\n", "data/levels/2.dat": b"level two", "saves/": b""})
        folders = {}
        for version, files in (("0.9.0", v090), ("0.9.1", v091), ("0.9.2", v092)):
            folders[version] = os.path.join(work, "release-" + version)
            release.write_folder(folders[version], files)

        result = subprocess.run([release.RELEASE_TOOL, "publish", "-key", release.DEV_KEY, "-src", folders["0.9.2"],
                                 "-version", "0.9.2", "-root", root, "-base", folders["0.9.0"],
                                 "-base", folders["0.9.1"]], capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"1 file(s) of base %s are not in the new version; they are deleted on players' machines:\n"
                      b"  old/removed.dat\n" % folders["0.9.1"].encode(), result.stderr)

        archive = os.path.join(root, "downloads", "vanterholme-0.9.2.zip")
        with zipfile.ZipFile(archive) as z:
            # config.ini differs from 0.9.0 only, the level and the folder are new to 0.9.0 or
            # to both; the game, the launcher and the big file are the same everywhere.
            # The file list names all of 0.9.2, and comes last.
            self.assertEqual(sorted(z.namelist()),
                             [".vanterholme/file-list.txt", "config.ini", "data/levels/", "data/levels/1.dat",
                              "data/levels/2.dat", "notes.txt", "saves/"])
            self.assertEqual(z.namelist()[-1], ".vanterholme/file-list.txt")
            file_list = z.read(".vanterholme/file-list.txt")
            listed = [line.split(b"\t")[-1].decode() for line in file_list.splitlines()[1:-1]]
            self.assertEqual(listed, sorted((set(v092) - {"saves/"}) | {"data", "data/levels", "saves"}))

        manifest_url = "https://%s:%s/%s/api/v1/updates/manifest.json" % (host, port, site)
        for version, files in (("0.9.0", v090), ("0.9.1", v091)):
            with self.subTest(base=version):
                install = os.path.join(work, "install-" + version)
                release.write_folder(install, files)
                release.write_folder(install, {"version.txt": version.encode() + b"\n"})
                run = wine.run([os.path.join(install, "VANTERHOLME_Launcher.exe"), "-check-only",
                                "-manifest", manifest_url])
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(b"successfully updated to v0.9.2!", run.stderr)
                with open(os.path.join(install, "version.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"0.9.2\n")
                # These installs carry no list of their own, so nothing proves the launcher put
                # their files there: what 0.9.2 dropped stays.
                stays = {n: d for n, d in files.items() if n not in v092}
                # version.txt and launcher.log are the launcher's own; the list comes with 0.9.2.
                self.assertEqual(tree(install, leave_out={"version.txt", "launcher.log"}),
                                 dict(v092, **stays, **{"saves/": None, ".vanterholme/file-list.txt": file_list}))

        # The same version again is refused by the real tool, and nothing changes.
        before = tree(root)
        again = subprocess.run([release.RELEASE_TOOL, "publish", "-key", release.DEV_KEY, "-src", folders["0.9.2"],
                                "-version", "0.9.2", "-root", root], capture_output=True)
        self.assertEqual(again.returncode, 1)
        self.assertIn(b"version 0.9.2 is not newer than 0.9.2", again.stderr)
        self.assertEqual(tree(root), before)


if __name__ == "__main__":
    unittest.main()
