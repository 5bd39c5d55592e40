"""The real launcher under Wine applying an update of 20,000 small files served by nginx:
wall time of the whole run (fetch, verify, download, extract, record). Run inside the test
servers' namespace: tests/servers/run_with_servers.sh --work build/e2e-servers -- python3 bench/update_wine.py"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from tests.e2e import release, wine  # noqa: E402

host, port, _, www = release.servers()
site = os.path.join(www, "bench")
archive = os.path.join(site, "downloads", "small-files.zip")
os.makedirs(os.path.dirname(archive), exist_ok=True)
shutil.copy(os.path.join(wine.ROOT, "build", "bench-data", "small-files.zip"), archive)
with open(archive, "rb") as f:
    digest = hashlib.sha256(f.read()).hexdigest()
manifest = os.path.join(site, "api", "v1", "updates", "manifest.json")
release.write_manifest(manifest, {"version": "0.9.1", "windows": {
    "url": "/downloads/small-files.zip", "sha256": digest, "size_bytes": os.path.getsize(archive)}})
url = "https://%s:%s/bench/api/v1/updates/manifest.json" % (host, port)

wine.ensure_prefix()
for run in range(int(os.environ.get("RUNS", "3"))):
    install = os.path.join(tempfile.mkdtemp(prefix="vh-bench-"), "VANTERHOLME")
    with zipfile.ZipFile(wine.PAYLOAD) as payload:
        payload.extractall(install)
    with zipfile.ZipFile(archive) as z:
        z.extractall(install)  # the files the update replaces are there, as for a player
    start = time.time()
    result = wine.run([os.path.join(install, "VANTERHOLME_Launcher.exe"), "-manifest", url, "-game-exe", ""],
                      timeout=600)
    print("run %d: %.1f s  %s" % (run + 1, time.time() - start, result.stderr.decode().strip()))
    shutil.rmtree(os.path.dirname(install))
