"""A release steered by its publisher, with the real publisher tool and the real launcher under
Wine against nginx: given to a share of installs first, withdrawn back to an older version, on
a channel a player joins and leaves, and served from more than one place."""

import hashlib
import json
import os
import shutil
import zipfile

from tests.e2e import release, wine
from tests.e2e.test_launcher import LINE, LauncherCase


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


def bucket(install_id, version):
    """The launcher's rollout bucket, computed here on its own."""
    digest = hashlib.sha256(("vanterholme rollout 1\n%s\n%s" % (version, install_id)).encode()).digest()
    return int.from_bytes(digest[:8], "big") % 10000


def field_view(document):
    """The manifest as a launcher built before these keys reads it: every key it does not know
    ignored, as if absent."""
    seen = {k: v for k, v in document.items() if k not in ("rollout_percent", "withdrawn")}
    seen["windows"] = {k: v for k, v in document["windows"].items() if k != "mirrors"}
    return seen


# What the launcher keeps of its own beside the game's files.
OWN = ("version.txt", "launcher.log", ".vanterholme", "VANTERHOLME_Launcher.exe.old")


class SteeringCase(LauncherCase):
    def setUp(self):
        super().setUp()
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            # The payload's game files as the publisher keeps them: the launcher writes
            # version.txt, publish the list.
            self.shipped = {n: payload.read(n) for n in payload.namelist()
                            if n != "version.txt" and not n.startswith(".vanterholme/")}
        self.work = self.make_dir()
        self.copies = 0

    def release_folder(self, version, extra):
        folder = os.path.join(self.work, "release-%s-%d" % (version, len(os.listdir(self.work))))
        release.write_folder(folder, dict(self.shipped, **extra))
        release.write_folder(folder, {"version.txt": version.encode() + b"\n"})
        return folder

    def publish_tool(self, version, extra, *args):
        folder = self.release_folder(version, extra)
        release.tool("publish", "-key", release.DEV_KEY, "-src", folder, "-version", version, "-root", self.root,
                     *args)
        return folder

    def copy_install(self, of=None):
        self.copies += 1
        path = os.path.join(self.work, "install-%d" % self.copies)
        shutil.copytree(of or self.install, path, symlinks=True)
        return path

    def run_in(self, install, *args):
        """The launcher of `install`, its log lines."""
        result = wine.run([os.path.join(install, "VANTERHOLME_Launcher.exe"), "-manifest", self.manifest_url,
                           "-game-exe", ""] + list(args))
        self.assertEqual(result.returncode, 0, result.stderr)
        return [LINE.match(line).group(1).decode() for line in result.stderr.splitlines(keepends=True)]

    def read_in(self, install, *parts):
        with open(os.path.join(install, *parts), "rb") as f:
            return f.read()

    def game_files(self, install):
        return release.folder_contents(install, leave_out=OWN)

    def manifest(self, path=None):
        with open(path or self.manifest_path, "rb") as f:
            return json.loads(f.read())


class StagedRollout(SteeringCase):
    def test_a_share_takes_exactly_the_installs_its_function_picks_and_a_raised_one_adds_more(self):
        self.publish_tool("0.9.1", {"notes.txt": b"0.9.1\n"}, "-rollout", "25")
        self.assertEqual(self.manifest()["rollout_percent"], 25)
        # Twenty installs alike but for their identifier, fixed here so that the test decides
        # the same way every time; between them they hold installs on both sides of the share.
        ids = [hashlib.sha256(b"e2e install %d" % i).hexdigest()[:32] for i in range(20)]
        taken = [bucket(i, "0.9.1") < 2500 for i in ids]
        self.assertTrue(any(taken) and not all(taken), taken)
        installs = []
        for install_id, want in zip(ids, taken):
            install = self.copy_install()
            release.write_folder(install, {".vanterholme/install-id": install_id.encode() + b"\n"})
            lines = self.run_in(install)
            self.assertEqual(lines, ["[launcher] successfully updated to v0.9.1!"] if want else
                             ["[launcher] v0.9.1 is offered to 25% of installs first; this one is not among them "
                              "yet."], install_id)
            self.assertEqual(self.read_in(install, "version.txt"), b"0.9.1\n" if want else b"0.9.0\n")
            self.assertEqual(self.read_in(install, ".vanterholme", "install-id"), install_id.encode() + b"\n")
            installs.append(install)

        # An install without one makes its own once and keeps it; it decides alike every start.
        first = self.run_in(self.install)
        made = self.read_in(self.install, ".vanterholme", "install-id").decode().strip()
        self.assertRegex(made, "^[0-9a-f]{32}$")
        again = self.run_in(self.install)
        self.assertEqual(self.read_in(self.install, ".vanterholme", "install-id").decode().strip(), made)
        if bucket(made, "0.9.1") < 2500:
            self.assertEqual((first, again), (["[launcher] successfully updated to v0.9.1!"],
                                               ["[launcher] already up to date (v0.9.1)."]))
        else:
            self.assertEqual(first, again)

        # Never sent: no request carries an identifier.
        release.settle_nginx_logs()
        log = release.nginx_log("VH_TEST_NGINX_LOG")
        for install_id in ids + [made]:
            self.assertNotIn(install_id, log)

        # Raised to everyone, those held back take it too; those that took it change nothing.
        release.tool("resign", "-key", release.DEV_KEY, "-root", self.root, "-rollout", "100")
        for install, want in zip(installs, taken):
            self.assertEqual(self.run_in(install), ["[launcher] already up to date (v0.9.1)."] if want else
                             ["[launcher] successfully updated to v0.9.1!"])


