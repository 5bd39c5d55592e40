"""The processes of this machine as /proc shows them, picked out by a variable of their
environment. Wine hands its own Unix environment to every program it starts, whatever the
Windows parent sets, so a variable put there reaches a Windows program's children too: the
tests find the stand-in game a program of theirs started by the variable they gave it, and
`make test` marks its run with VH_TEST_RUN to find, at its end, whatever the run left:

    python3 -m tests.e2e.processes VH_TEST_RUN

waits (wait_for's bound) for the marked processes to end, as a Wine server does a few seconds
after its last program, then lists those still there (pid and command line), ends them, and
exits with status 1; with none left, status 0. Other checkouts' runs carry other values and
are never counted."""

import os
import signal
import sys

from tests.e2e import wine


def _read(pid, name):
    try:
        with open("/proc/%s/%s" % (pid, name), "rb") as f:
            return f.read()
    except OSError:  # ended meanwhile, or not ours to read
        return None


def _ancestors():
    """This process and those above it: they carry the run's variable too."""
    found, pid = set(), os.getpid()
    while pid > 0 and pid not in found:
        found.add(pid)
        status = _read(pid, "status") or b""
        parent = [line.split()[1] for line in status.splitlines() if line.startswith(b"PPid:")]
        pid = int(parent[0]) if parent else 0
    return found


def with_variable(name, value):
    """[(pid, command line)] of the running processes, other than this one and its ancestors,
    whose environment holds name=value."""
    wanted = ("%s=%s" % (name, value)).encode()
    skip = _ancestors()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in skip:
            continue
        environ = _read(entry, "environ")
        if environ is None or wanted not in environ.split(b"\0"):
            continue
        command = (_read(entry, "cmdline") or b"").replace(b"\0", b" ").strip()
        found.append((int(entry), command.decode(errors="replace")))
    return found


def wait_until_none(name, value, what):
    """Returns once no process holds name=value in its environment (wine.wait_for's bound)."""
    wine.wait_for(lambda: not with_variable(name, value), what)


def end_all(name, value, what):
    """Waits, as wait_until_none, for every process holding name=value to end; ends those
    still there after the bound and raises AssertionError naming each (pid, command line)."""
    try:
        wait_until_none(name, value, what)
        return
    except AssertionError:
        left = with_variable(name, value)
    for pid, _ in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    if left:  # unless the last one ended just after the bound
        raise AssertionError("left running (%s=%s), now ended:\n%s" % (
            name, value, "".join("  %d  %s\n" % found for found in left)))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: python3 -m tests.e2e.processes VARIABLE\n")
        return 2
    name = argv[1]
    value = os.environ.get(name)
    if not value:
        sys.stderr.write("%s is not set: no run to look for\n" % name)
        return 2
    try:
        end_all(name, value, "the run's processes to end")
    except AssertionError as failure:
        sys.stderr.write("processes of this run %s" % failure)
        return 1
    print("no process of this run is left (%s=%s)" % (name, value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
