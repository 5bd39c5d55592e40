"""The real installer under Wine, silent mode: exit statuses, the files it installs, the
folder it chooses, and its command line."""

import hashlib
import os
import zipfile

from tests.e2e import wine

PAYLOAD_NAMES = ["VANTERHOLME.exe", "VANTERHOLME_Launcher.exe", "vanterholme.ico", ".vanterholme/file-list.txt",
                 "version.txt"]
# What the install folder holds at its top: the list sits in a folder of its own.
INSTALLED_NAMES = sorted({name.split("/")[0] for name in PAYLOAD_NAMES})


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


class SilentInstall(wine.WineTestCase):
    def assert_installed(self, folder):
        self.assertTrue(os.path.isdir(folder), folder)
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            for name in PAYLOAD_NAMES:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertEqual(f.read(), payload.read(name), name)
        self.assertEqual(sorted(os.listdir(folder)), INSTALLED_NAMES)
        with open(os.path.join(folder, "version.txt"), "rb") as f:
            self.assertEqual(f.read(), b"0.9.0\n")

    def test_payload_has_the_shipped_shape(self):
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            infos = payload.infolist()
            self.assertEqual([i.filename for i in infos], PAYLOAD_NAMES)
            for info in infos:
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, info.filename)
                self.assertFalse(info.flag_bits & 0x8, "data descriptor on " + info.filename)
            self.assertEqual(payload.comment, b"")
            with open(wine.LAUNCHER, "rb") as f:
                self.assertEqual(payload.read("VANTERHOLME_Launcher.exe"), f.read())
            # The list names every other file but version.txt, with its size and digest: the
            # installed version is the base the launcher's first update plans from.
            listed = ["vanterholme file list 1"]
            for name in PAYLOAD_NAMES[:3]:
                data = payload.read(name)
                listed.append("file\t%s\t%d\t%s" % (hashlib.sha256(data).hexdigest(), len(data), name))
            self.assertEqual(payload.read(".vanterholme/file-list.txt").decode(), "\n".join(listed + ["end", ""]))
        # The archive sits in the installer's image unchanged.
        with open(wine.PAYLOAD, "rb") as f:
            archive = f.read()
        with open(wine.INSTALLER, "rb") as f:
            self.assertIn(archive, f.read())

    def test_installs_into_a_new_folder(self):
        base = self.make_dir()
        target = os.path.join(base, "new", "place")
        result = wine.run([wine.INSTALLER, "-silent", "-dir", wine.win_path(target)])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout + result.stderr, b"")
        self.assert_installed(target)
        # Again over the existing install: every file rewritten, still exit 0.
        with open(os.path.join(target, "version.txt"), "wb") as f:
            f.write(b"junk")
        result = wine.run([wine.INSTALLER, "--silent", "--dir=" + wine.win_path(target)])
        self.assertEqual(result.returncode, 0)
        self.assert_installed(target)

    def test_relative_and_dot_folders(self):
        base = self.make_dir()
        result = wine.run([wine.INSTALLER, "-silent", "-dir", "rel\\x"], cwd=base)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_installed(os.path.join(base, "rel", "x"))

        here = os.path.join(base, "here")
        os.makedirs(here)
        result = wine.run([wine.INSTALLER, "-silent", "-dir", "."], cwd=here)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_installed(here)

    def test_default_folder_follows_localappdata_then_userprofile(self):
        base = self.make_dir()
        local = os.path.join(base, "local")
        result = wine.run_with_windows_env(wine.INSTALLER, ["-silent"], {"LOCALAPPDATA": wine.win_path(local) + "\\"})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assert_installed(os.path.join(local, "Programs", "VANTERHOLME"))

        home = os.path.join(base, "home")
        result = wine.run_with_windows_env(
            wine.INSTALLER, ["-silent"], {"LOCALAPPDATA": None, "USERPROFILE": wine.win_path(home)})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assert_installed(os.path.join(home, "AppData", "Local", "Programs", "VANTERHOLME"))

    def test_default_folder_under_chinese_profiles(self):
        """Players' profile folders carry their names: 张三, or a name with a character beyond
        the Basic Multilingual Plane (two UTF-16 units, 𠀋), which must survive every
        conversion between the system's UTF-16 and our UTF-8."""
        base = self.make_dir()
        cases = [
            ({"LOCALAPPDATA": None, "USERPROFILE": wine.win_path(os.path.join(base, "张三"))},
             os.path.join(base, "张三", "AppData", "Local", "Programs", "VANTERHOLME")),
            ({"LOCALAPPDATA": wine.win_path(os.path.join(base, "𠀋 李四", "AppData", "Local"))},
             os.path.join(base, "𠀋 李四", "AppData", "Local", "Programs", "VANTERHOLME")),
        ]
        for windows_env, folder in cases:
            with self.subTest(folder=folder):
                result = wine.run_with_windows_env(wine.INSTALLER, ["-silent"], windows_env)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assert_installed(folder)

    def test_failure_is_silent_with_status_1(self):
        base = self.make_dir()
        with open(os.path.join(base, "file"), "w") as f:
            f.write("x")
        result = wine.run([wine.INSTALLER, "-silent", "-dir", wine.win_path(os.path.join(base, "file", "sub"))])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout + result.stderr, b"")

    def test_shortcuts_only_when_asked(self):
        """Silent mode runs the shortcut script only with -shortcuts, both shortcuts then, after
        the install; a stand-in powershell first on the path records what it was given."""
        fake = os.path.join(wine.WIN_TREE, "bin", "fake-powershell")
        if not os.path.exists(os.path.join(fake, "powershell.exe")):
            self.skipTest("build the Windows test tools first")
        base = self.make_dir()
        record = os.path.join(base, "powershell.record")
        env = {"WINEPATH": wine.win_path(fake), "VH_FAKE_POWERSHELL_RECORD": wine.win_path(record)}
        for args, runs in ((["-silent"], 0), (["-silent", "-shortcuts"], 1)):
            with self.subTest(args=args):
                target = os.path.join(base, "x%d" % runs)
                result = wine.run([wine.INSTALLER] + args + ["-dir", wine.win_path(target)], env=env)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assert_installed(target)
                recorded = b""
                if os.path.exists(record):
                    with open(record, "rb") as f:
                        recorded = f.read()
                self.assertEqual(recorded.count(b"\0\0\n"), runs)
        self.assertIn(b"if ($true) { $dirs += [Environment]::GetFolderPath('Desktop') }", recorded)
        self.assertIn(b"if ($true) { $dirs += (Join-Path ([Environment]::GetFolderPath('StartMenu'))", recorded)

    def test_command_line(self):
        program = wine.win_path(wine.INSTALLER)
        usage = ("Usage of %s:\n  -dir string\n    \tTarget install directory\n"
                 "  -shortcuts\n    \tSilent mode: also create the desktop and start-menu shortcuts\n"
                 "  -silent\n    \tSilent unattended install\n" % program).encode()
        result = wine.run([wine.INSTALLER, "-h"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, usage)

        result = wine.run([wine.INSTALLER, "-verbose"])
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, b"flag provided but not defined: -verbose\n" + usage)

        result = wine.run([wine.INSTALLER, "-silent=maybe"])
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, b'invalid boolean value "maybe" for -silent: parse error\n' + usage)


