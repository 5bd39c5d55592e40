"""The real installer window under Wine, on a private Xvfb screen, driven from a second
Windows program (tests/tools/window_driver.cpp) as a person would: read what the window
shows, type into the folder box, press buttons. A stand-in powershell.exe first on the path
records the shortcut script and can hold the install at position 95 until released; the
stand-in game records where it was started. Screenshots of each state are saved under
build/screenshots (VH_SCREENSHOT_DIR) and a few of their pixels checked.

The figures printed by Responsiveness are for reading, not pass or fail."""

import json
import os
import select
import statistics
import subprocess
import sys
import time
import unittest
import zipfile
import zlib

from tests.e2e import processes, wine

DRIVER = os.path.join(wine.WIN_TREE, "bin", "window_driver.exe")
FAKE_POWERSHELL_DIR = os.path.join(wine.WIN_TREE, "bin", "fake-powershell")
SCREENSHOTS = os.environ.get("VH_SCREENSHOT_DIR", os.path.join(wine.ROOT, "build", "screenshots"))
SCREEN = (1024, 768)

CLASS = "VANTERHOLMEInstallerWnd"
TITLE = "《岚石前哨 VANTERHOLME》安装程序"
READY = "准备就绪 · 安装到本机用户目录，无需管理员权限。"
SHORTCUTS_STEP = "正在创建桌面与开始菜单快捷方式..."
FINISHED = "安装完成！已配置图标与自动更新支持。"
FINISH_AND_START = "完成并启动游戏 ▶"
INPUT_IDS = (101, 102, 103, 104)

# class, text (None: checked separately), style, x, y, width, height, id; in creation order.
CONTROLS = [
    ("Static", "安装目标位置：", 0x50000000, 26, 120, 200, 22, 0),
    ("Edit", None, 0x50810080, 26, 146, 420, 28, 101),
    ("Button", "浏览目录...", 0x50010000, 456, 145, 102, 30, 102),
    ("Button", "创建桌面快捷方式（含定制图标，点击秒开游戏）", 0x50010003, 26, 192, 460, 24, 103),
    ("Button", "创建开始菜单程序组快捷方式", 0x50010003, 26, 222, 460, 24, 104),
    ("Static", READY, 0x50000000, 26, 266, 532, 22, 106),
    ("msctls_progress32", "", 0x50000000, 26, 294, 532, 24, 105),
    ("Button", "取消", 0x50010000, 26, 336, 100, 34, 108),
    ("Button", "立即安装", 0x50010001, 408, 336, 150, 34, 107),
]
WS_BORDER = 0x00800000

# Colours of the painted window, (R, G, B) at client coordinates.
HEADER = (11, 20, 32)
ACCENT = (77, 226, 242)
BACKGROUND = (240, 244, 246)
PIXELS = [((580, 8), HEADER), ((300, 90), HEADER), ((10, 97), ACCENT), ((580, 99), ACCENT),
          ((300, 104), BACKGROUND), ((570, 200), BACKGROUND), ((10, 380), BACKGROUND)]

def setUpModule():
    for path in (DRIVER, os.path.join(FAKE_POWERSHELL_DIR, "powershell.exe")):
        if not os.path.exists(path):
            raise unittest.SkipTest("build the Windows test tools first: %s is missing" % path)
    wine.start_session(SCREEN)


def tearDownModule():
    wine.end_session()


