"""verify's verdict against the real launcher's, release by release. Each release is made by
`publish` or by hand and served by nginx; the real launcher under Wine runs it over an install of
each base (or an empty install), and for every one `vanterholme-release verify` (as served, and
from the web root before upload) must exit 0 exactly when that launcher applied the release and
left exactly the release's folder.

The releases cover what verify once passed and the launcher refused (a file that becomes a
folder, releases below a prefix, a version with a non-numeric part, the launcher's own names,
console device names, names equal but for letter case) and good ones (full, cumulative against
its base, the launcher replacing itself, one of about 50 MB). The releases are built once, and
every launcher runs in one Wine start."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import zipfile

from tests.e2e import release, wine

# What the launcher keeps of its own beside the game; the comparison with the release's folder
# leaves them out.
LAUNCHERS_OWN = {"version.txt", "launcher.log", "VANTERHOLME_Launcher.exe.old", ".vanterholme"}
EMPTY = None  # the base of an empty install at 0.0.0


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


class Row:
    """One release: how it is served, the folder it must leave, the installs it runs over, and
    the outcome expected on each (None where only the agreement of verify and the launcher is
    asserted)."""

    def __init__(self, name, src, bases, expected, manifest_path="api/v1/updates/manifest.json"):
        self.name, self.src, self.bases, self.expected = name, src, bases, expected
        self.manifest_path = manifest_path
        self.root = self.url = None
        self.launcher = {}  # base -> (applied, why)


class VerifyAgreesWithTheLauncher(release.ServedTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        host, port, _, www = cls.servers
        cls.work = tempfile.mkdtemp(prefix="vh-e2e-verify-table-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.site = "verify-table-%d" % os.getpid()
        cls.www = os.path.join(www, cls.site)
        cls.addClassCleanup(shutil.rmtree, cls.www, ignore_errors=True)
        cls.site_url = "https://%s:%s/%s" % (host, port, cls.site)
        cls.rows = cls.make_rows()
        cls.run_launchers()

    # --- the releases ------------------------------------------------------------------------

    @classmethod
    def folder(cls, name, files):
        path = os.path.join(cls.work, name)
        release.write_folder(path, files)
        return path

    @classmethod
    def make_rows(cls):
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            shipped = {n: payload.read(n) for n in payload.namelist()
                       if n != "version.txt" and not n.startswith(".vanterholme/")}
        cls.launcher_bytes = shipped["VANTERHOLME_Launcher.exe"]
        v100 = dict(shipped, **{"data/config.ini": b"a=1\n", "maps": b"every map\n", "readme.txt": b"1.0.0\n"})
        v110 = dict(v100, **{"data/config.ini": b"a=2\n", "readme.txt": b"1.1.0\n", "data/new.dat": b"new"})
        # Installs as the installer or a launcher leaves them: with their version.txt.
        base100 = cls.folder("base-1.0.0", dict(v100, **{"version.txt": b"1.0.0\n"}))
        base099 = cls.folder("base-0.9.9", dict(v100, **{"VANTERHOLME.exe": b"MZ an older game",
                                                         "version.txt": b"0.9.9\n"}))
        base102 = cls.folder("base-1.0.2", dict(v100, **{"readme.txt": b"1.0.2\n", "version.txt": b"1.0.2\n"}))
        src110 = cls.folder("src-1.1.0", v110)
        src_self = cls.folder("src-1.1.1", dict(v110, **{"VANTERHOLME_Launcher.exe": cls.launcher_bytes + b"\0" * 64}))
        src_big = cls.folder("src-1.2.0", dict(v110, **{"data/big.pak": os.urandom(50 << 20)}))
        folder_files = {n: d for n, d in v110.items() if n != "maps"}
        src_maps = cls.folder("src-1.1.2", dict(folder_files, **{"maps/m1.map": b"map one", "maps/m2.map": b"map 2"}))
        src_beta = cls.folder("src-1.0.3-beta", v110)
        # Folders holding a name no publisher's tool lets through, for archives made by hand.
        cls.hand_files = {
            "staging": dict(v110, **{".update_stage/update.zip": b"PK not ours"}),
            "console": dict(v110, **{"CONIN$": b"console"}),
            "twins": dict(v110, **{"README.TXT": b"twin"}),
        }
        src_hand = {key: cls.folder("src-hand-" + key, files) for key, files in cls.hand_files.items()}

        rows = [
            Row("full", src110, [EMPTY, base100], True),
            Row("cumulative against its base", src110, [base100], True),
            Row("cumulative over an empty install and a base it was not made against", src110, [EMPTY, base099],
                False),
            Row("the launcher replacing itself", src_self, [base100], True),
            Row("about 50 MB", src_big, [EMPTY], True),
            Row("a file that becomes a folder", src_maps, [base100], None),
            Row("below a prefix: -manifest-path beta/manifest.json", src110, [base100], None,
                manifest_path="beta/manifest.json"),
            Row("below a prefix: game/api/v1/updates/manifest.json and game/downloads", src110, [base100], None,
                manifest_path="game/api/v1/updates/manifest.json"),
            Row("version 1.0.3-beta over 1.0.2", src_beta, [base102], False),
            Row("the launcher's own staging archive as an entry", src_hand["staging"], [base100], False),
            # Wine opens CONIN$ as the console even with an extension, so the launcher fails on
            # the entry's temporary file; verify must refuse it too.
            Row("a console device name, CONIN$", src_hand["console"], [base100], None),
            Row("names equal but for letter case", src_hand["twins"], [base100], False),
            Row("a digest that is not the archive's", src110, [base100], False),
        ]
        publishes = {
            "full": ("1.1.0", []),
            "cumulative against its base": ("1.1.0", [base100]),
            "cumulative over an empty install and a base it was not made against": ("1.1.0", [base100]),
            "the launcher replacing itself": ("1.1.1", [base100]),
            "about 50 MB": ("1.2.0", []),
            "a file that becomes a folder": ("1.1.2", [base100]),
        }
        for i, row in enumerate(rows):
            row.root = os.path.join(cls.www, "r%d" % i)
            row.url = "%s/r%d/%s" % (cls.site_url, i, row.manifest_path)
            if row.name in publishes:
                version, bases = publishes[row.name]
                cls.publish(row, version, bases)
            elif row.manifest_path.startswith("beta/"):
                cls.publish(row, "1.1.0", [], "-manifest-path", row.manifest_path)
            elif row.manifest_path.startswith("game/"):
                cls.publish(row, "1.1.0", [], "-manifest-path", row.manifest_path,
                            "-archive-path", "game/downloads/v110.zip")
            elif row.name.startswith("version"):
                cls.by_hand(row, "1.0.3-beta", cls.packed(row.src))
            elif row.name.startswith("the launcher's own"):
                cls.by_hand(row, "1.1.0", cls.listed_archive(cls.hand_files["staging"]))
            elif row.name.startswith("a console"):
                cls.by_hand(row, "1.1.0", cls.listed_archive(cls.hand_files["console"]))
            elif row.name.startswith("names equal"):
                cls.by_hand(row, "1.1.0", cls.listed_archive(cls.hand_files["twins"]))
            elif row.name.startswith("a digest"):
                cls.by_hand(row, "1.1.0", cls.packed(row.src), sha256="0" * 64)
        return rows

    @classmethod
    def publish(cls, row, version, bases, *extra):
        command = [release.RELEASE_TOOL, "publish", "-key", release.DEV_KEY, "-src", row.src, "-version", version,
                   "-root", row.root] + list(extra)
        for base in bases:
            command += ["-base", base]
        result = subprocess.run(command, capture_output=True)
        assert result.returncode == 0, result.stderr
        # verify judges the archive's path, the one launchers in the field take: the table
        # serves the manifest without the transfer keys (a launcher of this build would build
        # what a base lacks from chunks instead, where verify does not follow it yet).
        manifest_path = os.path.join(row.root, *row.manifest_path.split("/"))
        with open(manifest_path) as f:
            manifest = json.load(f)
        for key in ("windows_transfer", "windows_changes"):
            manifest.pop(key, None)
        release.write_manifest(manifest_path, manifest)

    @classmethod
    def packed(cls, src):
        """The bytes `pack` makes of a folder: a full archive with its file list."""
        out = os.path.join(cls.work, "packed-%s.zip" % os.path.basename(src))
        release.tool("pack", "-src", src, "-out", out)
        with open(out, "rb") as f:
            return f.read()

    @classmethod
    def listed_archive(cls, files):
        """An archive of every file, and last the file list naming them and their folders, made
        by hand as a faulty tool might."""
        folders = {"/".join(n.split("/")[:i]) for n in files for i in range(1, n.count("/") + 1)}
        records = [(f, "folder\t" + f) for f in folders]
        records += [(n, "file\t%s\t%d\t%s" % (hashlib.sha256(d).hexdigest(), len(d), n)) for n, d in files.items()]
        text = "vanterholme file list 1\n" + "".join(r + "\n" for _, r in sorted(records,
                                                                               key=lambda r: r[0].encode())) + "end\n"
        out = os.path.join(cls.work, "by-hand.zip")
        release.make_archive(out, sorted(files.items()) + [(".vanterholme/file-list.txt", text.encode())])
        with open(out, "rb") as f:
            return f.read()

    @classmethod
    def by_hand(cls, row, version, archive, sha256=None):
        path = os.path.join(row.root, "downloads", "hand.zip")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(archive)
        document = {"version": version, "release_date": "2027-01-02", "changelog": [],
                    "windows": {"status": "available", "url": "/downloads/hand.zip",
                                "sha256": sha256 or hashlib.sha256(archive).hexdigest(),
                                "size_bytes": len(archive)}}
        release.write_manifest(os.path.join(row.root, *row.manifest_path.split("/")), document)

    # --- the real launcher -------------------------------------------------------------------

    @classmethod
    def install_of(cls, base, where):
        """An install of a base as the installer or a launcher leaves it: the base's files with
        its version.txt, and the file list `pack` writes for them."""
        if base is EMPTY:
            os.makedirs(where)
            return
        shutil.copytree(base, where)
        out = os.path.join(cls.work, "list.zip")
        release.tool("pack", "-src", base, "-out", out)
        with zipfile.ZipFile(out) as z:
            release.write_folder(where, {".vanterholme/file-list.txt": z.read(".vanterholme/file-list.txt")})

    @classmethod
    def run_launchers(cls):
        """Every launcher of the table in one Wine start: a cmd script runs them one after the
        other, each with its log in a file of its own (no pipe for Wine's helpers to hold)."""
        lines, runs = ["@echo off"], []
        for i, row in enumerate(cls.rows):
            for j, base in enumerate(row.bases):
                install = os.path.join(cls.work, "install-%d-%d" % (i, j))
                cls.install_of(base, install)
                log = os.path.join(cls.work, "log-%d-%d.txt" % (i, j))
                if base is EMPTY:
                    # Nothing installed, so the launcher runs from the build and is pointed at it.
                    command = '"%s" -check-only -manifest "%s" -target-dir "%s"' % (
                        wine.win_path(wine.LAUNCHER), row.url, wine.win_path(install))
                else:
                    command = '"%s" -check-only -manifest "%s"' % (
                        wine.win_path(os.path.join(install, "VANTERHOLME_Launcher.exe")), row.url)
                lines.append('%s 2> "%s"' % (command, wine.win_path(log)))
                runs.append((row, base, install, log))
        script = os.path.join(cls.work, "launchers.cmd")
        with open(script, "w") as f:
            f.write("\r\n".join(lines + ["exit /b 0"]) + "\r\n")
        with open(os.path.join(cls.work, "cmd-output.txt"), "wb") as out:
            subprocess.run(["wine", "cmd", "/c", wine.win_path(script)], env=wine.wine_env(), stdout=out,
                           stderr=subprocess.STDOUT, timeout=900, check=False)
        wanted = {}
        for row, base, install, log in runs:
            with open(log, "rb") as f:
                text = f.read().decode(errors="replace")
            if row.src not in wanted:
                wanted[row.src] = release.folder_contents(row.src)
            got = release.folder_contents(install, leave_out=LAUNCHERS_OWN)
            if "successfully updated to v" not in text:
                row.launcher[base] = (False, text.strip())
            elif got != wanted[row.src]:
                differs = sorted(set(got.items()) ^ set(wanted[row.src].items()), key=lambda item: item[0])
                row.launcher[base] = (False, "left other than -src: %s" % [name for name, _ in differs][:5])
            else:
                row.launcher[base] = (True, text.strip())

    # --- verify ------------------------------------------------------------------------------

    def verify(self, row, bases, local):
        command = [release.RELEASE_TOOL, "verify"]
        if local:
            command += ["-root", row.root, "-manifest-path", row.manifest_path]
        for base in bases:
            if base is not EMPTY:
                command += ["-base", base]
        command += ["-src", row.src, row.url]
        return subprocess.run(command, capture_output=True, text=True)

    def test_verify_passes_exactly_what_the_launcher_applies(self):
        for row in self.rows:
            applied_everywhere = all(applied for applied, _ in row.launcher.values())
            with self.subTest(release=row.name):
                if row.expected is not None:
                    self.assertEqual(applied_everywhere, row.expected, row.launcher)
                # One base at a time, and all of them at once; served and before upload.
                cases = [[base] for base in row.bases]
                if len(row.bases) > 1 and EMPTY not in row.bases:
                    cases.append(row.bases)
                for bases in cases:
                    launcher = all(row.launcher[base][0] for base in bases)
                    for local in (False, True):
                        checked = self.verify(row, bases, local)
                        self.assertIn(checked.returncode, (0, 1), checked.stderr)
                        self.assertEqual(checked.returncode == 0, launcher,
                                         "%s over %s (%s):\nlauncher: %s\n%s%s" % (
                                             row.name, [b and os.path.basename(b) for b in bases],
                                             "-root" if local else "served",
                                             [row.launcher[b][1] for b in bases], checked.stdout, checked.stderr))


if __name__ == "__main__":
    import unittest
    unittest.main()
