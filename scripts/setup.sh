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
  zlib1g-dev libz-mingw-w64-dev libdeflate-dev libzstd-dev dpkg-dev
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

# Root's commands go through sudo when this is not root; `why` says what needs them.
as_root() {
  local why=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "setup: $why needs root (and there is no sudo): $*" >&2
    exit 1
  fi
}
export DEBIAN_FRONTEND=noninteractive

install_missing() {
  echo "setup: installing ${missing[*]}"
  local SUDO="as_root installing"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "setup: done"
}

# The Windows build compiles libdeflate and zstd from Debian's own source packages, of the very
# versions the native build links (libdeflate-dev, libzstd-dev), so both builds run the same
# code. The deb-src entry (the machine's own Debian archive and suite) lives in an apt folder of
# ours under .cache/deps/apt, handed to apt-get by option: the machine's sources, lists and
# cache are never touched, and no root is needed. apt-get checks each file against the
# archive's signed index and dpkg-source against the .dsc's digests; the unpacked tree goes to
# .cache/deps, where the windows preset compiles it with the mingw toolchain.
deps="$(cd "$(dirname "$0")/.." && pwd)/.cache/deps"
apt_updated=
# fetch_debian_source SOURCE DEV-PACKAGE NAME MARKER: Debian's source package SOURCE, of the
# version DEV-PACKAGE has, unpacked as .cache/deps/NAME-UPSTREAM (present when MARKER is).
fetch_debian_source() {
  local source=$1 dev=$2 name=$3 marker=$4
  local version upstream dest
  version=$(dpkg-query -W -f='${Version}' "$dev")
  upstream=${version%-*}
  upstream=${upstream#*:}
  dest="$deps/$name-$upstream"
  if [ -f "$dest/$marker" ]; then
    echo "setup: $name $version source present"
    return
  fi
  echo "setup: fetching Debian's source of $name $version"
  local apt="$deps/apt" codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial"
  # The security suite too: a fix published there is the version the native build links.
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: %s-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$codename" "$codename" "$codename" >"$apt/sources/debian-src.sources"
  local options=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt/sources"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                 -o APT::Sandbox::User=root -qq)
  if [ -z "$apt_updated" ]; then
    apt-get "${options[@]}" update
    apt_updated=1
  fi
  local download="$deps/download"
  rm -rf "$download" "$dest.partial"
  mkdir -p "$download"
  (cd "$download" && apt-get "${options[@]}" source --download-only "$source=$version" >/dev/null)
  local dsc
  dsc=$(ls "$download"/"${source}"_*.dsc 2>/dev/null | head -n 1)
  if [ -z "$dsc" ]; then
    echo "setup: apt-get source $source=$version fetched nothing" >&2
    exit 1
  fi
  # The .dsc's own signature needs Debian's developer keyring, which the machine lacks; its
  # file digests, and apt's check of the .dsc against the signed index, are what count here.
  local log
  if ! log=$(dpkg-source --no-copy -x "$dsc" "$dest.partial" 2>&1); then
    echo "$log" >&2
    exit 1
  fi
  mv "$dest.partial" "$dest"
  rm -rf "$download"
  echo "setup: $name $version source in $dest"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  install_missing
fi
fetch_debian_source libdeflate libdeflate-dev libdeflate libdeflate.h
fetch_debian_source libzstd libzstd-dev zstd lib/zstd.h

