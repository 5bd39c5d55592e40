#!/usr/bin/env bash
# Installs the Debian packages a job needs; only those missing are installed (idempotent).
#   setup.sh        everything: the builds, every test, the fuzzers and the benchmarks
#   setup.sh demo   what `make demo` builds and runs: the two presets' programs and host tools,
#                   Wine, and the test servers it serves the release with
set -euo pipefail

# The native and Windows builds. The configure step reads GoogleTest's sources even when only
# the programs are built.
build=(
  build-essential cmake ninja-build pkg-config
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libgcrypt20-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  zlib1g-dev libz-mingw-w64-dev
  libcurl4-openssl-dev nlohmann-json3-dev
  googletest
)
# Running the programs and serving a release: Wine, and tests/servers/run_with_servers.sh
# (nginx, the fault server, the proxies, the certificates, unshare).
run=(
  wine wine64
  nginx-light tinyproxy openssl ca-certificates python3 util-linux
)
# Everything else the tests, fuzzers, benchmarks and signing need.
rest=(
  git
  clang-19 libclang-rt-19-dev
  osslsigncode softhsm2 libengine-pkcs11-openssl
  libbenchmark-dev
  xvfb xauth fonts-wqy-microhei imagemagick
  unzip zip libarchive-tools time
)

case "${1:-all}" in
  demo) packages=("${build[@]}" "${run[@]}") ;;
  all) packages=("${build[@]}" "${run[@]}" "${rest[@]}") ;;
  *) echo "usage: $0 [demo|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "setup: these packages are missing and this is not root (and there is no sudo):" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
