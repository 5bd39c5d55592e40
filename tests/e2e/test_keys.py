"""Keys that change and manifests that expire, with the real launcher under Wine against nginx:
the launcher is built with the checkout's development key (key A here) as its root; keys B and
C are made for each test with `vanterholme-release keygen`, key documents with `keys`, and
manifests are signed with `sign`, each further key into the signature file."""

import datetime
import hashlib
import json
import os
import re
import shlex
import shutil

from tests.e2e import ed25519, release, wine
from tests.e2e.test_launcher import LauncherCase

README = os.path.join(wine.ROOT, "README.md")


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


def utc(days):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=days)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


class KeysCase(LauncherCase):
    def setUp(self):
        super().setUp()
        self.keys = self.make_dir()
        shutil.copy(release.DEV_KEY, os.path.join(self.keys, "A.key"))
        shutil.copy(release.DEV_KEY.replace(".key", ".pub"), os.path.join(self.keys, "A.pub"))
        for name in ("B", "C"):
            release.tool("keygen", "-key", self.key(name), "-pub", self.pub(name))

    def key(self, name):
        return os.path.join(self.keys, name + ".key")

    def pub(self, name):
        return os.path.join(self.keys, name + ".pub")

    def offer(self, version, keys, **members):
        """A release of one file, its manifest with `members` added, signed with `keys` in order
        (the first into .sig, the others into .sigs)."""
        archive = os.path.join(self.root, "downloads", "update-%s.zip" % version)
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        release.make_archive(archive, [("notes.txt", b"notes of %s\n" % version.encode())])
        with open(archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        document = {"version": version, "windows": {"url": "/downloads/update-%s.zip" % version, "sha256": digest,
                                                    "size_bytes": os.path.getsize(archive)}}
        document.update(members)
        release.write_manifest(self.manifest_path, json.dumps(document, indent=2).encode(), signed=False)
        if os.path.exists(self.manifest_path + ".sigs"):
            os.unlink(self.manifest_path + ".sigs")
        args = ["sign"]
        for name in keys:
            args += ["-key", self.key(name)]
        release.tool(*(args + ["-in", self.manifest_path]))

    def key_document(self, version, release_keys, signers, threshold=1, root=("A",), expire=False):
        args = ["keys", "-version", str(version), "-release-threshold", str(threshold),
                "-out", self.manifest_path + ".keys"]
        for name in release_keys:
            args += ["-release-pub", self.pub(name)]
        for name in root:
            args += ["-root-pub", self.pub(name)]
        for name in signers:
            args += ["-key", self.key(name)]
        if expire:
            args.append("-manifests-expire")
        os.makedirs(os.path.dirname(self.manifest_path), exist_ok=True)
        release.tool(*args)

    def kept_version(self):
        path = os.path.join(self.install, ".vanterholme", "keys.txt")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return int(re.search(r"^version (\d+)$", f.read(), re.M).group(1))

    def run_launcher(self):
        return self.launch("-manifest", self.manifest_url, "-game-exe", "")

    def version(self):
        return self.read("version.txt").decode().strip()


class KeysAndExpiry(KeysCase):
    def test_table(self):
        refused = "[launcher] update skipped/failed: "
        cases = [
            # (name, arrangement before the run that is judged, the judged run's line or its start
            #  ({url}: the manifest's), the version after it, the key document's version the install
            #  keeps then)
            ("a new key before the key document names it",
             lambda: self.offer("0.9.1", ["B"]),
             refused + "ed25519 signature verification failed", "0.9.0", None),
            ("a new key after the key document names it",
             lambda: (self.key_document(1, ["B"], ["A"]), self.offer("0.9.1", ["B"])),
             "[launcher] successfully updated to v0.9.1!", "0.9.1", 1),
            ("a manifest signed by a key the document removed",
             lambda: (self.key_document(1, ["B"], ["A"]), self.offer("0.9.1", ["A", "B"], keys_version=1),
                      self.assertEqual(self.run_launcher(), ["[launcher] successfully updated to v0.9.1!"]),
                      self.offer("0.9.2", ["A"])),
             refused + "manifest signed by 0 of the 1 release key(s) of key document version 1; 1 needed; .sig: no "
                       "release key verifies it", "0.9.1", 1),
            ("a manifest signed by too few keys",
             lambda: (self.key_document(1, ["B", "C"], ["A"], threshold=2), self.offer("0.9.1", ["A", "B"], keys_version=1)),
             refused + "manifest signed by 1 of the 2 release key(s) of key document version 1; 2 needed", "0.9.0", 1),
            ("a key document signed by too few root keys",
             lambda: (self.key_document(1, ["B"], ["B"]), self.offer("0.9.1", ["B"])),
             refused + "manifest signed by 0 of the 1 release key(s) of this launcher's built-in keys; 1 needed; .sig: "
                       "no release key verifies it; .sigs: unexpected status 404 for {url}.sigs; .keys: key document "
                       "version 1 has valid signatures by 0 of the 1 root key(s); 1 needed",
             "0.9.0", None),
            ("an older key document replayed after a newer one",
             lambda: (self.key_document(2, ["B"], ["A"]), self.offer("0.9.1", ["A", "B"], keys_version=2),
                      self.assertEqual(self.run_launcher(), ["[launcher] successfully updated to v0.9.1!"]),
                      self.key_document(1, ["C"], ["A"]), self.offer("0.9.2", ["C"])),
             refused + "manifest signed by 0 of the 1 release key(s) of key document version 2; 1 needed; .sig: no "
                       "release key verifies it; .sigs: unexpected status 404 for {url}.sigs; .keys: key document version "
                       "1 is older than version 2, which this install keeps: refused (an older one replayed)",
             "0.9.1", 2),
            ("a manifest within its time",
             lambda: self.offer("0.9.1", ["A"], expires=utc(10)),
             "[launcher] successfully updated to v0.9.1!", "0.9.1", None),
            ("an expired manifest",
             lambda: self.offer("0.9.1", ["A"], expires="2026-12-01T00:00:00Z"),
             refused + "manifest expired on 2026-12-01 00:00:00 UTC; the publisher must sign it again", "0.9.0", None),
            ("a manifest without an expiry once the key document requires one",
             lambda: (self.key_document(1, ["A"], ["A"], expire=True), self.offer("0.9.1", ["A"], keys_version=1)),
             refused + "manifest has no \"expires\", but key document version 1 requires one", "0.9.0", 1),
        ]
        for name, arrange, line, version, kept in cases:
            with self.subTest(name):
                self.setUp()
                arrange()
                messages = self.run_launcher()
                line = line.replace("{url}", self.manifest_url)
                self.assertEqual(len(messages), 1, messages)
                self.assertTrue(messages[0].startswith(line), "%s\n%s" % (messages[0], line))
                self.assertEqual(self.version(), version)
                if version == "0.9.0":
                    self.assertIsNone(self.stage())
                self.assertEqual(self.kept_version(), kept)

    def test_an_expired_manifest_still_starts_the_game_and_says_so_in_the_log(self):
        self.offer("0.9.1", ["A"], expires="2026-12-01T00:00:00Z")
        line = "[launcher] update skipped/failed: manifest expired on 2026-12-01 00:00:00 UTC; the publisher must sign it again"
        self.assertEqual(self.launch("-manifest", self.manifest_url), [line])
        self.assertEqual(len(self.game_starts()), 1)
        self.assertIn(line.encode(), self.read("launcher.log"))
        self.assert_untouched()


def readme_rotation_commands():
    """The commands of the README's key replacement, in order, from its `sh` blocks."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("### Replacing a key, step by step", 1)[1].split("\n#", 1)[0]
    blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
    return [shlex.split(line) for block in blocks for line in block.splitlines() if line.strip()]


class RotationAsTheReadmeSays(KeysCase):
    """The README's procedure, command by command: a launcher built with A as its root applies
    the release signed by A and B, then the one signed by B alone; and the release signed with A
    too carries the .sig that today's single-key path accepts."""

    def run_readme_command(self, args, work):
        words = [w.replace("WEBROOT", self.root, 1) if w.split("/")[0] == "WEBROOT" else w for w in args]
        if words[0] == "cp":
            os.makedirs(os.path.dirname(words[2]), exist_ok=True)
            shutil.copy(os.path.join(work, words[1]), words[2])
            return
        self.assertEqual(words[0], "vanterholme-release", words)
        release.tool_in(work, *words[1:])

    def test_rotation(self):
        commands = readme_rotation_commands()
        self.assertEqual([c[:2] for c in commands],
                         [["vanterholme-release", "keygen"], ["vanterholme-release", "keys"], ["cp", "manifest.json.keys"],
                          ["vanterholme-release", "publish"], ["vanterholme-release", "publish"]])
        work = self.make_dir()
        shutil.copy(self.key("A"), os.path.join(work, "A.key"))
        for version in ("1.1", "1.2"):
            release.write_folder(os.path.join(work, "release-" + version), {"notes.txt": b"notes of %s\n" % version.encode()})
        # A release signed by A alone is there before the change.
        release.tool_in(work, "publish", "-key", "A.key", "-src", "release-1.1", "-version", "1.0", "-root", self.root)
        self.assertEqual(self.run_launcher(), ["[launcher] successfully updated to v1.0!"])

        for args in commands[:4]:
            self.run_readme_command(args, work)
        with open(self.manifest_path) as f:
            self.assertEqual(json.load(f)["keys_version"], 1)
        self.assert_single_key_path_takes(self.manifest_path, "1.1")
        self.assertEqual(self.run_launcher(), ["[launcher] successfully updated to v1.1!"])
        self.assertIn("version 1\n", self.read(".vanterholme", "keys.txt").decode())

        self.run_readme_command(commands[4], work)
        self.assertEqual(self.run_launcher(), ["[launcher] successfully updated to v1.2!"])
        self.assertEqual(self.read("notes.txt"), b"notes of 1.2\n")
        # B alone signs now; A no longer counts for this launcher, even in .sig.
        release.tool_in(work, "publish", "-key", "A.key", "-src", "release-1.1", "-version", "1.3", "-root", self.root)
        messages = self.run_launcher()
        self.assertTrue(messages[0].startswith("[launcher] update skipped/failed: manifest signed by 0 of the 1 "
                                               "release key(s) of key document version 1"), messages)
        self.assertEqual(self.version(), "1.2")

    def assert_single_key_path_takes(self, manifest, version):
        """What a launcher built before key documents checks, by an oracle of its own: `.sig` is
        one signature in the old form (128 hex digits), by A, over the manifest's exact bytes, and
        the manifest's members are the old ones with their old types plus new keys only, which
        that launcher's reader ignores."""
        with open(manifest, "rb") as f:
            data = f.read()
        with open(manifest + ".sig", "rb") as f:
            sig = f.read().strip()
        with open(self.pub("A")) as f:
            public = bytes.fromhex(f.read().strip())
        self.assertRegex(sig, rb"^[0-9a-f]{128}$")
        self.assertTrue(ed25519.verify(public, data, bytes.fromhex(sig.decode())))
        self.assertFalse(ed25519.verify(public, data + b" ", bytes.fromhex(sig.decode())))
        document = json.loads(data)
        self.assertEqual(document["version"], version)
        self.assertIsInstance(document["windows"]["url"], str)
        self.assertIsInstance(document["windows"]["size_bytes"], int)
        old = {"version", "release_date", "changelog", "windows", "android", "macos"}
        # New keys only, which such a launcher ignores; the release described for transfer adds
        # its two (windows_changes only when a release was published before).
        self.assertEqual(set(document) - old - {"windows_changes"}, {"expires", "keys_version", "windows_transfer"})
