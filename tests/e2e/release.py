"""Publishing test releases into the web root that nginx serves, with the real publisher tool
and the checkout's development key (the one built into the launcher)."""

import http.client
import itertools
import json
import os
import ssl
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


_settles = itertools.count()


def nginx_log(name):
    """The text of one of nginx's logs, by the variable naming it (VH_TEST_NGINX_LOG...)."""
    with open(os.environ[name].removeprefix("Z:"), encoding="utf-8", errors="replace") as f:
        return f.read()


def settle_nginx_logs():
    """Returns once nginx has logged every request it had finished when this was called. It
    logs a request just after sending the answer, so a client that has its answer may look
    too early; with its one worker it logs them in the order they finished, so a request of
    our own, once logged, comes after every earlier one."""
    host, port, _, _ = servers()
    marker = "/vh-settle-%d-%d" % (os.getpid(), next(_settles))
    connection = http.client.HTTPSConnection(host, int(port), context=ssl.create_default_context(), timeout=30)
    try:
        connection.request("GET", marker)
        connection.getresponse().read()
    finally:
        connection.close()
    for log in ("VH_TEST_NGINX_LOG", "VH_TEST_NGINX_RANGE_LOG"):
        wine.wait_for(lambda: marker + " " in nginx_log(log), "nginx to log " + marker)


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


def write_folder(folder, files):
    """Lays out a release folder: files is name -> bytes, "/"-separated; a name ending in "/"
    is an empty folder."""
    for name, data in files.items():
        path = os.path.join(folder, *name.split("/"))
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def folder_contents(folder, leave_out=()):
    """name -> bytes for every file below `folder`, name + "/" -> None for every folder, the
    top-level names in `leave_out` (files or folders, with what is in them) left out."""
    found = {}
    for current, dirs, names in os.walk(folder):
        rel = os.path.relpath(current, folder).replace(os.sep, "/")
        prefix = "" if rel == "." else rel + "/"
        dirs[:] = [d for d in dirs if prefix or d not in leave_out]
        for d in dirs:
            found[prefix + d + "/"] = None
        for name in names:
            if not prefix and name in leave_out:
                continue
            with open(os.path.join(current, name), "rb") as f:
                found[prefix + name] = f.read()
    return found


def tool_in(cwd, *args):
    """The publisher tool run in `cwd`, as a publisher types commands in their signing folder."""
    done = subprocess.run([RELEASE_TOOL] + list(args), cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("vanterholme-release %s: exit status %d\n%s" % (" ".join(args), done.returncode,
                                                                            done.stderr))
