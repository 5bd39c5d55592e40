"""Where `publish` puts a release below the web root and the URL it writes for the archive:
for each manifest path a publisher may choose, the real launcher under Wine, given the URL the
manifest is served at, fetches the very archive `publish` placed and applies it; the update
host's configuration serves the manifest uncached and the archive for good wherever they are."""

import http.client
import os
import shutil
import ssl
import zipfile

from tests.e2e import release, wine


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


class PublishedBelowAPrefix(release.ServedTestCase):
    def get(self, path):
        host, port, _, _ = self.servers
        connection = http.client.HTTPSConnection(host, int(port), context=ssl.create_default_context(), timeout=10)
        self.addCleanup(connection.close)
        connection.request("GET", path)
        response = connection.getresponse()
        response.read()
        return response.status, response.getheader("Cache-Control")

    def test_launcher_applies_what_publish_placed(self):
        host, port, _, www = self.servers
        cases = (  # site below the served root, -manifest-path, where the archive must land
            ("paths-default", "api/v1/updates/manifest.json", "downloads/vanterholme-0.9.1.zip"),
            ("paths-prefix", "game/api/v1/updates/manifest.json", "game/downloads/vanterholme-0.9.1.zip"),
            ("paths-beta", "beta/manifest.json", "beta/downloads/vanterholme-0.9.1.zip"),
        )
        for site, manifest_path, archive_path in cases:
            with self.subTest(manifest_path):
                work = self.make_dir()
                src = os.path.join(work, "src")
                os.makedirs(src)
                notes = ("notes for %s\n" % manifest_path).encode()
                with open(os.path.join(src, "notes.txt"), "wb") as f:
                    f.write(notes)
                root = os.path.join(www, site)
                shutil.rmtree(root, ignore_errors=True)
                self.addCleanup(shutil.rmtree, root, True)
                release.tool("publish", "-key", release.DEV_KEY, "-src", src, "-version", "0.9.1", "-root", root,
                             "-manifest-path", manifest_path)
                self.assertTrue(os.path.isfile(os.path.join(root, archive_path)), archive_path)

                install = os.path.join(work, "VANTERHOLME")
                with zipfile.ZipFile(wine.PAYLOAD) as payload:
                    payload.extractall(install)
                url = "https://%s:%s/%s/%s" % (host, port, site, manifest_path)
                result = wine.run([os.path.join(install, "VANTERHOLME_Launcher.exe"), "-manifest", url,
                                   "-game-exe", ""])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"[launcher] successfully updated to v0.9.1!", result.stderr)
                with open(os.path.join(install, "notes.txt"), "rb") as f:
                    self.assertEqual(f.read(), notes)

                for path in (manifest_path, manifest_path + ".sig"):
                    self.assertEqual(self.get("/%s/%s" % (site, path)), (200, "no-cache"), path)
                self.assertEqual(self.get("/%s/%s" % (site, archive_path)),
                                 (200, "public, max-age=31536000, immutable"))


if __name__ == "__main__":
    import unittest
    unittest.main()
