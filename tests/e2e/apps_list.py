"""The install's entry in Windows' list of apps as the tests read it: the per-user uninstall
key named after the install folder, exported from the prefix's registry by Wine's own `reg`."""

import hashlib
import os
import re
import tempfile

from tests.e2e import wine

UNINSTALL = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
DISPLAY_NAME = "岚石前哨 VANTERHOLME"


def key_name(win_folder):
    """The key of the install in `win_folder` (a full Windows path): upper-cased as Windows
    compares names (the folders of these tests need no more than Python's upper())."""
    return "VANTERHOLME-" + hashlib.sha256(win_folder.upper().encode()).hexdigest()[:16]


def _unescape(text):
    return re.sub(r'\\(.)', lambda m: m.group(1), text)


def read_entry(win_folder):
    """The entry's values as {name: str or int}, or None when there is no such key."""
    handle, path = tempfile.mkstemp(suffix=".reg")
    os.close(handle)
    try:
        exported = wine.run(["reg", "export", UNINSTALL + "\\" + key_name(win_folder), wine.win_path(path), "/y"])
        if exported.returncode != 0:
            return None
        with open(path, "rb") as f:
            text = f.read().decode("utf-16")
    finally:
        os.unlink(path)
    values = {}
    for line in text.splitlines():
        text_value = re.fullmatch(r'"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"', line)
        number = re.fullmatch(r'"((?:[^"\\]|\\.)*)"=dword:([0-9a-f]{8})', line)
        if text_value:
            values[_unescape(text_value.group(1))] = _unescape(text_value.group(2))
        elif number:
            values[_unescape(number.group(1))] = int(number.group(2), 16)
    return values


def delete_entry(win_folder):
    wine.run(["reg", "delete", UNINSTALL + "\\" + key_name(win_folder), "/f"])


def listed_size_kib(folder):
    """The sizes of the files the install's list names, summed, in KiB rounded up."""
    total = 0
    with open(os.path.join(folder, ".vanterholme", "file-list.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "file":
                total += int(fields[2])
    return (total + 1023) // 1024
