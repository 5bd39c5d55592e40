#!/usr/bin/env bash
# The Wine server of one build tree's prefix for a whole CTest run of the Windows tests:
#   wine-session.sh start PREFIX   makes the prefix (wine-prefix.sh), ends a server left by an
#                                  interrupted run, then starts one that stays, with the
#                                  prefix's own programs (services, devices, desktop)
#   wine-session.sh stop PREFIX    ends that server and every program of the prefix
#
# Why one server for the run: this machine's wineserver wrapper starts every server with -p0,
# so without it a server ended whenever no test program ran, and the next test's first program
# started the prefix's services afresh as its own children, on that test's output pipes. Had
# that server gone away, those services would hold CTest's pipes open for ever. The server and
# the prefix's programs start here, on none of CTest's pipes, stay for the run, and the stop
# ends every program of the prefix, also those of a test that ran out of time.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 start|stop PREFIX" >&2; exit 2; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$(realpath -m "$2")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

stop() {
  wineserver -k >/dev/null 2>&1 || true  # status 1 when no server runs
  wineserver -w
}

case "$1" in
  start)
    "$here/wine-prefix.sh" "$prefix"
    stop
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop PREFIX" >&2; exit 2 ;;
esac
