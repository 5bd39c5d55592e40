"""Publishing test releases into the web root that nginx serves, with the real publisher tool
and the checkout's development key (the one built into the launcher)."""

import json
import os
import subprocess
import unittest
import warnings
import zipfile

from tests.e2e import wine

RELEASE_TOOL = os.path.join(wine.ROOT, "build", "native", "bin", "vanterholme-release")
DEV_KEY = os.path.join(wine.ROOT, "build", "devkey", "vanterholme-dev.key")


def dev_public_key():
    with open(DEV_KEY.replace(".key", ".pub")) as f:
        return f.read().strip()


def servers():
    """(host, nginx port, fault-server port, web root), or None outside the server runner."""
    www = os.environ.get("VH_TEST_WWW")
    if not www:
        return None
    return (os.environ["VH_TEST_HOST"], os.environ["VH_TEST_NGINX_PORT"], os.environ["VH_TEST_FAULT_PORT"], www)


class ServedTestCase(wine.WineTestCase):
    """A Wine test case that needs the test servers: `cls.servers` is servers(); skipped
    outside the server runner."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.servers = servers()
        if cls.servers is None:
            raise unittest.SkipTest("needs the test servers: run through tests/servers/run_with_servers.sh")


def tool(*args):
    subprocess.run([RELEASE_TOOL] + list(args), check=True, capture_output=True)


def sign(path):
    tool("sign", "-key", DEV_KEY, "-in", path)


def make_archive(path, files):
    """files: [(name, bytes)] in order; a name ending in "/" is a folder entry. A name may
    come twice: a hostile archive is made on purpose."""
    with warnings.catch_warnings(), zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        warnings.simplefilter("ignore")
        for name, data in files:
            archive.writestr(name, data)


def write_manifest(path, document, signed=True):
    """Writes a manifest (a dict, or exact bytes) and, unless told not to, its signature."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = document if isinstance(document, bytes) else json.dumps(document, indent=2).encode()
    with open(path, "wb") as f:
        f.write(data)
    if signed:
        sign(path)
