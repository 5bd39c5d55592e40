"""Running the real Windows programs under Wine, in the Windows build tree's own prefix."""

import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The tree and the programs under test; a developer may point them at another build tree.
WIN_TREE = os.environ.get("VH_WINDOWS_TREE", os.path.join(ROOT, "build", "windows"))
PREFIX = os.path.join(WIN_TREE, "wineprefix")
DIST = os.environ.get("VH_DIST", os.path.join(ROOT, "dist", "windows"))
INSTALLER = os.path.join(DIST, "vanterholme_installer.exe")
LAUNCHER = os.path.join(DIST, "VANTERHOLME_Launcher.exe")
PAYLOAD = os.path.join(WIN_TREE, "vanterholme_installer", "payload.zip")


# What another process does after our own call has returned (a server's log line, a file a
# program started by ours writes, a process's end) is waited for with wait_for, never read at
# once. A passing run waits only as long as the other process takes: the first look that finds
# it returns. The bound is generous, so that a loaded machine never fails a correct program;
# only a wrong one pays it in full.
WAIT_BOUND = 30


def wait_for(predicate, what, timeout=WAIT_BOUND, interval=0.02):
    """Returns as soon as predicate() is true, looking every `interval` seconds; raises
    AssertionError (a failure of the calling test) naming `what` once `timeout` seconds have
    passed without it."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("waited %g s in vain for %s" % (timeout, what))
        time.sleep(interval)


def read_line(pipe, what, timeout=2 * WAIT_BOUND):
    """The next line a child writes to `pipe` (its stdout, opened by Popen), without the buffered
    reader, so that a child that never writes it fails the calling test naming `what` after
    `timeout` seconds instead of stopping the run. The bound is twice the usual one: the
    file holder writes its second line only once its hold (at most 30 s) is over."""
    fd, line = pipe.fileno(), b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError("waited %g s in vain for %s" % (timeout, what))
        byte = os.read(fd, 1)
        if not byte:
            break  # end of file: the child ended
        line += byte
    return line


def ensure_prefix():
    subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix.sh"), PREFIX], check=True)


# The (Xvfb process, ":N") of the running test module's session (start_session).
_session = None


def wine_env(extra=None):
    env = dict(os.environ)
    env.update({"WINEPREFIX": PREFIX, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    if _session:
        env["DISPLAY"] = _session[1]
    if extra:
        env.update(extra)
    return env


def win_path(unix_path):
    """The Z: drive path Wine gives a Unix path."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def run(args, cwd=None, env=None, timeout=120):
    """Runs a Windows program directly under Wine; returns the CompletedProcess (bytes)."""
    return subprocess.run(["wine"] + list(args), cwd=cwd, env=wine_env(env), capture_output=True, timeout=timeout)


def windows_env_command(program, args, windows_env, cwd=None):
    """A command line and variables that start `program` with variables that Wine would
    otherwise set from its own profile (LOCALAPPDATA, USERPROFILE): a Windows parent, cmd,
    sets them before the start. A name mapped to None is removed. The values travel as
    variables of their own, which Wine hands over as UTF-16, since cmd would read them from
    its script in the console's code page and lose every character outside it. Returns
    (argv, extra environment, script path to delete afterwards)."""
    sets, extra = [], {}
    for name, value in windows_env.items():
        if value is None:
            sets.append('set "%s="' % name)
        else:
            extra["VH_WINDOWS_ENV_" + name] = value
            sets.append('set "%s=%%VH_WINDOWS_ENV_%s%%"' % (name, name))
    command = "&& ".join(sets + ['"%s" %s' % (win_path(program), " ".join(args))])
    with tempfile.NamedTemporaryFile("w", suffix=".cmd", delete=False, dir=cwd) as script:
        script.write("@echo off\r\n" + command + "\r\nexit /b %errorlevel%\r\n")
    return ["wine", "cmd", "/c", win_path(script.name)], extra, script.name


def run_with_windows_env(program, args, windows_env, cwd=None, timeout=120):
    """Runs a program with variables set by a Windows parent (windows_env_command)."""
    argv, extra, script = windows_env_command(program, args, windows_env, cwd)
    try:
        return run(argv[1:], cwd=cwd, env=extra, timeout=timeout)
    finally:
        os.unlink(script)


def _private_display(size):
    """Starts an Xvfb screen of our own; returns (process, ":N")."""
    if shutil.which("Xvfb") is None:
        raise RuntimeError("Xvfb is not installed (make setup)")
    # Xvfb picks a free display number and tells it through the pipe, once it accepts clients:
    # the number, then a line feed in a write of its own. The pipe stays open until that line
    # feed has come, since Xvfb takes a failed write as fatal and exits (the display number
    # read, the screen gone; Wine then starts its desktop without a display driver).
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % size,
                               "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    told, deadline = b"", time.monotonic() + 30
    while not told.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(read_end, 64) if ready else b""
        if not chunk:
            break
        told += chunk
    os.close(read_end)
    number = told.decode().strip() if told.endswith(b"\n") else ""
    if not number:
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


def _stop_wineserver():
    subprocess.run(["wineserver", "-k"], env=wine_env(), capture_output=True)
    subprocess.run(["wineserver", "-w"], env=wine_env(), capture_output=True)


def start_session(screen=(1024, 768)):
    """Makes the calling test module the owner of the prefix's Wine server and of a screen, for
    setUpModule: an Xvfb of its own, and the prefix's server started afresh with its desktop
    on that screen. Every program started through these helpers runs in that session
    (wine_env gives its DISPLAY), so neither a server left by an earlier run (its desktop on
    another screen, or on none) nor the DISPLAY this process was given (maybe another
    program's screen) takes part. Returns the display, ":N"."""
    global _session
    if _session:
        raise RuntimeError("a Wine session is running already: end_session() first")
    ensure_prefix()
    _session = _private_display(screen)
    try:
        _stop_wineserver()
        # The server and the session's own programs (services, the desktop on this screen)
        # start before any test program, and the server stays (-p) for the module's life: one
        # session, whose start costs each test nothing. Without pipes: what they start stays,
        # and would hold a pipe open.
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        subprocess.run(["wineserver", "-p"], env=wine_env(), **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=wine_env(), timeout=120, check=True, **quiet)
    except BaseException:
        end_session()
        raise
    return _session[1]


def end_session():
    """Ends what start_session started, for tearDownModule: the Wine server and its programs
    first, then the screen they were on."""
    global _session
    if not _session:
        return
    _stop_wineserver()
    _session[0].kill()
    _session[0].wait()
    _session = None


class WineTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (INSTALLER, PAYLOAD):
            if not os.path.exists(path):
                raise unittest.SkipTest("build the programs first (make): %s is missing" % path)
        if not _session:
            raise RuntimeError("%s: a Wine test module owns its session: wine.start_session() in setUpModule"
                               % cls.__module__)

    def make_dir(self):
        path = tempfile.mkdtemp(prefix="vh-e2e-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", path]))
        return path

DEFAULT_MANIFEST_URL = "https://updates.vanterholme.invalid/api/v1/updates/manifest.json"
