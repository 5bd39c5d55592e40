#!/usr/bin/env bash
# Runs one test program against real servers on loopback and stops them afterwards:
#   nginx      HTTPS + HTTP/2, static files, redirects, gzip
#   fault      tests/servers/fault_server.py: cut-off and dripped bodies, redirect chains...
#   tinyproxy  a forward proxy, to show that HTTPS_PROXY/HTTP_PROXY are used, and a second one
#              that wants Basic credentials (VH_TEST_AUTH_PROXY_USER / _PASSWORD)
#
#   run_with_servers.sh --work DIR [--emulator WINE_RUN] -- PROGRAM [ARGS...]
#
# Everything runs in a private mount namespace (unshare -m as root, unshare -rm otherwise)
# where /etc/hosts gives the test host names to 127.0.0.1 and the system CA bundle is
# bind-mounted over by one that also holds the test CA: WinHTTP under Wine reads that file,
# and natively SSL_CERT_FILE points at it too. The machine's own trust store and hosts file
# are never touched. Ports are picked free at run time, so several trees can test at once.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="" emulator=""
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work="$2"; shift 2 ;;
    --emulator) emulator="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ -n "$work" ] && [ $# -ge 1 ] || { echo "usage: $0 --work DIR [--emulator RUN] -- PROGRAM [ARGS...]" >&2; exit 2; }

if [ "${VH_NET_NAMESPACE:-}" != 1 ]; then
  export VH_NET_NAMESPACE=1
  if [ "$(id -u)" = 0 ]; then
    exec unshare -m --propagation private "$0" "${args[@]}"
  fi
  exec unshare -rm --propagation private "$0" "${args[@]}"
fi

work="$(mkdir -p "$work" && cd "$work" && pwd)"
host=updates.vanterholme.test
wrong_host=other.vanterholme.test
certs="$work/certs"
run="$work/run"
"$here/make_certs.sh" "$certs" "$host"
rm -rf "$run"
mkdir -p "$run/tmp" "$run/www/static"

# Names and trust, for this namespace only.
printf '127.0.0.1 localhost\n127.0.0.1 %s\n127.0.0.1 %s\n' "$host" "$wrong_host" > "$run/hosts"
mount --bind "$run/hosts" /etc/hosts
system_bundle=/etc/ssl/certs/ca-certificates.crt
{ [ -f "$system_bundle" ] && cat "$system_bundle"; cat "$certs/ca.pem"; } > "$run/bundle.pem"
if [ -f "$system_bundle" ]; then
  mount --bind "$run/bundle.pem" "$system_bundle"
fi

# The system's Python: a version manager's shim would add a second to every start.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

free_ports() {  # count: ports free right now (the servers take them a moment later)
  "$python" -c '
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))' "$1"
}

# A server is waited for until it is ready, for at most 30 s: on a loaded machine its start can
# take many times what it takes on an idle one, and a ready one is seen within 0.1 s.
wait_port() {  # port, name, pid
  for _ in $(seq 1 300); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    kill -0 "$3" 2>/dev/null || { echo "$2 did not start" >&2; return 1; }
    sleep 0.1
  done
  echo "$2 is not listening on port $1" >&2
  return 1
}

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 143' TERM HUP
trap 'exit 130' INT

# Static files for nginx, made by the fault server: the test programs rebuild the same bytes.
"$python" "$here/fault_server.py" --cert-dir "$certs" --port-file "$run/fault.ports" \
  --static-dir "$run/www/static" 2> "$run/fault.log" &
pids+=($!)
for _ in $(seq 1 300); do [ -f "$run/fault.ports" ] && break; sleep 0.1; done
[ -f "$run/fault.ports" ] || { echo "fault server did not start" >&2; cat "$run/fault.log" >&2; exit 1; }
read -r fault_https fault_untrusted fault_http fault_slowtls < "$run/fault.ports"

read -r nginx_port proxy_port auth_proxy_port < <(free_ports 3)
deploy="$(cd "$here/../../deploy" && pwd)"  # the update host's own rules, included as they are
sed -e "s|@PREFIX@|$run|g" -e "s|@PORT@|$nginx_port|g" -e "s|@HOST@|$host|g" \
    -e "s|@CERTS@|$certs|g" -e "s|@DEPLOY@|$deploy|g" "$here/nginx.conf.in" > "$run/nginx.conf"
/usr/sbin/nginx -p "$run" -c "$run/nginx.conf" -e "$run/error.log" &
pids+=($!)
wait_port "$nginx_port" nginx "${pids[-1]}" || { cat "$run/error.log" >&2; exit 1; }

sed -e "s|@PREFIX@|$run|g" -e "s|@PORT@|$proxy_port|g" "$here/tinyproxy.conf.in" > "$run/tinyproxy.conf"
tinyproxy -d -c "$run/tinyproxy.conf" 2> "$run/tinyproxy.stderr" &
pids+=($!)
wait_port "$proxy_port" tinyproxy "${pids[-1]}" || { cat "$run/tinyproxy.stderr" >&2; exit 1; }

# tinyproxy takes only [-a-z0-9._] in credentials; the "-" lets a test send it percent-encoded.
auth_proxy_user=vh.user auth_proxy_password=s3cret-pass
{ sed -e "s|@PREFIX@|$run|g" -e "s|@PORT@|$auth_proxy_port|g" -e "s|tinyproxy.log|tinyproxy-auth.log|" \
    "$here/tinyproxy.conf.in"; echo "BasicAuth $auth_proxy_user $auth_proxy_password"; } > "$run/tinyproxy-auth.conf"
tinyproxy -d -c "$run/tinyproxy-auth.conf" 2> "$run/tinyproxy-auth.stderr" &
pids+=($!)
wait_port "$auth_proxy_port" tinyproxy-auth "${pids[-1]}" || { cat "$run/tinyproxy-auth.stderr" >&2; exit 1; }

# Paths the test program reads: Wine shows the Unix root as drive Z:.
path_for_test() { if [ -n "$emulator" ]; then echo "Z:$1"; else echo "$1"; fi; }

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY all_proxy ALL_PROXY
export SSL_CERT_FILE="$run/bundle.pem"
export VH_TEST_HOST="$host" VH_TEST_WRONG_HOST="$wrong_host"
export VH_TEST_NGINX_PORT="$nginx_port"
export VH_TEST_FAULT_PORT="${fault_https#https=}"
export VH_TEST_UNTRUSTED_PORT="${fault_untrusted#untrusted=}"
export VH_TEST_PLAIN_PORT="${fault_http#http=}"
export VH_TEST_SLOW_TLS_PORT="${fault_slowtls#slowtls=}"
export VH_TEST_PROXY_PORT="$proxy_port"
export VH_TEST_AUTH_PROXY_PORT="$auth_proxy_port"
export VH_TEST_AUTH_PROXY_USER="$auth_proxy_user" VH_TEST_AUTH_PROXY_PASSWORD="$auth_proxy_password"
export VH_TEST_AUTH_PROXY_LOG="$(path_for_test "$run/tinyproxy-auth.log")"
export VH_TEST_PROXY_LOG="$(path_for_test "$run/tinyproxy.log")"
export VH_TEST_NGINX_LOG="$(path_for_test "$run/access.log")"
export VH_TEST_NGINX_RANGE_LOG="$(path_for_test "$run/ranges.log")"
export VH_TEST_CERT_DIR="$(path_for_test "$certs")"
export VH_TEST_WWW="$run/www"  # nginx's web root: end-to-end tests publish releases here

status=0
if [ -n "$emulator" ]; then
  "$emulator" "$@" || status=$?
else
  "$@" || status=$?
fi
exit "$status"
