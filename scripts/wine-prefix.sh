#!/usr/bin/env bash
# Makes the Wine prefix of one build tree, once: wineboot, then the test machine's font
# mapping (Chinese texts need a CJK font in place of the Windows UI fonts) and a window
# caption for screenshots. Later calls find the prefix ready and return at once.
set -euo pipefail
prefix="$(realpath -m "$1")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stamp="$prefix/.vh-ready"
[ -f "$stamp" ] && exit 0
mkdir -p "$prefix"
wineboot -i >/dev/null 2>&1 || true
reg=$(mktemp --suffix=.reg)
cat > "$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Microsoft YaHei UI"="WenQuanYi Micro Hei"
"Microsoft YaHei"="WenQuanYi Micro Hei"
"MS Shell Dlg"="WenQuanYi Micro Hei"
"MS Shell Dlg 2"="WenQuanYi Micro Hei"
"Tahoma"="WenQuanYi Micro Hei"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Decorated"="N"
REG
wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1 || true
rm -f "$reg"
wineserver -w
touch "$stamp"
