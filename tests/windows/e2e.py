#!/usr/bin/env python3
"""The Windows program end to end under wine, as an operator meets it.

In a fresh wine prefix: the installer in its passive mode; the installed program started with no
settings shows the first-start panel, which is filled in by keyboard against the development
server on loopback; the scene shows (checked on the screen's pixels, Chinese text included) and
its video, which wine cannot play, is reported and skipped while the rest goes on; the Run key
and the protected password in settings.json are as the program writes them; the session comes
back after the server restarts; a presentation reload keeps the window; the player killed and then
crashed is started again by its supervisor and shows the scene again; then an update through
the real installer from the server's HTTPS release endpoint ends with the new version running;
a window opened after the player stays under it; the display set to another resolution and back
(as Windows' display settings do it) has the window cover it with the scene laid out anew.

usage: e2e.py --installer SETUP.exe --next NEXT-SETUP.exe --next-version V --devserver PATH
              --keys DIR --release-port N --source ROOT --work DIR --display-mode MODE.exe
DISPLAY must name an X server (1920 x 1080, 24 bits) that can also be set to 1280 x 720 (Xorg's
dummy driver, tests/fixtures/xorg-dummy.conf). Under wine the scene graph draws with
OpenGL: wine's shader compiler cannot take Qt's Direct3D 11 shaders.
"""

import argparse
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import time
import zoneinfo
from pathlib import Path

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
W, H = 1920, 1080


class Failure(Exception):
    pass


def step(text):
    print(f"e2e: {text}", flush=True)


def wait_until(what, check, seconds):
    end = time.monotonic() + seconds
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            raise Failure(f"timed out after {seconds} s waiting for {what}")
        time.sleep(0.5)


class Screen:
    """The X display's pixels, through ffmpeg (no imaging library needed)."""

    def __init__(self, display, shots):
        self.display = display
        self.shots = shots
        self.pixels = b""
        self.count = 0
        self.size = (W, H)

    def grab(self, name=None):
        w, h = self.size
        out = subprocess.run(
            ["ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", f"{w}x{h}", "-i", self.display,
             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
            capture_output=True, check=True)
        self.pixels = out.stdout
        if len(self.pixels) != w * h * 3:
            raise Failure("the screenshot has the wrong size")
        self.count += 1
        if name:
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                            f"{w}x{h}", "-i", "-", str(self.shots / f"{name}.png")],
                           input=self.pixels, check=True)
        return self

    def at(self, x, y):
        i = (y * self.size[0] + x) * 3
        return tuple(self.pixels[i:i + 3])

    def near(self, x, y, colour, tolerance=40):
        return all(abs(a - b) <= tolerance for a, b in zip(self.at(x, y), colour))

    def count_near(self, box, colour, tolerance=60, step_px=2):
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1, step_px) for x in range(x0, x1, step_px)
                   if self.near(x, y, colour, tolerance))


class Wine:
    def __init__(self, prefix, display):
        self.fault = Path(prefix).parent / "fault"
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", DISPLAY=display,
                        WINEDLLOVERRIDES="mscoree,mshtml=",
                        QT_LOGGING_RULES="panoply.timing=true",
                        PANOPLY_TEST_FAULT_FILE="Z:" + str(self.fault).replace("/", "\\"))
        self.env.pop("LD_PRELOAD", None)
        self.user = os.environ.get("USER") or subprocess.run(["id", "-un"], capture_output=True,
                                                             text=True).stdout.strip()
        self.drive_c = Path(prefix) / "drive_c"
        self.home = self.drive_c / "users" / self.user

    def run(self, *args, timeout=300):
        return subprocess.run([WINE, *args], env=self.env, capture_output=True, timeout=timeout)

    def start(self, *args, log):
        return subprocess.Popen([WINE, *args], env=self.env, stdout=log, stderr=subprocess.STDOUT)

    def wait_idle(self):
        subprocess.run([WINESERVER, "-w"], env=self.env, capture_output=True, timeout=300)

    def kill_all(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True)

    def reg_value(self, key, name):
        out = self.run("reg", "query", key, "/v", name, timeout=60)
        m = re.search(rb"REG_SZ\s+(.*)", out.stdout)
        return m.group(1).decode().strip() if m else None