class Withdrawal(SteeringCase):
    def test_an_install_on_the_withdrawn_version_goes_back_and_no_other_moves(self):
        v091 = {"notes.txt": b"0.9.1\n"}
        v092 = {"notes.txt": b"0.9.2, the bad one\n", "data/bad.dat": b"bad"}
        below = self.copy_install()  # stays at 0.9.0 until the withdrawal
        self.publish_tool("0.9.1", v091)
        self.assertEqual(self.run_in(self.install), ["[launcher] successfully updated to v0.9.1!"])
        bad_folder = self.publish_tool("0.9.2", v092)
        self.assertEqual(self.run_in(self.install), ["[launcher] successfully updated to v0.9.2!"])
        self.assertEqual(self.read_in(self.install, "data", "bad.dat"), b"bad")
        on_bad_in_field = self.copy_install()
        ahead = self.copy_install()
        release.write_folder(ahead, {"version.txt": b"0.9.3\n"})

        # The way back: 0.9.1 again, made against the withdrawn release and the payload's.
        payload_folder = self.release_folder("0.9.0", {})
        self.publish_tool("0.9.1", v091, "-withdraw", "0.9.2", "-base", bad_folder, "-base", payload_folder)
        document = self.manifest()
        self.assertEqual((document["version"], document["withdrawn"]), ("0.9.1", ["0.9.2"]))
        self.assertTrue(document["windows"]["url"].endswith("/vanterholme-0.9.1-back.zip"), document)

        # A launcher in the field reads the same manifest without the new key: its players on
        # the withdrawn version keep what they have, the others get the good version.
        with open(self.manifest_path, "rb") as f:
            published = f.read()
        with open(self.manifest_path + ".sig", "rb") as f:
            published_sig = f.read()
        release.write_manifest(self.manifest_path, field_view(document))
        self.assertEqual(self.run_in(on_bad_in_field), ["[launcher] already up to date (v0.9.1)."])
        self.assertEqual(self.read_in(on_bad_in_field, "version.txt"), b"0.9.2\n")
        self.assertEqual(self.game_files(on_bad_in_field), self.game_files(self.install))
        release.write_folder(os.path.dirname(self.manifest_path),
                             {"manifest.json": published, "manifest.json.sig": published_sig})

        self.assertEqual(self.run_in(self.install),
                         ["[launcher] v0.9.2 was withdrawn by its publisher; moved back to v0.9.1."])
        self.assertEqual(self.read_in(self.install, "version.txt"), b"0.9.1\n")
        self.assertEqual(self.game_files(self.install), dict(self.shipped, **v091))
        self.assertEqual(self.run_in(self.install), ["[launcher] already up to date (v0.9.1)."])

        self.assertEqual(self.run_in(below), ["[launcher] successfully updated to v0.9.1!"])
        self.assertEqual(self.game_files(below), dict(self.shipped, **v091))
        self.assertEqual(self.run_in(ahead), ["[launcher] already up to date (v0.9.1)."])
        self.assertEqual(self.read_in(ahead, "version.txt"), b"0.9.3\n")


