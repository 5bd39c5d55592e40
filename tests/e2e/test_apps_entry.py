"""The install's entry in Windows' list of apps, end to end under Wine: the installer writes it
after a silent install (the window's install is checked in test_installer_window), one per
folder, and the launcher keeps its version and size true after an update."""

import hashlib
import os
import time
import zipfile

from tests.e2e import apps_list, wine
from tests.e2e.test_launcher import LauncherCase


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


def publisher():
    with open(os.path.join(wine.WIN_TREE, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("VH_PUBLISHER:"):
                return line.rstrip("\n").split("=", 1)[1]
    raise AssertionError("VH_PUBLISHER is not in the Windows build's cache")


def file_list(files):
    lines = ["vanterholme file list 1"]
    for name, data in sorted(files):
        lines.append("file\t%s\t%d\t%s" % (hashlib.sha256(data).hexdigest(), len(data), name))
    return ("\n".join(lines + ["end", ""])).encode()


class AppsEntry(LauncherCase):
    def install_silently(self, folder):
        self.addCleanup(apps_list.delete_entry, wine.win_path(folder))
        day_before = time.strftime("%Y%m%d")
        result = wine.run([wine.INSTALLER, "-silent", "-dir", wine.win_path(folder)])
        self.assertEqual(result.returncode, 0, result.stderr)
        return {day_before, time.strftime("%Y%m%d")}

    def test_silent_install_enters_each_folder_with_its_values(self):
        folders = [os.path.join(self.make_dir(), "Games", "VANTERHOLME"), os.path.join(self.make_dir(), "second")]
        for folder in folders:
            days = self.install_silently(folder)
            typed = wine.win_path(folder)
            entry = apps_list.read_entry(typed)
            self.assertIsNotNone(entry, "no entry for " + typed)
            self.assertIn(entry.pop("InstallDate"), days)
            launcher = '"%s\\VANTERHOLME_Launcher.exe"' % typed
            self.assertEqual(entry, {
                "DisplayName": apps_list.DISPLAY_NAME, "DisplayVersion": "0.9.0", "Publisher": publisher(),
                "DisplayIcon": typed + "\\vanterholme.ico", "InstallLocation": typed,
                "EstimatedSize": apps_list.listed_size_kib(folder),
                "UninstallString": launcher + " -uninstall", "QuietUninstallString": launcher + " -uninstall -quiet",
                "NoModify": 1, "NoRepair": 1})
            # Wine's own list of apps reads per-user entries too ("KEY|||NAME", the name in the
            # console's code page).
            listed = wine.run(["uninstaller", "--list"]).stdout.decode(errors="replace").splitlines()
            self.assertIn(apps_list.key_name(typed), [line.split("|||")[0] for line in listed])

    def test_the_launchers_update_keeps_version_and_size_true(self):
        self.install_silently(self.install)
        before = apps_list.read_entry(wine.win_path(self.install))
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            files = [(n, payload.read(n)) for n in ("VANTERHOLME.exe", "VANTERHOLME_Launcher.exe", "vanterholme.ico")]
        files.append(("data/pack.bin", os.urandom(300 * 1024)))
        self.publish("0.9.1", files + [(".vanterholme/file-list.txt", file_list(files))])
        self.assertEqual(self.launch("-manifest", self.manifest_url, "-game-exe", ""),
                         ["[launcher] successfully updated to v0.9.1!"])
        after = apps_list.read_entry(wine.win_path(self.install))
        self.assertEqual(after["DisplayVersion"], "0.9.1")
        self.assertEqual(after["EstimatedSize"], apps_list.listed_size_kib(self.install))
        self.assertGreater(after["EstimatedSize"], before["EstimatedSize"] + 299)
        self.assertEqual({k: v for k, v in after.items() if k not in ("DisplayVersion", "EstimatedSize")},
                         {k: v for k, v in before.items() if k not in ("DisplayVersion", "EstimatedSize")})


if __name__ == "__main__":
    import unittest
    unittest.main()
