"""The update host as deployed (deploy/vanterholme-locations.conf, which the test nginx
includes): a release made by `vanterholme-release publish`, served with the headers that keep
the manifest and its signature fresh together, archives cached for good, the manifest gzip
compressed, no folder listings; and the real launcher under Wine accepting the compressed
manifest's signature."""

import gzip
import http.client
import os
import re
import shutil
import ssl
import subprocess
import tempfile
import unittest
import zipfile

from tests.e2e import release, wine

DEPLOY = os.path.join(wine.ROOT, "deploy")
MANIFEST = "api/v1/updates/manifest.json"
ARCHIVE = "downloads/vanterholme-0.9.1.zip"
IMMUTABLE = "public, max-age=31536000, immutable"


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


class UpdateHost(release.ServedTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        host, port, _, www = cls.servers
        cls.prefix = "/hosting"
        cls.root = os.path.join(www, "hosting")
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.source = tempfile.mkdtemp(prefix="vh-e2e-release-")
        with open(os.path.join(cls.source, "CHANGES.txt"), "w") as f:
            f.write("What is new in 0.9.1\n" * 50)
        release.tool("publish", "-key", release.DEV_KEY, "-src", cls.source, "-version", "0.9.1", "-root", cls.root)
        cls.manifest_url = "https://%s:%s%s/%s" % (host, port, cls.prefix, MANIFEST)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.source, ignore_errors=True)
        super().tearDownClass()

    def get(self, path, accept_gzip=True):
        """(status, headers with lower-case names, body as sent) of one GET over HTTPS."""
        host, port, _, _ = self.servers
        connection = http.client.HTTPSConnection(host, int(port), context=ssl.create_default_context(), timeout=10)
        self.addCleanup(connection.close)
        connection.request("GET", self.prefix + "/" + path, headers={"Accept-Encoding": "gzip"} if accept_gzip else {})
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()

    def published(self, path):
        with open(os.path.join(self.root, path), "rb") as f:
            return f.read()

    def test_manifest_and_signature_are_revalidated_together(self):
        for path in (MANIFEST, MANIFEST + ".sig"):
            status, headers, _ = self.get(path)
            self.assertEqual(status, 200, path)
            self.assertEqual(headers.get("cache-control"), "no-cache", path)
            self.assertIn("etag", headers, path)  # what a revalidation compares
        # A manifest that is not there yet is not remembered either.
        status, headers, _ = self.get("absent/" + MANIFEST)
        self.assertEqual((status, headers.get("cache-control")), (404, "no-cache"))

    def test_manifest_is_gzip_compressed_only_when_asked(self):
        status, headers, body = self.get(MANIFEST)
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("content-type"), "application/json")
        self.assertEqual(headers.get("content-encoding"), "gzip")
        self.assertEqual(headers.get("vary"), "Accept-Encoding")
        self.assertEqual(gzip.decompress(body), self.published(MANIFEST))
        status, headers, body = self.get(MANIFEST, accept_gzip=False)
        self.assertNotIn("content-encoding", headers)
        self.assertEqual(body, self.published(MANIFEST))
        # The signature is sent as it is.
        status, headers, body = self.get(MANIFEST + ".sig")
        self.assertNotIn("content-encoding", headers)
        self.assertEqual(body, self.published(MANIFEST + ".sig"))

    def test_archives_are_immutable_and_sent_as_they_are(self):
        status, headers, body = self.get(ARCHIVE)
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("cache-control"), IMMUTABLE)
        self.assertEqual(headers.get("content-type"), "application/zip")
        self.assertNotIn("content-encoding", headers)
        self.assertEqual(body, self.published(ARCHIVE))
        # A missing archive must not be cached for a year.
        status, headers, _ = self.get("downloads/vanterholme-9.9.9.zip")
        self.assertEqual(status, 404)
        self.assertNotIn("cache-control", headers)

    def test_no_folder_listing_and_no_hidden_files(self):
        os.makedirs(os.path.join(self.root, "downloads"), exist_ok=True)
        with open(os.path.join(self.root, "downloads", ".vanterholme-0.9.2.zip.tmp"), "wb") as f:
            f.write(b"half written")
        for path, expected in (("downloads/", 403), ("api/v1/updates/", 403),
                               ("downloads/.vanterholme-0.9.2.zip.tmp", 404)):
            status, _, body = self.get(path)
            self.assertEqual(status, expected, path)
            self.assertNotIn(b"vanterholme-0.9.1.zip", body, path)

    def test_launcher_accepts_the_compressed_manifest(self):
        install = os.path.join(self.make_dir(), "VANTERHOLME")
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            payload.extractall(install)
        gzipped = re.compile(re.escape("%s/%s 200 " % (self.prefix, MANIFEST)) + r"\S+ gzip\n")
        release.settle_nginx_logs()
        before = len(gzipped.findall(release.nginx_log("VH_TEST_NGINX_LOG")))
        result = wine.run([os.path.join(install, "VANTERHOLME_Launcher.exe"), "-manifest", self.manifest_url,
                           "-game-exe", ""])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"[launcher] successfully updated to v0.9.1!", result.stderr)
        with open(os.path.join(install, "CHANGES.txt"), "rb") as f:
            self.assertEqual(f.read(), b"What is new in 0.9.1\n" * 50)
        # The launcher asked for gzip and got it: the signature held over the decoded bytes.
        release.settle_nginx_logs()
        self.assertEqual(len(gzipped.findall(release.nginx_log("VH_TEST_NGINX_LOG"))), before + 1)


class DeployedServerBlock(unittest.TestCase):
    def test_nginx_accepts_it(self):
        # deploy/nginx.conf as a publisher installs it, with only its machine paths pointed at
        # files that exist here: nginx checks its syntax, the certificate and the included rules.
        work = tempfile.mkdtemp(prefix="vh-e2e-deploy-")
        self.addCleanup(shutil.rmtree, work, True)
        certs = os.path.join(work, "certs")
        subprocess.run([os.path.join(wine.ROOT, "tests", "servers", "make_certs.sh"), certs, "updates.vanterholme.test"],
                       check=True, capture_output=True)
        os.makedirs(os.path.join(work, "snippets"))
        os.makedirs(os.path.join(work, "tmp"))
        shutil.copy(os.path.join(DEPLOY, "vanterholme-locations.conf"), os.path.join(work, "snippets"))
        with open(os.path.join(DEPLOY, "nginx.conf")) as f:
            site = f.read()
        replaced = {"/etc/letsencrypt/live/updates.vanterholme.invalid/fullchain.pem": os.path.join(certs, "server.pem"),
                    "/etc/letsencrypt/live/updates.vanterholme.invalid/privkey.pem": os.path.join(certs, "server.key"),
                    "/srv/vanterholme-updates": work}
        for old, new in replaced.items():
            self.assertIn(old, site)
            site = site.replace(old, new)
        with open(os.path.join(work, "site.conf"), "w") as f:
            f.write(site)
        with open(os.path.join(work, "nginx.conf"), "w") as f:
            f.write("pid %s/nginx.pid;\nevents {}\nhttp {\n  client_body_temp_path %s/tmp;\n  include %s/site.conf;\n}\n"
                    % (work, work, work))
        checked = subprocess.run(["/usr/sbin/nginx", "-t", "-p", work + "/", "-c", os.path.join(work, "nginx.conf"),
                                  "-e", os.path.join(work, "error.log")], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)


if __name__ == "__main__":
    unittest.main()