def assert_icon_group_1_is_the_only_resource(test, program):
    from tests.e2e import pe
    tree = pe.resources(program)
    # RT_ICON (3) holds the images of RT_GROUP_ICON (14) 1; no manifest, no version record.
    test.assertEqual(sorted(tree), [3, 14], program)
    test.assertEqual(tree[14], [1], program)
    test.assertEqual(len(tree[3]), 6, program)


class ProgramImages(wine.WineTestCase):
    def test_icon_group_1_is_the_only_resource(self):
        for program in (wine.INSTALLER, wine.LAUNCHER):
            assert_icon_group_1_is_the_only_resource(self, program)

    def test_unsigned_unless_a_certificate_is_set(self):
        from tests.e2e import pe
        with open(os.path.join(wine.WIN_TREE, "CMakeCache.txt")) as f:
            if any(line.startswith("VH_SIGN_CERT:") and line.strip().split("=", 1)[1] for line in f):
                self.skipTest("this tree is configured to sign")
        for program in (wine.INSTALLER, wine.LAUNCHER):
            self.assertEqual(pe.certificate_table(program), (0, 0), program)

    def test_installer_imports_only_kernel32_and_msvcrt(self):
        # Everything else, the window's libraries included, is bound by name from the system
        # directory at first use: a DLL planted beside the installer must never be loaded.
        from tests.e2e import pe
        imported = pe.imports(wine.INSTALLER)
        self.assertIn("kernel32.dll", [name.lower() for name in imported])
        unexpected = [name for name in imported if name.lower() not in ("kernel32.dll", "msvcrt.dll")]
        self.assertEqual(unexpected, [], "the installer imports more than KERNEL32.dll and msvcrt.dll")
