"""The publisher's key and manifest URL reach both builds: `make VH_PUBLIC_KEY=...` configures
the native tools (whose `verify` checks releases with them) and the Windows programs alike, and
a Windows build configured with values the native build does not have is refused, since its
`verify` would check every release against another key than the launcher's."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from tests.e2e import wine

KEY = "ab" * 32
URL = "https://updates.example.com/game/api/v1/updates/manifest.json"


class PublisherSettings(unittest.TestCase):
    def test_make_gives_both_builds_the_same_settings(self):
        planned = subprocess.run(["make", "-n", "windows", "VH_PUBLIC_KEY=" + KEY, "VH_MANIFEST_URL=" + URL],
                                 cwd=wine.ROOT, capture_output=True, text=True)
        self.assertEqual(planned.returncode, 0, planned.stderr)
        configures = [line for line in planned.stdout.splitlines() if line.startswith("cmake --preset ")]
        self.assertEqual([line.split()[2] for line in configures], ["native", "windows"], planned.stdout)
        for line in configures:
            self.assertIn("-DVH_PUBLIC_KEY=" + KEY, line)
            self.assertIn("-DVH_MANIFEST_URL=" + URL, line)

    def test_every_setting_of_the_readme_reaches_both_builds_through_make(self):
        with open(os.path.join(wine.ROOT, "README.md"), encoding="utf-8") as f:
            table = [line for line in f if line.startswith("| `VH_")]
        names = sorted({name for line in table for name in re.findall(r"`(VH_[A-Z0-9_]+)`", line.split("|")[1])})
        self.assertIn("VH_GAME_DIR", names)
        self.assertIn("VH_DATA_FILE_LIMIT", names)
        planned = subprocess.run(["make", "-n", "windows"] + ["%s=v-%s" % (n, n) for n in names],
                                 cwd=wine.ROOT, capture_output=True, text=True)
        self.assertEqual(planned.returncode, 0, planned.stderr)
        configures = [line for line in planned.stdout.splitlines() if line.startswith("cmake --preset ")]
        self.assertEqual(len(configures), 2, planned.stdout)
        for line in configures:
            for name in names:
                self.assertIn("-D%s=v-%s" % (name, name), line)

    def test_an_unknown_setting_is_an_error(self):
        planned = subprocess.run(["make", "-n", "windows", "VH_GAME_FOLDER=/srv/game"], cwd=wine.ROOT,
                                 capture_output=True, text=True)
        self.assertNotEqual(planned.returncode, 0)
        self.assertIn("unknown setting VH_GAME_FOLDER", planned.stderr)
        tree = tempfile.mkdtemp(prefix="vh-e2e-settings-")
        self.addCleanup(shutil.rmtree, tree, True)
        configured = subprocess.run(["cmake", "--preset", "native", "-B", tree, "-DVH_GAME_FOLDER=/srv/game"],
                                    cwd=wine.ROOT, capture_output=True, text=True)
        self.assertNotEqual(configured.returncode, 0, configured.stdout)
        self.assertIn("unknown setting VH_GAME_FOLDER", " ".join(configured.stderr.split()))

    def test_windows_build_with_another_key_than_the_native_tools_is_refused(self):
        if not os.path.exists(os.path.join(wine.ROOT, "build", "native", "CMakeCache.txt")):
            self.skipTest("needs the native build")
        tree = tempfile.mkdtemp(prefix="vh-e2e-settings-")
        self.addCleanup(shutil.rmtree, tree, True)
        for setting, value in (("VH_PUBLIC_KEY", KEY), ("VH_MANIFEST_URL", URL)):
            with self.subTest(setting):
                configured = subprocess.run(["cmake", "--preset", "windows", "-B", tree, "-D%s=%s" % (setting, value)],
                                            cwd=wine.ROOT, capture_output=True, text=True)
                self.assertNotEqual(configured.returncode, 0, configured.stdout)
                message = " ".join(configured.stderr.split())
                self.assertIn("%s is \"%s\" here" % (setting, value), message)
                self.assertIn("make %s=VALUE" % setting, message)
                shutil.rmtree(tree, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
