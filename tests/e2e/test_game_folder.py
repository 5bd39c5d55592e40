"""A game folder as the payload: a build of its own (build/windows-game) with VH_GAME_DIR
naming a folder of 2,000 files in nested folders, Chinese names among them, and a data-file
limit small enough that the payload travels in several data files beside the installer. The
install equals the build's install tree, which equals the folder plus the launcher, the icon,
version.txt and the list; a renamed installer still finds its data files; a missing, short or
foreign data file is refused before anything is written."""

import hashlib
import os
import shutil
import subprocess

from tests.e2e import release, wine

GAME_TREE = os.path.join(wine.ROOT, "build", "windows-game")
GAME_DIR = os.path.join(wine.ROOT, "build", "e2e-game", "game")
LIMIT = 1 << 20
INSTALLER = os.path.join(GAME_TREE, "bin", "vanterholme_installer.exe")
INSTALL_TREE = os.path.join(GAME_TREE, "install-tree")


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


def write_if_changed(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    with open(path, "wb") as f:
        f.write(data)


def noise(size, seed):
    """Bytes that deflate cannot shrink, the same on every run (so the build is not redone)."""
    out = bytearray()
    block = seed.encode()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def make_game():
    for i in range(2000):
        folder = "关卡%02d/区域%d" % (i % 25, i % 7) if i % 3 else "data/pack%d" % (i % 11)
        name = "存档说明%d.txt" % i if i % 10 == 0 else "file%04d.dat" % i
        write_if_changed(os.path.join(GAME_DIR, folder, name), ("content of %d\n" % i).encode() * (i % 50 + 1))
    write_if_changed(os.path.join(GAME_DIR, "data", "big.bin"), noise(3 * LIMIT + 12345, "big"))
    with open(os.path.join(wine.DIST, "VANTERHOLME.exe"), "rb") as f:
        write_if_changed(os.path.join(GAME_DIR, "VANTERHOLME.exe"), f.read())


def tree_digests(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = (os.path.getsize(path), hashlib.sha256(f.read()).hexdigest())
    return found


class GameFolderPayload(release.ServedTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        make_game()
        configure = ["cmake", "--preset", "windows", "-B", GAME_TREE, "-DVH_GAME_DIR=" + GAME_DIR,
                     "-DVH_DATA_FILE_LIMIT=%d" % LIMIT, "-DVH_VERSION=1.0.0"]
        build = ["cmake", "--build", GAME_TREE, "-j", "2", "--target", "vanterholme_installer"]
        for command in (configure, build):
            done = subprocess.run(command, cwd=wine.ROOT, capture_output=True, text=True)
            if done.returncode != 0:
                raise AssertionError("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))
        cls.data_files = sorted(n for n in os.listdir(os.path.dirname(INSTALLER)) if n.startswith("vanterholme-data-"))

    def copy_installer(self, name="vanterholme_installer.exe"):
        """The installer and its data files in a folder of their own, as a player downloads them."""
        folder = self.make_dir()
        shutil.copy(INSTALLER, os.path.join(folder, name))
        for data in self.data_files:
            shutil.copy(os.path.join(os.path.dirname(INSTALLER), data), folder)
        return folder

    def test_the_install_tree_is_the_folder_and_the_four_files(self):
        self.assertGreaterEqual(len(self.data_files), 3)
        tree = tree_digests(INSTALL_TREE)
        game = tree_digests(GAME_DIR)
        extra = {"VANTERHOLME_Launcher.exe", "vanterholme.ico", "version.txt", os.path.join(".vanterholme", "file-list.txt")}
        self.assertEqual(set(tree), set(game) | extra)
        for name, digest in game.items():
            self.assertEqual(tree[name], digest, name)
        with open(os.path.join(INSTALL_TREE, "version.txt"), "rb") as f:
            self.assertEqual(f.read(), b"1.0.0\n")
        with open(os.path.join(INSTALL_TREE, ".vanterholme", "file-list.txt"), encoding="utf-8") as f:
            listed = {line.split("\t")[3]: (int(line.split("\t")[2]), line.split("\t")[1])
                      for line in f.read().splitlines() if line.startswith("file\t")}
        self.assertEqual(listed, {n.replace(os.sep, "/"): d for n, d in tree.items()
                                  if n not in ("version.txt", os.path.join(".vanterholme", "file-list.txt"))})
        # The signed program stays within its limit; the rest is in the data files.
        self.assertLess(os.path.getsize(INSTALLER), LIMIT + (4 << 20))

    def test_silent_install_equals_the_tree_also_when_renamed(self):
        for name in ("vanterholme_installer.exe", "vanterholme_installer (1).exe"):
            with self.subTest(name=name):
                folder = self.copy_installer(name)
                target = os.path.join(self.make_dir(), "游戏")
                result = wine.run([os.path.join(folder, name), "-silent", "-dir", wine.win_path(target)], timeout=600)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(tree_digests(target), tree_digests(INSTALL_TREE))

    def test_the_window_names_a_missing_data_file(self):
        """Pressing install with a data file missing: the window says which, and nothing is made."""
        from tests.e2e.test_installer_window import DRIVER, Driver
        if not os.path.exists(DRIVER):
            self.skipTest("build the Windows test tools first: %s is missing" % DRIVER)
        folder = self.copy_installer()
        os.remove(os.path.join(folder, self.data_files[-1]))
        installer = subprocess.Popen(["wine", os.path.join(folder, "vanterholme_installer.exe")], env=wine.wine_env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        driver = Driver()

        def end():
            driver.close()
            if installer.poll() is None:
                installer.kill()
            installer.wait()
        self.addCleanup(end)
        wine.wait_for(lambda: driver("find 1000")["ok"], "the installer window")
        target = os.path.join(self.make_dir(), "游戏")
        driver.ok("settext 101 " + wine.win_path(target))
        driver.ok("click 107")
        box = driver.ok("dialog 60000")
        self.assertEqual(box["title"], "安装失败")
        message = " ".join(c["text"] for c in box["controls"])
        self.assertIn("找不到数据文件 %s" % self.data_files[-1], message)
        self.assertFalse(os.path.exists(target))
        driver.ok("dialogclick 1")

    def test_a_disk_that_fills_midway_leaves_nothing_of_the_game(self):
        """A small tmpfs in the servers' private mount namespace, whose bytes suffice (the free
        space check passes) but whose inodes run out part-way through the 2,000 files: the
        install fails, and the folder holds the player's file alone."""
        disk = self.make_dir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,nr_inodes=600", "vh-e2e-full", disk],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.strip())
        self.addCleanup(lambda: subprocess.run(["umount", disk], capture_output=True))
        target = os.path.join(disk, "游戏")
        os.makedirs(target)
        with open(os.path.join(target, "玩家的文件.txt"), "wb") as f:
            f.write(b"mine")
        folder = self.copy_installer()
        result = wine.run([os.path.join(folder, "vanterholme_installer.exe"), "-silent", "-dir", wine.win_path(target)],
                          timeout=600)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(os.listdir(target), ["玩家的文件.txt"])
        with open(os.path.join(target, "玩家的文件.txt"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        # With inodes enough, the same disk takes the game: it was the disk filling that failed.
        remounted = subprocess.run(["mount", "-o", "remount,nr_inodes=10000", disk], capture_output=True, text=True)
        self.assertEqual(remounted.returncode, 0, remounted.stderr)
        result = wine.run([os.path.join(folder, "vanterholme_installer.exe"), "-silent", "-dir", wine.win_path(target)],
                          timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(len(tree_digests(target)), len(tree_digests(INSTALL_TREE)) + 1)

    def test_the_install_tree_is_the_first_cumulative_base(self):
        """A player's install of 1.0.0 takes 1.0.1, published with the build's install tree as
        its -base, through the real launcher: the install then holds 1.0.1 exactly."""
        host, port, _, www = self.servers
        work = self.make_dir()
        site = "game-folder-%d" % os.getpid()
        root = os.path.join(www, site)
        self.addCleanup(lambda: shutil.rmtree(root, ignore_errors=True))
        newer = os.path.join(work, "release-1.0.1")
        shutil.copytree(INSTALL_TREE, newer, ignore=shutil.ignore_patterns(".vanterholme", "version.txt"))
        write_if_changed(os.path.join(newer, "关卡03", "区域3", "file0003.dat"), b"changed in 1.0.1\n")
        write_if_changed(os.path.join(newer, "新内容", "地图.dat"), b"new in 1.0.1\n")
        os.remove(os.path.join(newer, "data", "pack0", "存档说明0.txt"))
        published = subprocess.run([release.RELEASE_TOOL, "publish", "-key", release.DEV_KEY, "-src", newer,
                                    "-version", "1.0.1", "-root", root, "-base", INSTALL_TREE], capture_output=True)
        self.assertEqual(published.returncode, 0, published.stderr)

        target = os.path.join(self.make_dir(), "游戏")
        installed = wine.run([INSTALLER, "-silent", "-dir", wine.win_path(target)], timeout=600)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        manifest_url = "https://%s:%s/%s/api/v1/updates/manifest.json" % (host, port, site)
        run = wine.run([os.path.join(target, "VANTERHOLME_Launcher.exe"), "-check-only", "-manifest", manifest_url],
                       timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"successfully updated to v1.0.1!", run.stderr)
        got = tree_digests(target)
        for own in ("version.txt", "launcher.log", os.path.join(".vanterholme", "file-list.txt")):
            got.pop(own, None)
        self.assertEqual(got, tree_digests(newer))
        with open(os.path.join(target, "version.txt"), "rb") as f:
            self.assertEqual(f.read(), b"1.0.1\n")

    def test_a_data_file_not_the_one_built_installs_nothing(self):
        def missing(path, _):
            os.remove(path)

        def short(path, _):
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) - 1)

        def foreign(path, folder):
            # Another data file of the same size: right length, wrong bytes.
            shutil.copy(os.path.join(folder, self.data_files[1]), path)

        for what, change in (("missing", missing), ("short", short), ("foreign", foreign)):
            with self.subTest(what=what):
                folder = self.copy_installer()
                change(os.path.join(folder, self.data_files[0]), folder)
                base = self.make_dir()
                with open(os.path.join(base, "玩家的文件.txt"), "wb") as f:
                    f.write(b"mine")
                result = wine.run([os.path.join(folder, "vanterholme_installer.exe"), "-silent", "-dir",
                                   wine.win_path(os.path.join(base, "game"))], timeout=600)
                self.assertEqual(result.returncode, 1, what)
                self.assertEqual(sorted(os.listdir(base)), ["玩家的文件.txt"], what)


HUGE_TREE = os.path.join(wine.ROOT, "build", "windows-huge")
HUGE_DIR = os.path.join(wine.ROOT, "build", "e2e-game", "huge")
HUGE_SIZE = (4 << 30) + 12345


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


class HugeFile(wine.WineTestCase):
    """A file past 4 GiB that compresses well (zeros, sparse in the game folder so that it takes
    no disk there): its size travels as ZIP64 through the payload and its data files, and the
    install holds it byte for byte. One real copy at a time: the install tree's is removed once
    built, the installed one at the end."""

    def test_a_file_past_4_gib(self):
        os.makedirs(HUGE_DIR, exist_ok=True)
        with open(os.path.join(wine.DIST, "VANTERHOLME.exe"), "rb") as f:
            write_if_changed(os.path.join(HUGE_DIR, "VANTERHOLME.exe"), f.read())
        huge = os.path.join(HUGE_DIR, "数据", "huge.pak")
        os.makedirs(os.path.dirname(huge), exist_ok=True)
        if not os.path.exists(huge) or os.path.getsize(huge) != HUGE_SIZE:
            with open(huge, "wb") as f:
                f.truncate(HUGE_SIZE)
        configure = ["cmake", "--preset", "windows", "-B", HUGE_TREE, "-DVH_GAME_DIR=" + HUGE_DIR,
                     "-DVH_DATA_FILE_LIMIT=%d" % LIMIT]
        build = ["cmake", "--build", HUGE_TREE, "-j", "2", "--target", "vanterholme_installer"]
        for command in (configure, build):
            done = subprocess.run(command, cwd=wine.ROOT, capture_output=True, text=True)
            if done.returncode != 0:
                raise AssertionError("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))
        tree_copy = os.path.join(HUGE_TREE, "install-tree", "数据", "huge.pak")
        if os.path.exists(tree_copy):
            self.assertEqual(os.path.getsize(tree_copy), HUGE_SIZE)
            os.remove(tree_copy)
        with open(os.path.join(HUGE_TREE, "install-tree", ".vanterholme", "file-list.txt"), encoding="utf-8") as f:
            self.assertIn("\t%d\t数据/huge.pak\n" % HUGE_SIZE, f.read())

        program = os.path.join(HUGE_TREE, "bin", "vanterholme_installer.exe")
        target = os.path.join(self.make_dir(), "游戏")
        result = wine.run([program, "-silent", "-dir", wine.win_path(target)], timeout=900)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        installed = os.path.join(target, "数据", "huge.pak")
        try:
            self.assertEqual(os.path.getsize(installed), HUGE_SIZE)
            self.assertEqual(sha256_of(installed), sha256_of(huge))
        finally:
            os.remove(installed)
