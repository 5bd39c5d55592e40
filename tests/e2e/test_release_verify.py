"""A release from key to player and back to the publisher: a fresh key pair, `publish` into
the web root nginx serves, the real launcher under Wine applying it over HTTPS, and then
`verify` of the served URL passing, natively, through the launcher's own code."""

import os
import subprocess
import unittest
import zipfile

from tests.e2e import release, wine


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


class ReleaseRoundTrip(release.ServedTestCase):
    def site(self, name):
        host, port, _, www = self.servers
        return os.path.join(www, name), "https://%s:%s/%s/api/v1/updates/manifest.json" % (host, port, name)

    def verify(self, *args):
        return subprocess.run([release.RELEASE_TOOL, "verify"] + list(args), capture_output=True, text=True)

    def test_keygen_publish_apply_verify(self):
        work = self.make_dir()
        key, pub = os.path.join(work, "release.key"), os.path.join(work, "release.pub")
        release.tool("keygen", "-key", key, "-pub", pub)
        with open(pub) as f:
            public_key = f.read().strip()
        src = os.path.join(work, "src")
        os.makedirs(os.path.join(src, "data", "levels"))
        files = {"notes.txt": b"patch notes\n", os.path.join("data", "levels", "1.dat"): b"level one" * 1000}
        for name, data in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        root, manifest_url = self.site("roundtrip")
        release.tool("publish", "-key", key, "-src", src, "-version", "0.9.1", "-root", root)

        install = os.path.join(work, "VANTERHOLME")
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            payload.extractall(install)
        result = wine.run([os.path.join(install, "VANTERHOLME_Launcher.exe"), "-manifest", manifest_url,
                           "-pubkey", public_key, "-game-exe", ""])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"[launcher] successfully updated to v0.9.1!", result.stderr)
        for name, data in files.items():
            with open(os.path.join(install, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

        checked = self.verify("-pubkey", public_key, manifest_url)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        lines = checked.stdout.splitlines()
        self.assertTrue(lines[0].startswith("RESULT"), checked.stdout)
        for row in lines[1:-1]:
            self.assertTrue(row.startswith("ok "), row)
        self.assertIn("archive URL", checked.stdout)
        self.assertIn(manifest_url.replace("/api/v1/updates/manifest.json", "/downloads/vanterholme-0.9.1.zip"),
                      checked.stdout)
        self.assertRegex(checked.stdout, r"ok +file list +\.vanterholme/file-list\.txt: 2 files, 2 folders")
        self.assertEqual(lines[-1], "a launcher of this build would apply this release (5 entries pass, 0 warnings)")

        # Without -pubkey the build's own key is used: this release is not signed with it.
        refused = self.verify(manifest_url)
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
        self.assertRegex(refused.stdout, r"FAIL +signature +ed25519 signature verification failed")

    def test_default_key_and_local_root(self):
        """Signed with the build's development key, a release passes `verify` without -pubkey,
        both as served and as the local folder before upload."""
        work = self.make_dir()
        src = os.path.join(work, "src")
        os.makedirs(src)
        with open(os.path.join(src, "notes.txt"), "wb") as f:
            f.write(b"notes\n")
        root, manifest_url = self.site("devkey")
        release.tool("publish", "-key", release.DEV_KEY, "-src", src, "-version", "1.0.0", "-root", root)
        served = self.verify(manifest_url)
        self.assertEqual(served.returncode, 0, served.stdout + served.stderr)
        local = self.verify("-root", root, manifest_url)
        self.assertEqual(local.returncode, 0, local.stdout + local.stderr)
        self.assertIn(os.path.join(root, "downloads", "vanterholme-1.0.0.zip"), local.stdout)

    def test_publish_refuses_unsafe_names(self):
        """publish refuses a folder with names Windows would misread, naming each, exit status
        1, and leaves no archive, manifest or signature in the web root."""
        work = self.make_dir()
        src = os.path.join(work, "src")
        os.makedirs(os.path.join(src, "data"))
        for name in ("game.exe", "nul", os.path.join("data", "save.txt:old"), "Game.exe"):
            with open(os.path.join(src, name), "wb") as f:
                f.write(b"x")
        root = os.path.join(work, "www")
        result = subprocess.run([release.RELEASE_TOOL, "publish", "-key", release.DEV_KEY, "-src", src,
                                 "-version", "1.0.0", "-root", root], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(": 3 names Windows or the launcher would not take", result.stderr)
        for line in ("  game.exe: differs only in letter case from Game.exe", "  data/save.txt:old: a colon",
                     "  nul: a reserved device name"):
            self.assertIn(line, result.stderr)
        files = [os.path.join(d, n) for d, _, names in os.walk(root) for n in names] if os.path.isdir(root) else []
        self.assertEqual(files, [])


if __name__ == "__main__":
    unittest.main()