class DevServer:
    def __init__(self, args, scene, releases, log_path):
        self.args = args
        self.scene = scene
        self.releases = releases
        self.log_path = log_path
        self.proc = None
        self.port = 0

    def start(self):
        log = open(self.log_path, "ab")
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)
        self.proc = subprocess.Popen(
            [self.args.devserver, "--scene", str(self.scene), "--port", str(self.port), "--render", "none",
             "--releases", str(self.releases), "--release-port", str(self.args.release_port),
             "--tls-cert", str(self.args.keys / "tls-cert.pem"), "--tls-key", str(self.args.keys / "tls-key.pem")],
            stdin=subprocess.PIPE, stdout=log, stderr=log, env=env)
        line = wait_until("the development server", lambda: re.search(
            r"serving .* at http://127\.0\.0\.1:(\d+)", self.text()), 30)
        self.port = int(line.group(1))

    def text(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
            self.proc = None


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def type_text(text):
    xdotool("type", "--delay", "60", text)


def key(*keys):
    for k in keys:
        xdotool("key", "--delay", "60", k)
        time.sleep(0.15)


def make_scene(folder):
    media = folder / "media"
    media.mkdir(parents=True, exist_ok=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xdc1e1e:s=64x64", "-frames:v",
                    "1", str(media / "red.png")], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-c:v",
                    "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", str(media / "clip.mp4")], check=True)
    scene = {
        "background": {"type": "gradient", "gradient": {"from": "#000080", "to": "#008000", "angle": 90}},
        "components": [
            {"id": "hello", "type": "text", "x": 0.05, "y": 0.05, "content": "你好世界", "font_size": 0.12,
             "color": "#ffffff"},
            {"id": "pic", "type": "image", "media_id": "red.png", "x": 0.05, "y": 0.55, "w": 0.2, "h": 0.3},
            {"id": "reel", "type": "video", "media_ids": ["clip.mp4"], "x": 0.6, "y": 0.55, "w": 0.3,
             "h": 0.3},
        ],
    }
    (folder / "scene.json").write_text(json.dumps(scene, ensure_ascii=False))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--installer", type=Path, required=True)
    p.add_argument("--next", type=Path, required=True)
    p.add_argument("--next-version", required=True)
    p.add_argument("--devserver", required=True)
    p.add_argument("--keys", type=Path, required=True)
    p.add_argument("--release-port", type=int, required=True)
    p.add_argument("--source", type=Path, required=True)
    p.add_argument("--work", type=Path, required=True)
    p.add_argument("--display-mode", type=Path, required=True)
    args = p.parse_args()

    work = args.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    (work / "shots").mkdir(parents=True)
    display = os.environ["DISPLAY"]
    screen = Screen(display, work / "shots")
    wine = Wine(work / "prefix", display)
    server = None
    player_log = open(work / "player-stdout.log", "wb")
    try:
        step("a fresh wine prefix")
        wine.run("wineboot", "--init", timeout=300)
        wine.wait_idle()
        # The user's roaming folder named in Chinese, as on a screen whose account is: every path
        # of the program's data is then outside the ANSI code page.
        roaming = wine.home / "漫游数据"
        roaming.mkdir(parents=True)
        reg = work / "roaming.reg"
        reg.write_bytes("\ufeffWindows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]\r\n"
                        f'"AppData"="C:\\\\users\\\\{wine.user}\\\\漫游数据"\r\n'.encode("utf-16-le"))
        wine.run("regedit", "/S", "Z:" + str(reg).replace("/", "\\"), timeout=120)
        wine.wait_idle()

        step("the release to update to, signed and published")
        releases = work / "releases"
        (releases / "panoply").mkdir(parents=True)
        shutil.copy(args.next, releases / args.next.name)
        subprocess.run(["bash", str(args.source / "scripts/release"), "--key", str(args.keys / "k.key"),
                        "--version", args.next_version, "--url",
                        f"https://127.0.0.1:{args.release_port}/panoply", "--out", str(releases / "panoply"),
                        f"{releases / args.next.name}=windows-x86_64-nsis"],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)

        scene = work / "scene"
        make_scene(scene)
        server = DevServer(args, scene, releases / "panoply", work / "devserver.log")
        server.start()

        step("install in the passive mode")
        out = wine.run(str(args.installer), "/P", timeout=300)
        if out.returncode != 0:
            raise Failure(f"the installer ended with {out.returncode}: {out.stdout[-2000:]!r} {out.stderr[-2000:]!r}")
        wine.wait_idle()
        installed = wine.home / "AppData/Local/Programs/Panoply"
        if not (installed / "panoply.exe").is_file():
            raise Failure(f"nothing installed in {installed}")

        step("first start: the panel, filled in by keyboard")
        wine.start(str(installed / "panoply.exe"), log=player_log)
        app_log = wine.home / "AppData/Local/com.brindle.panoply/logs/panoply.log"
        log_text = lambda: app_log.read_text(errors="replace") if app_log.exists() else ""
        supervisor_log = wine.home / "AppData/Local/com.brindle.panoply/logs/supervisor.log"
        supervisor_text = lambda: supervisor_log.read_text(errors="replace") if supervisor_log.exists() else ""
        players = lambda: re.findall(r"\[supervisor\] started the player \(pid (\d+)\)", supervisor_text())
        # The card of the panel (#12141c) in the middle of a dark screen.
        wait_until("the first-start panel", lambda: screen.grab().near(W // 2, 300, (0x12, 0x14, 0x1c), 6), 120)
        time.sleep(1)
        screen.grab("panel")
        # The screen ID field has the focus at first start.
        type_text("DEMO0001")
        key("Tab")
        type_text("demo")
        key("shift+Tab", "shift+Tab", "shift+Tab")       # HTTPS / WSS, then the port
        type_text(str(server.port))
        key("Tab", "space")                               # plain ws: the box unticked
        key("shift+Tab", "shift+Tab", "ctrl+a")           # the address
        type_text("127.0.0.1")
        key("Return")

        wait_until("the screen's hello", lambda: "says hello" in server.text(), 120)

        step("the scene on the screen's pixels")
        s = wait_until("the picture and the text drawn",
                       lambda: (screen.grab().near(int(0.15 * W), int(0.7 * H), (0xdc, 0x1e, 0x1e))
                                and screen.count_near((int(0.05 * W), int(0.05 * H), int(0.6 * W), int(0.2 * H)),
                                                      (255, 255, 255)) > 500) and screen, 60)
        s.grab("scene")
        left, right = s.at(5, H // 2), s.at(W - 5, H // 2)
        if not (left[2] > 100 > left[1] and right[1] > 100 > right[2]):
            raise Failure(f"no blue-to-green gradient: left {left}, right {right}")
        # Chinese glyphs, not missing-glyph boxes: strokes cross the middle of each character cell.
        white = s.count_near((int(0.05 * W), int(0.05 * H), int(0.55 * W), int(0.2 * H)), (255, 255, 255))
        if white < 1500:
            raise Failure(f"the Chinese text is not drawn ({white} white samples)")

        step("the graphics API it draws on, said in the log")
        # Wine's shader compiler rejects Direct3D 11's shaders: the player moves to OpenGL by itself,
        # says so, and its verdict names the API whose frames are on the screen.
        drawn = set(re.findall(r"\[main\] ([^\n]+?) draws on ", log_text()))
        if drawn != {"OpenGL"}:
            raise Failure(f"the player's verdicts name {sorted(drawn)} as drawing, not OpenGL alone")
        if "Direct3D 11 cannot draw (" not in log_text() or "; showing on OpenGL" not in log_text():
            raise Failure("the log does not say that Direct3D 11 failed and what the player shows on")

        step("a second start leaves the running player alone")
        second = wine.start(str(installed / "panoply.exe"), log=player_log)
        wait_until("the second start's line", lambda: "Panoply already runs for this user" in supervisor_text(), 60)
        second.wait(60)

        step("the video wine cannot play is reported and the rest goes on")
        wait_until("the video's failure report",
                   lambda: re.search(r"error: video (playback error|play rejected|[^\n]*no first frame)[^\n]*clip\.mp4",
                                     server.text()), 90)

        step("the Run key and the protected password")
        run_value = wine.reg_value(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "Panoply")
        if not run_value or not run_value.lower().endswith('\\programs\\panoply\\panoply.exe"'):
            raise Failure(f"Run key: {run_value!r}")
        settings = json.loads((roaming / "com.brindle.panoply/settings.json").read_text())
        config = settings["config"]
        for name in ("password", "screen_token"):
            value = config.get(name, "")
            if not value.startswith("dpapi:v1:"):
                raise Failure(f"settings.json holds {name} unprotected: {value[:12]!r}…")
            # A data protection blob: version 1, then the provider (Windows' GUID, or the marker
            # wine's own implementation writes there), and not the plain text.
            blob = base64.b64decode(value[len("dpapi:v1:"):])
            provider = blob[4:20]
            if blob[:4] != b"\x01\0\0\0" or provider not in (bytes.fromhex("d08c9ddf0115d1118c7a00c04fc297eb"),
                                                              b"Wine Crypt32 ok\0") or b"demo" in blob:
                raise Failure(f"{name} is not a data protection blob: {blob[:24].hex()}")
        if config.get("code") != "DEMO0001" or config["server"].get("port") != server.port:
            raise Failure(f"settings.json config: {config}")

        step("the server restarts: the session comes back")
        hellos = server.text().count("says hello")
        server.stop()
        time.sleep(3)
        server.start()
        wait_until("a new hello", lambda: server.text().count("says hello") > hellos, 120)

        step("a presentation reload keeps the window")
        windows = lambda: subprocess.run(["xdotool", "search", "--name", "^Panoply$"], capture_output=True,
                                         text=True).stdout.split()
        before = windows()
        hellos = server.text().count("says hello")
        server.command("reload")
        wait_until("the reload", lambda: "reload requested by the server" in log_text(), 60)
        wait_until("the new presentation's hello", lambda: server.text().count("says hello") > hellos, 120)
        if windows() != before or not before:
            raise Failure(f"the window changed across the reload: {before} -> {windows()}")
        wait_until("the picture again", lambda: screen.grab().near(int(0.15 * W), int(0.7 * H), (0xdc, 0x1e, 0x1e)),
                   60)

        step("a schedule in a named zone changes the scene at its boundary")
        # A window of Tokyo's local time, starting 25 s from now: the entry's blue field shows at
        # its start, by the screen's own clock, whatever the prefix's zone.
        boundary = int(time.time()) + 25
        local = lambda t: datetime.datetime.fromtimestamp(t, zoneinfo.ZoneInfo("Asia/Tokyo")).strftime("%H:%M:%S")
        scene_file = work / "scene" / "scene.json"
        plain = json.loads(scene_file.read_text())
        scene_file.write_text(json.dumps({"data": plain, "schedule": {"time_zone": "Asia/Tokyo", "entries": [
            {"id": "blue", "data": {"background": {"type": "color", "color": "#1e40dc"}},
             "windows": [{"from": local(boundary), "to": local(boundary + 3600)}]}]}}, ensure_ascii=False))
        wait_until("the scheduled content", lambda: "schedule: showing the content's own scene" in log_text(), 20)
        blue = lambda: screen.grab().near(W // 2, H // 2, (0x1e, 0x40, 0xdc), 30)
        if blue():
            raise Failure("the entry shows before its window")
        wait_until("the entry's scene", blue, 60)
        shown = time.time() - boundary
        if not -0.5 <= shown <= 2.0:
            raise Failure(f"the entry showed {shown:.1f} s from its boundary")
        if 'schedule: showing entry "blue"' not in log_text():
            raise Failure("the log does not say which entry shows")
        scene_file.write_text(json.dumps(plain, ensure_ascii=False))
        wait_until("the plain scene again", lambda: screen.grab().near(int(0.15 * W), int(0.7 * H), (0xdc, 0x1e, 0x1e)),
                   60)

        step("the player killed, crashed, its window closed by the system: back by itself each time, with no dialog")
        for how in ("killed", "crash", "closed"):
            before = players()
            if not before:
                raise Failure("the supervisor named no player")
            if how == "killed":
                wine.run("taskkill", "/F", "/PID", before[-1], timeout=60)
            elif how == "closed":  # a close message, as taskkill without /F or Restart Manager send
                wine.run("taskkill", "/PID", before[-1], timeout=60)
            else:
                wine.fault.write_text("segv")
            wait_until(f"a new player after it was {how}", lambda: len(players()) > len(before), 60)
            if players()[-1] == before[-1]:
                raise Failure(f"the same player after it was {how}")
            screen.grab()  # the scene gone for a moment is fine; back it must come
            wait_until(f"the picture again after the player was {how}",
                       lambda: screen.grab().near(int(0.15 * W), int(0.7 * H), (0xdc, 0x1e, 0x1e)), 90)
        if "ended abnormally" not in supervisor_text():
            raise Failure("the supervisor did not log the abnormal ends")
        if "the window was closed by the system" not in log_text():
            raise Failure("the player did not log its window closed by the system")

        def press_update():
            for _ in range(5):   # five taps in the top-right corner
                xdotool("mousemove", str(W - 10), "10", "click", "1")
                time.sleep(0.2)
            # The prompt's card (#12141c) above its title's right end.
            wait_until("the password prompt", lambda: screen.grab().near(W // 2, 430, (0x12, 0x14, 0x1c), 6), 30)
            type_text("demo")
            key("Return")
            wait_until("the panel", lambda: screen.grab().near(W // 2 + 200, 260, (0x12, 0x14, 0x1c), 6), 30)
            time.sleep(1)
            screen.grab("panel-again")
            # The panel opens on the address; Tab to "检查更新": port, HTTPS, ID, password, the two
            # boxes, 连接, 清空缓存, then it.
            for _ in range(9):
                key("Tab")
            key("space")

        step("an update whose installer dies before it starts anything: the program comes back by itself")
        before = players()
        starts = log_text().count(" started; app data ")
        press_update()
        # Killed the moment it appears, before it has installed or started anything (it first
        # waits for the old program to end).
        # (The way back names the installer among its arguments: it is left alone.)
        def installers():
            out = subprocess.run(["pgrep", "-af", r"Panoply-[0-9.]*-installer\.exe"], capture_output=True,
                                 text=True).stdout
            return [line.split()[0] for line in out.splitlines() if "wayback" not in line]
        end = time.monotonic() + 120
        while not installers():
            if time.monotonic() > end:
                raise Failure("the installer never ran")
            time.sleep(0.02)
        for pid in installers():
            subprocess.run(["kill", "-9", pid], capture_output=True)
        wait_until("the program started again by the way back",
                   lambda: len(players()) > len(before) and log_text().count(" started; app data ") > starts, 120)
        if f"Panoply {args.next_version} started" in log_text():
            raise Failure("the killed installer still installed the new version")
        wait_until("the scene again after the failed update",
                   lambda: screen.grab().near(int(0.15 * W), int(0.7 * H), (0xdc, 0x1e, 0x1e)), 90)

        step("update through the installer from the release endpoint")
        hellos = server.text().count("says hello")
        press_update()
        wait_until(f"version {args.next_version} running",
                   lambda: f'"client":"{args.next_version}"' in server.text().split("says hello")[-1]
                   and server.text().count("says hello") > hellos, 240)
        if f"Panoply {args.next_version} started" not in log_text():
            raise Failure("the new version did not log its start")
        wait_until("the scene under the new version",
                   lambda: screen.grab().near(int(0.15 * W), int(0.7 * H), (0xdc, 0x1e, 0x1e)), 120)
        screen.grab("updated")

        step("the updated program is supervised: its player killed comes back")
        before = players()
        wait_until("the updated program's supervisor", lambda: len(players()) > 0 and
                   f"Panoply {args.next_version} started" in log_text(), 60)
        before = players()
        wine.run("taskkill", "/F", "/PID", before[-1], timeout=60)
        wait_until("a new player after the updated one was killed", lambda: len(players()) > len(before), 60)
        wait_until("the picture again after the updated player was killed",
                   lambda: screen.grab().near(int(0.15 * W), int(0.7 * H), (0xdc, 0x1e, 0x1e)), 90)

        step("a window opened after the player stays under it")
        # Wine stacks its X windows by the Windows z-order only through a window manager, to
        # which it passes a topmost window as _NET_WM_STATE_ABOVE; bare, the last one mapped
        # is on top whatever the z-order. The window manager stands in for Windows' shell here.
        wm_env = dict(os.environ)
        wm_env.pop("LD_PRELOAD", None)
        wm = subprocess.Popen(["openbox"], env=wm_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(2)
        wine.start("notepad.exe", log=player_log)
        notepad = wait_until("the other window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "Notepad", "getwindowgeometry"], capture_output=True,
            text=True).stdout, 60)
        time.sleep(2)
        m = re.search(r"Position: (\d+),(\d+).*?Geometry: (\d+)x(\d+)", notepad, re.S)
        if not m:
            raise Failure(f"no geometry for the other window: {notepad!r}")
        x, y, w, h = map(int, m.groups())
        # Its middle shows the scene's gradient, not the window's white page.
        s = screen.grab("other-window")
        if s.near(x + w // 2, y + h // 2, (255, 255, 255), 20):
            raise Failure(f"the other window ({w}x{h} at {x},{y}) is above the player")
        wine.run("taskkill", "/IM", "notepad.exe", "/F", timeout=60)
        wm.terminate()
        wm.wait(10)

        layout = lambda w, h: (screen.grab().near(int(0.15 * w), int(0.7 * h), (0xdc, 0x1e, 0x1e))
                               and not screen.near(int(0.15 * w), int(0.5 * h), (0xdc, 0x1e, 0x1e))
                               and screen.near(w - 3, h // 2, (0, 0x80, 0), 50))
        player_window = lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Panoply$",
                                                "getwindowgeometry"], capture_output=True, text=True).stdout
        for w, h in ((1280, 720), (W, H)):
            step(f"the display set to {w} x {h}: the window covers it, the scene laid out for it")
            out = wine.run(str(args.display_mode), str(w), str(h), timeout=60)
            if out.returncode != 0:
                raise Failure(f"the display was not set to {w} x {h}: {out.stdout!r} {out.stderr!r}")
            screen.size = (w, h)
            wait_until(f"the window at {w} x {h}", lambda: f"Geometry: {w}x{h}" in player_window(), 30)
            wait_until(f"the scene laid out for {w} x {h}", lambda: layout(w, h), 30)
            screen.grab(f"display-{w}x{h}")
        step("passed")
        return 0
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        print(f"e2e: FAILED: {e}", file=sys.stderr)
        try:
            screen.grab("failure")
        except Exception:
            pass
        for name, path in (("devserver", work / "devserver.log"),
                           ("player", wine.home / "AppData/Local/com.brindle.panoply/logs/panoply.log"),
                           ("supervisor", wine.home / "AppData/Local/com.brindle.panoply/logs/supervisor.log"),
                           ("player output", work / "player-stdout.log")):
            if path.exists():
                print(f"--- {name} ({path})", file=sys.stderr)
                print("\n".join(path.read_text(errors="replace").splitlines()[-60:]), file=sys.stderr)
        return 1
    finally:
        if server:
            server.stop()
        wine.kill_all()


if __name__ == "__main__":
    sys.exit(main())
