#!/usr/bin/env bash
# Every benchmark, one after the other. Figures only; nothing here passes or fails a build.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/speed.sh"
bash "$here/install.sh"
bash "$here/network.sh"
bash "$here/resume.sh"
bash "$here/update.sh"
bash "$here/pack.sh"
bash "$here/verify.sh"
bash "$here/verify_update.sh"
bash "$here/game_folder.sh"