class Driver:
    """The window driver: one command line in, one JSON answer out."""

    def __init__(self):
        self.process = subprocess.Popen(["wine", DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=wine.wine_env())
        self.pending = b""

    def __call__(self, command, timeout=120):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.process.stdout], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(self.process.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                raise AssertionError("window driver gave no answer to %r" % command)
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def ok(self, command, timeout=120):
        answer = self(command, timeout)
        if not answer["ok"]:
            raise AssertionError("%s: %s" % (command, answer["error"]))
        return answer

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.close()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def png_pixels(path):
    """(width, height, pixel(x, y) -> (r, g, b)) of an 8-bit RGB or RGBA PNG without interlace,
    as ImageMagick's import writes it."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    depth, colour, interlace = header[8], header[9], header[12]
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG form"
    step = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - step] if i >= step else 0
            up = previous[i]
            upper_left = previous[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else upper_left)
                row[i] = (row[i] + predictor) & 0xFF
        rows.append(row)
        previous = row
    return width, height, lambda x, y: tuple(rows[y][x * step:x * step + 3])


def expected_script(folder, target, icon, desktop, start_menu):
    def doubled(text):
        for mark in "'\u2018\u2019\u201a\u201b":
            text = text.replace(mark, mark * 2)
        return text
    lines = [
        "$ws = New-Object -ComObject WScript.Shell",
        "$dirs = @()",
        "if (%s) { $dirs += [Environment]::GetFolderPath('Desktop') }" % ("$true" if desktop else "$false"),
        "if (%s) { $dirs += (Join-Path ([Environment]::GetFolderPath('StartMenu')) 'Programs') }"
        % ("$true" if start_menu else "$false"),
        "foreach ($dir in $dirs) {",
        "  if ($dir -and (Test-Path $dir)) {",
        "    $lnk = $ws.CreateShortcut((Join-Path $dir '岚石前哨 VANTERHOLME.lnk'))",
        "    $lnk.TargetPath = '%s'" % doubled(target),
        "    $lnk.WorkingDirectory = '%s'" % doubled(folder),
        "    $lnk.IconLocation = '%s,0'" % doubled(icon),
        "    $lnk.Save()",
        "  }",
        "}",
    ]
    return "\n" + "".join(line + "\n" for line in lines)


class WindowTestCase(wine.WineTestCase):
    def setUp(self):
        self.work = self.make_dir()
        self.powershell_record = os.path.join(self.work, "powershell.record")
        self.powershell_release = os.path.join(self.work, "powershell.release")
        self.game_record = os.path.join(self.work, "game.record")
        self.installer = None
        self.driver = None

    def tearDown(self):
        if self.driver:
            self.driver.close()
        if self.installer and self.installer.poll() is None:
            self.installer.kill()
            self.installer.wait()
        # A stand-in powershell still held would outlive the test.
        with open(self.powershell_release, "w"):
            pass
        self.programs_ended()

    def programs_ended(self):
        """Waits for every program this test's installer started to end: the installer, the
        stand-in powershell and the game carry the game record's name. Those still there after
        the bound are ended, and the test fails naming them."""
        processes.end_all("VANTERHOLME_GAME_RECORD", wine.win_path(self.game_record),
                          "the installer's programs to end")

    def powershell_held(self):
        """Waits for the one run of the stand-in powershell that holds the install, once it has
        written its record: the installer waits for it, but a test may end the installer first."""
        def complete():
            try:
                with open(self.powershell_record, "rb") as f:
                    return f.read().endswith(b"\0\0\n")
            except FileNotFoundError:
                return False
        wine.wait_for(complete, "the stand-in powershell's record")

    def start(self, args=(), hold_shortcuts=False, windows_env=None, program=wine.INSTALLER, extra_env=None):
        """Starts the installer window (`program`) and a driver that has found it; with
        `windows_env`, from a Windows parent that sets those variables (wine.windows_env_command)."""
        env = dict(extra_env or {})
        env.update({
            "WINEPATH": wine.win_path(FAKE_POWERSHELL_DIR),
            "VH_FAKE_POWERSHELL_RECORD": wine.win_path(self.powershell_record),
            "VANTERHOLME_GAME_RECORD": wine.win_path(self.game_record),
        })
        if hold_shortcuts:
            env["VH_FAKE_POWERSHELL_WAIT"] = wine.win_path(self.powershell_release)
        argv = ["wine", program] + list(args)
        if windows_env:
            argv, extra, script = wine.windows_env_command(program, args, windows_env)
            self.addCleanup(os.unlink, script)
            env.update(extra)
        self.installer = subprocess.Popen(argv, env=wine.wine_env(env), stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        self.driver = Driver()
        deadline = time.monotonic() + 60
        while not self.driver("find 1000")["ok"]:
            if self.installer.poll() is not None:
                self.fail("the installer ended with status %d before its window was up" % self.installer.returncode)
            if time.monotonic() > deadline:
                self.fail("the installer window did not appear")
        return self.driver

    def read(self):
        window = self.driver.ok("read")
        window["by_id"] = {c["id"]: c for c in window["controls"]}
        return window

    def assert_state(self, window, inputs, install, install_text, cancel_text, status, position):
        by_id = window["by_id"]
        for control_id in INPUT_IDS:
            self.assertEqual(by_id[control_id]["enabled"], inputs, control_id)
        self.assertEqual((by_id[107]["enabled"], by_id[107]["text"]), (install, install_text))
        self.assertEqual((by_id[108]["enabled"], by_id[108]["text"]), (True, cancel_text))
        self.assertEqual(by_id[106]["text"], status)
        self.assertEqual(by_id[105]["pos"], position)

    def wait_ended(self):
        self.driver.ok("gone 30000")
        self.assertEqual(self.installer.wait(30), 0)

    def screenshot(self, name, window, check_pixels=True):
        """Saves the screen and checks the painted colours at a few points of the window."""
        os.makedirs(SCREENSHOTS, exist_ok=True)
        path = os.path.join(SCREENSHOTS, "installer-%s.png" % name)
        subprocess.run(["import", "-window", "root", "png24:" + path], env=wine.wine_env(), check=True,
                       capture_output=True)
        if not check_pixels:
            return path
        _, _, pixel = png_pixels(path)
        left, top = window["client"][0], window["client"][1]
        for (x, y), colour in PIXELS:
            self.assertEqual(pixel(left + x, top + y), colour, "%s at client (%d, %d)" % (name, x, y))
        return path

    def powershell_runs(self):
        """The argument lists the stand-in powershell received, one per run."""
        if not os.path.exists(self.powershell_record):
            return []
        with open(self.powershell_record, "rb") as f:
            data = f.read()
        # Each argument is followed by a NUL, each run by one more NUL and a line feed.
        self.assertTrue(data.endswith(b"\0\0\n"), data[-20:])
        return [[arg.decode() for arg in run.split(b"\0")] for run in data[:-3].split(b"\0\0\n")]

    def assert_payload_installed(self, folder):
        with zipfile.ZipFile(wine.PAYLOAD) as payload:
            for name in payload.namelist():
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertEqual(f.read(), payload.read(name), name)
            self.assertEqual(sorted(os.listdir(folder)), sorted({n.split("/")[0] for n in payload.namelist()}))


class IdleWindow(WindowTestCase):
    def test_layout_texts_and_cancel(self):
        # The folder option does not reach the window.
        driver = self.start(["-dir", "D:\\elsewhere"])
        window = self.read()
        self.assertEqual((window["title"], window["class"]), (TITLE, CLASS))
        self.assertEqual(window["style"] & 0x10CA0000, 0x10CA0000)
        self.assertEqual(window["style"] & 0x00050000, 0, "sizing frame or maximise box")
        left, top = (SCREEN[0] - 590) // 2, (SCREEN[1] - 410) // 2
        self.assertEqual(window["window"], [left, top, left + 590, top + 410])

        got = [(c["class"], c["text"], c["style"], c["x"], c["y"], c["w"], c["h"], c["id"])
               for c in window["controls"]]
        self.assertEqual(len(got), len(CONTROLS))
        for actual, expected in zip(got, CONTROLS):
            if expected[0] == "Edit":
                # Wine reports an edit control's style without WS_BORDER once it is created.
                self.assertIn(actual[2], (expected[2], expected[2] & ~WS_BORDER))
                self.assertTrue(actual[1].endswith("\\AppData\\Local\\Programs\\VANTERHOLME"), actual[1])
                self.assertEqual(actual[3:], expected[3:])
            else:
                self.assertEqual(actual, expected)
        by_id = window["by_id"]
        self.assertEqual((by_id[103]["check"], by_id[104]["check"]), (1, 1))
        self.assertEqual(by_id[105]["pos"], 0)
        self.assert_state(window, True, True, "立即安装", "取消", READY, 0)
        self.screenshot("idle", window)

        driver.ok("click 108")
        self.wait_ended()
        self.programs_ended()  # had it started one, it would have been written
        self.assertFalse(os.path.exists(self.game_record))
        self.assertEqual(self.powershell_runs(), [])

    def test_unbound_system_function_ends_with_status_1(self):
        # comctl32 turned off: the window cannot be built whole, so it must not be shown, and
        # the run must not end with the 0 of a cancel. Output goes to files: a Wine helper
        # started here could hold pipes open long after the installer ended.
        env = wine.wine_env({"WINEDLLOVERRIDES": "mscoree,mshtml=;comctl32="})
        result = subprocess.run(["wine", wine.INSTALLER], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(result.returncode, 1)

    def test_folder_chooser_cancelled_then_picked(self):
        driver = self.start()
        driver.ok("settext 101 D:\\Spiele\\Mein Ordner")
        driver.ok("click 102")
        dialog = driver.ok("dialog 30000")
        self.assertEqual(dialog["class"], "#32770")
        self.assertIn("选择《岚石前哨 VANTERHOLME》安装目录：", [c["text"] for c in dialog["controls"]])
        driver.ok("dialogclick 2")
        # The click is posted: until the dialog has gone, the next "dialog" would find this one.
        wine.wait_for(lambda: not driver("dialog 0")["ok"], "the cancelled folder dialog to close")
        driver.ok("waittext 101 10000 D:\\Spiele\\Mein Ordner")
        self.assertTrue(self.read()["by_id"][102]["enabled"])

        # A pick: the first folder of the tree (the desktop) gets the product folder added.
        driver.ok("click 102")
        driver.ok("dialog 30000")
        driver.ok("dialogroot")
        driver.ok("dialogclick 1")
        wine.wait_for(lambda: self.read()["by_id"][101]["text"] != "D:\\Spiele\\Mein Ordner", "the picked folder")
        picked = self.read()["by_id"][101]["text"]
        self.assertRegex(picked, r"^[A-Z]:\\.*\\VANTERHOLME$")
        self.assertNotIn("\\\\", picked)
        driver.ok("close")
        self.wait_ended()


class Install(WindowTestCase):
    def test_install_then_finish_and_start(self):
        folder = os.path.join(self.work, "O'Brien 的游戏", "VANTERHOLME")
        typed = wine.win_path(folder)
        driver = self.start(hold_shortcuts=True)
        driver.ok("settext 101 " + typed)
        seen = [self.read()]
        driver.ok("click 107")
        # The stand-in powershell holds the worker at 95 until released.
        driver.ok("waitpos 95 60000")
        driver.ok("waittext 106 10000 " + SHORTCUTS_STEP)
        installing = self.read()
        seen.append(installing)
        self.assert_state(installing, False, False, "安装中...", "取消", SHORTCUTS_STEP, 95)
        self.screenshot("installing", installing)
        # Browse and install cannot be pressed; cancel can, and does nothing.
        self.assertFalse(driver("click 102")["ok"])
        self.assertFalse(driver("click 107")["ok"])
        driver.ok("press 108")
        self.assert_state(self.read(), False, False, "安装中...", "取消", SHORTCUTS_STEP, 95)

        with open(self.powershell_release, "w"):
            pass
        driver.ok("waittext 107 60000 " + FINISH_AND_START)
        done = self.read()
        seen.append(done)
        self.assert_state(done, False, True, FINISH_AND_START, "关闭", FINISHED, 100)
        self.screenshot("done", done)
        positions = [w["by_id"][105]["pos"] for w in seen]
        self.assertEqual(positions, sorted(positions))
        self.assertEqual(len({w["by_id"][106]["text"] for w in seen}), 3)
        self.assert_payload_installed(folder)

        # The shortcut script reached powershell whole, as one argument, Chinese intact.
        target = typed + "\\VANTERHOLME.exe"
        icon = typed + "\\vanterholme.ico"
        self.assertEqual(self.powershell_runs(), [["-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                                   expected_script(typed, target, icon, True, True)]])

        driver.ok("click 107")
        self.wait_ended()
        # The installer starts the game and ends: its line comes when it comes.
        self.programs_ended()
        with open(self.game_record, encoding="utf-8") as f:
            self.assertEqual(f.read(), typed + "\n")  # started in the install folder, no arguments

    def test_a_chinese_profile_folder(self):
        """A profile folder named 张三 with a character beyond the Basic Multilingual Plane
        (𠀋): the window's default folder, the install there and the shortcut script's paths
        keep every character."""
        profile = os.path.join(self.work, "张三𠀋")
        os.makedirs(profile)
        typed = wine.win_path(profile) + "\\AppData\\Local\\Programs\\VANTERHOLME"
        driver = self.start(windows_env={"LOCALAPPDATA": None, "USERPROFILE": wine.win_path(profile)})
        self.assertEqual(self.read()["by_id"][101]["text"], typed)
        driver.ok("click 107")
        driver.ok("waittext 107 60000 " + FINISH_AND_START)
        self.assert_payload_installed(os.path.join(profile, "AppData", "Local", "Programs", "VANTERHOLME"))
        self.assertEqual(self.powershell_runs(), [["-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                                   expected_script(typed, typed + "\\VANTERHOLME.exe",
                                                                   typed + "\\vanterholme.ico", True, True)]])
        driver.ok("click 108")
        self.wait_ended()

    def test_failure_retry_without_shortcuts_then_close(self):
        blocker = os.path.join(self.work, "file")
        with open(blocker, "w") as f:
            f.write("x")
        driver = self.start()
        driver.ok("settext 101 " + wine.win_path(os.path.join(blocker, "sub")))
        driver.ok("click 107")
        box = driver.ok("dialog 60000")
        self.assertEqual(box["title"], "安装失败")
        texts = [c["text"] for c in box["controls"]]
        failure = next(t for t in texts if t.startswith("解压失败："))
        self.assertTrue(failure.endswith("（若游戏正在运行请先关闭）"), failure)
        self.assertIn(wine.win_path(blocker), failure)
        failed = self.read()
        self.assert_state(failed, True, True, "重试安装", "取消", failure, 0)
        self.screenshot("failed-message", failed, check_pixels=False)  # the box may cover the window
        driver.ok("dialogclick 1")
        wine.wait_for(lambda: not driver("dialog 0")["ok"], "the message box to close")
        self.screenshot("failed", failed)

        # Retry into a good folder, both boxes cleared, white space around the folder, and
        # pressed with a notification code other than a click.
        folder = os.path.join(self.work, "good")
        driver.ok("click 103")
        driver.ok("click 104")
        driver.ok("settext 101 \u3000 " + wine.win_path(folder) + " ")
        driver.ok("command 107 1")
        driver.ok("waittext 107 60000 " + FINISH_AND_START)
        done = self.read()
        self.assert_state(done, False, True, FINISH_AND_START, "关闭", FINISHED, 100)
        self.assertEqual(done["by_id"][101]["text"], "\u3000 " + wine.win_path(folder) + " ")
        self.assert_payload_installed(folder)
        self.assertEqual(self.powershell_runs(), [])  # no shortcut wanted: no process

        driver.ok("click 108")  # "关闭" starts nothing
        self.wait_ended()
        self.programs_ended()
        self.assertFalse(os.path.exists(self.game_record))

    def test_close_box_during_install(self):
        folder = os.path.join(self.work, "held")
        driver = self.start(hold_shortcuts=True)
        driver.ok("settext 101 " + wine.win_path(folder))
        driver.ok("click 107")
        driver.ok("waitpos 95 60000")
        driver.ok("close")
        # The program ends at once, the worker still waiting for powershell.
        self.wait_ended()
        self.powershell_held()
        self.assertEqual(len(self.powershell_runs()), 1)
        with open(self.powershell_release, "w"):
            pass
        self.programs_ended()
        self.assertFalse(os.path.exists(self.game_record))


class Responsiveness(WindowTestCase):
    """Figures, printed: the longest time the window thread spent in one message during an
    install, and the time from the click to position 95 against a silent install of the same
    payload. For telling figures point VH_DIST at an installer built with a full-size game
    (cmake -DVH_GAME_EXE=...); VH_WINDOW_RUNS and VH_WINDOW_PROBE_MS set the runs and how often
    the driver probes the window thread."""

    def test_figures(self):
        runs = int(os.environ.get("VH_WINDOW_RUNS", "3"))
        interval = int(os.environ.get("VH_WINDOW_PROBE_MS", "2"))
        clicks, longest, silent = [], [], []
        for i in range(runs):
            folder = os.path.join(self.work, "gui%d" % i)
            driver = self.start(hold_shortcuts=True)
            driver.ok("settext 101 " + wine.win_path(folder))
            answer = driver.ok("clicktime 107 95 600000 %d" % interval)
            clicks.append(answer["elapsed_ms"])
            longest.append(answer["max_ms"])
            driver.ok("close")
            self.wait_ended()
            self.driver.close()
            with open(self.powershell_release, "w"):
                pass
            self.programs_ended()  # the stand-in has seen the release, and the next run may be held again
            os.unlink(self.powershell_release)

            target = wine.win_path(os.path.join(self.work, "silent%d" % i))
            start = time.monotonic()
            result = wine.run([wine.INSTALLER, "-silent", "-dir", target], timeout=600)
            silent.append((time.monotonic() - start) * 1000)
            self.assertEqual(result.returncode, 0)
        start = time.monotonic()
        wine.run([wine.INSTALLER, "-h"])
        startup = (time.monotonic() - start) * 1000
        size = os.path.getsize(wine.INSTALLER)
        sys.stderr.write(
            "\n[figures] installer of %d bytes, %d runs: click to 95 median %.0f ms; silent install median %.0f ms "
            "(process start-up alone %.0f ms); longest window-thread message %.1f ms (max over runs)\n"
            % (size, runs, statistics.median(clicks), statistics.median(silent), startup, max(longest)))
        sys.stderr.write("[figures] click to 95: %s; silent: %s; longest: %s\n" % (
            " ".join("%.0f" % v for v in clicks), " ".join("%.0f" % v for v in silent),
            " ".join("%.1f" % v for v in longest)))


if __name__ == "__main__":
    unittest.main()