class Channels(SteeringCase):
    def test_a_channel_joined_kept_and_left(self):
        self.publish_tool("0.9.1", {"notes.txt": b"stable 0.9.1\n"})
        self.publish_tool("0.9.3", {"notes.txt": b"beta 0.9.3\n"}, "-channel", "beta")
        self.assertEqual(self.manifest(os.path.join(os.path.dirname(self.manifest_path), "beta",
                                                    "manifest.json"))["version"], "0.9.3")

        # A name that would change the URL's meaning is refused before anything is kept.
        launcher = os.path.join(self.install, "VANTERHOLME_Launcher.exe")
        for name in ("../stable", "Beta", "beta/x", "beta?x=1"):
            result = wine.run([launcher, "-manifest", self.manifest_url, "-game-exe", "", "-channel", name])
            self.assertEqual(result.returncode, 2, name)
            self.assertIn(b"invalid value \"%s\" for flag -channel: " % name.encode(), result.stderr)
            self.assertFalse(os.path.exists(os.path.join(self.install, ".vanterholme", "channel")))
        self.assertEqual(self.read("version.txt"), b"0.9.0\n")

        self.assertEqual(self.run_in(self.install, "-channel", "beta"), ["[launcher] successfully updated to v0.9.3!"])
        self.assertEqual(self.read(".vanterholme", "channel"), b"beta\n")
        self.assertEqual(self.read("notes.txt"), b"beta 0.9.3\n")
        # Kept: a start without the option asks beta's manifest again.
        self.assertEqual(self.run_in(self.install), ["[launcher] already up to date (v0.9.3)."])

        # Back on stable, whose newest is older: nothing goes down.
        self.assertEqual(self.run_in(self.install, "-channel", "stable"), ["[launcher] already up to date (v0.9.1)."])
        self.assertFalse(os.path.exists(os.path.join(self.install, ".vanterholme", "channel")))
        self.assertEqual(self.read("version.txt"), b"0.9.3\n")
        # Until stable withdraws beta's version: then the install goes back to stable's.
        self.publish_tool("0.9.2", {"notes.txt": b"stable 0.9.2\n"}, "-withdraw", "0.9.3")
        self.assertEqual(self.run_in(self.install),
                         ["[launcher] v0.9.3 was withdrawn by its publisher; moved back to v0.9.2."])
        self.assertEqual(self.game_files(self.install), dict(self.shipped, **{"notes.txt": b"stable 0.9.2\n"}))
        release.settle_nginx_logs()
        log = release.nginx_log("VH_TEST_NGINX_LOG")
        self.assertIn("/%s/api/v1/updates/beta/manifest.json " % self.site, log)


class Mirrors(SteeringCase):
    def test_the_first_source_that_serves_the_signed_archive_is_used_and_no_other(self):
        host = self.servers[0]
        downloads = os.path.join(self.root, "downloads")
        os.makedirs(downloads)
        right = os.path.join(downloads, "right.zip")
        release.make_archive(right, [("notes.txt", b"from the right archive\n")])
        with open(right, "rb") as f:
            data = f.read()
        # The same size, other bytes: a mirror serving a stale or tampered copy.
        wrong = bytearray(data)
        wrong[len(wrong) // 2] ^= 0x55
        with open(os.path.join(downloads, "wrong.zip"), "wb") as f:
            f.write(bytes(wrong))
        right_url, wrong_url = self.base + "/downloads/right.zip", self.base + "/downloads/wrong.zip"
        down_url = "https://%s:1/downloads/right.zip" % host  # nobody listens there
        cases = [
            ("the first mirror down", [down_url, right_url], 2),
            ("the first serving a wrong archive", [wrong_url, right_url], 2),
            ("down, then wrong, then right", [down_url, wrong_url, right_url], 3),
            ("down, then wrong", [down_url, wrong_url], None),
        ]
        for name, sources, served_by in cases:
            with self.subTest(name):
                document = {"version": "0.9.1", "windows": {"url": sources[0], "mirrors": sources[1:],
                                                            "sha256": hashlib.sha256(data).hexdigest(),
                                                            "size_bytes": len(data)}}
                release.write_manifest(self.manifest_path, document)
                install = self.copy_install()
                lines = self.run_in(install)
                with open(os.path.join(install, "launcher.log"), encoding="utf-8") as f:
                    log = f.read()
                if served_by:
                    self.assertEqual(lines, ["[launcher] successfully updated to v0.9.1!"])
                    self.assertEqual(self.read_in(install, "notes.txt"), b"from the right archive\n")
                    self.assertIn("[launcher] the archive came from archive source %d of %d (%s)\n" % (
                        served_by, len(sources), sources[served_by - 1]), log)
                else:
                    self.assertEqual(len(lines), 1)
                    self.assertTrue(lines[0].startswith("[launcher] update skipped/failed: no source served the "
                                                        "archive; archive source 1 of 2 (%s): " % down_url), lines)
                    self.assertFalse(os.path.exists(os.path.join(install, "notes.txt")))
                    self.assertEqual(self.read_in(install, "version.txt"), b"0.9.0\n")
                for i in range(served_by - 1 if served_by else len(sources)):
                    self.assertIn("[launcher] archive source %d of %d (%s) failed: " % (
                        i + 1, len(sources), sources[i]), log)


if __name__ == "__main__":
    import unittest
    unittest.main()
