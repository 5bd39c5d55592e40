"""The real launcher under Wine applying an update served by nginx: wall time of the whole run
(fetch, verify, download, extract, record). Run inside the test servers' namespace:
  tests/servers/run_with_servers.sh --work build/e2e-servers -- python3 bench/update_wine.py
ARCHIVE=big applies the 200 MB game of bench/update.sh instead of its 20,000 small files
(run bench/update.sh once first: it makes both). OTHER_LAUNCHER=path compares a second build
of VANTERHOLME_Launcher.exe, run for run in turn, and prints the median ratio."""

import hashlib
import os
import shutil
import statistics
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from tests.e2e import release, wine  # noqa: E402

name = {"small": "small-files.zip", "big": "big-update.zip"}[os.environ.get("ARCHIVE", "small")]
host, port, _, www = release.servers()
site = os.path.join(www, "bench")
archive = os.path.join(site, "downloads", name)
os.makedirs(os.path.dirname(archive), exist_ok=True)
shutil.copy(os.path.join(wine.ROOT, "build", "bench-data", name), archive)
digest = hashlib.sha256()
with open(archive, "rb") as f:
    for piece in iter(lambda: f.read(1 << 20), b""):
        digest.update(piece)
manifest = os.path.join(site, "api", "v1", "updates", "manifest.json")
release.write_manifest(manifest, {"version": "0.9.1", "windows": {
    "url": "/downloads/" + name, "sha256": digest.hexdigest(), "size_bytes": os.path.getsize(archive)}})
url = "https://%s:%s/bench/api/v1/updates/manifest.json" % (host, port)

launchers = {"this build": wine.LAUNCHER}
if os.environ.get("OTHER_LAUNCHER"):
    launchers["other build"] = os.environ["OTHER_LAUNCHER"]

wine.ensure_prefix()
times = {label: [] for label in launchers}
for run in range(int(os.environ.get("RUNS", "3"))):
    for label, program in launchers.items():
        install = os.path.join(tempfile.mkdtemp(prefix="vh-bench-"), "VANTERHOLME")
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            payload.extractall(install)
        shutil.copy(program, os.path.join(install, "VANTERHOLME_Launcher.exe"))
        with zipfile.ZipFile(archive) as z:
            z.extractall(install)  # the files the update replaces are there, as for a player
        start = time.time()
        result = wine.run([os.path.join(install, "VANTERHOLME_Launcher.exe"), "-manifest", url, "-game-exe", "",
                           "-pubkey", release.dev_public_key()],
                          timeout=600)
        times[label].append(time.time() - start)
        print("run %d, %s: %.2f s  %s" % (run + 1, label, times[label][-1], result.stderr.decode().strip()))
        shutil.rmtree(os.path.dirname(install))
for label, seconds in times.items():
    print("%s: median %.2f s" % (label, statistics.median(seconds)))
if len(times) == 2:
    ratios = [a / b for a, b in zip(times["this build"], times["other build"])]
    print("this/other: median ratio %.3f" % statistics.median(ratios))
