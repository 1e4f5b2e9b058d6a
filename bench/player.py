#!/usr/bin/env python3
"""Whole-player figures: the real panoply process against panoply-devserver on loopback.

  startup  process start to the first live frame of a cached scene, median of N cold starts
  idle     resident memory after 60 s of the demo scene, CPU use over 30 s of it
  offline  CPU use over 30 s of the demo scene with the server up, then over 30 s with it
           gone and the offline badge showing (the goal: offline within 1.5 x online)
  pushes   resident memory across 1,000 pushed configurations, each rebuilt in full with a
           different full-screen picture
  video    a 1080p30 H.264 clip playing in a half-screen box: CPU of the whole player and of its
           GUI thread (per video frame), resident and proportional memory; --api opengl or
           vulkan (Mesa's lavapipe, the API-neutral path Direct3D 11 takes), and the same clip
           decoded alone by ffmpeg (-f null) as the floor

Run from the repository root after scripts/build, on a display or inside xvfb-run. Every run
keeps its settings and cache in a temporary folder.
"""

import argparse
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import struct
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLAYER = os.path.join(ROOT, "build/src/panoply")
SERVER = os.path.join(ROOT, "build/tools/devserver/panoply-devserver")
LIVE = re.compile(rb"scene live generation=(\d+) ms=(\d+)")
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Setup:
    def __init__(self, scene):
        self.dir = tempfile.mkdtemp(prefix="panoply-bench-")
        self.port = free_port()
        self.env = dict(os.environ)
        self.env.update({
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_STATE_HOME": os.path.join(self.dir, "state"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "QT_LOGGING_RULES": "panoply.timing=true",
        })
        app = os.path.join(self.dir, "data/com.brindle.panoply")
        os.makedirs(app)
        with open(os.path.join(app, "settings.json"), "w") as f:
            f.write('{"config": {"server": {"host": "127.0.0.1", "port": %d, "tls": false}, '
                    '"code": "DEMO0001", "password": "demo", "screen_token": ""}}' % self.port)
        self.scene = scene
        self.server = None

    def start_server(self):
        self.server = subprocess.Popen(
            [SERVER, "--scene", self.scene, "--port", str(self.port)],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.1).close()
                return
            except OSError:
                time.sleep(0.05)
        sys.exit("devserver did not start")

    def stop_server(self):
        if self.server:
            self.server.kill()
            self.server.wait()
            self.server = None

    def command(self, line):
        self.server.stdin.write(line.encode() + b"\n")
        self.server.stdin.flush()

    def start_player(self, env=None):
        e = dict(self.env)
        e.update(env or {})
        return Player(subprocess.Popen([PLAYER], env=e, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))

    def close(self):
        self.stop_server()
        shutil.rmtree(self.dir, ignore_errors=True)


class Player:
    def __init__(self, proc):
        self.proc = proc
        self.buf = b""

    def wait_live(self, timeout=60, generation=None):
        """Returns (generation, ms) of the next live line (of that generation, if given)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            m = LIVE.search(self.buf)
            if m:
                self.buf = self.buf[m.end():]
                if generation is None or int(m.group(1)) >= generation:
                    return int(m.group(1)), int(m.group(2))
                continue
            r, _, _ = select.select([self.proc.stderr], [], [], 0.5)
            if r:
                chunk = os.read(self.proc.stderr.fileno(), 65536)
                if not chunk:
                    break
                self.buf += chunk
        sys.exit("no live scene within %d s" % timeout)

    def drain(self):
        while select.select([self.proc.stderr], [], [], 0)[0]:
            chunk = os.read(self.proc.stderr.fileno(), 65536)
            if not chunk:
                return
            self.buf += chunk

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime

    def gui_cpu_seconds(self):
        # The GUI thread is the process's first thread.
        with open("/proc/%d/task/%d/stat" % (self.proc.pid, self.proc.pid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def pss_kib(self):
        with open("/proc/%d/smaps_rollup" % self.proc.pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def drop_file_cache():
    try:
        subprocess.run(["sync"], check=False)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def startup(args):
    s = Setup(args.scene)
    try:
        # One run with the server fills the cache; the measured runs find no server, so the
        # first live frame is the cached scene's.
        s.start_server()
        p = s.start_player()
        p.wait_live()
        time.sleep(1)
        p.stop()
        s.stop_server()
        times, walls, cold = [], [], True
        for _ in range(args.runs):
            cold = drop_file_cache() and cold
            t0 = time.monotonic()
            p = s.start_player()
            generation, ms = p.wait_live()
            walls.append((time.monotonic() - t0) * 1000)
            p.stop()
            if generation != 1:
                sys.exit("expected the cached scene (generation 1), got %d" % generation)
            times.append(ms)
        print("start to first live frame of the cached scene, %d runs (%s file cache):"
              % (args.runs, "dropped" if cold else "warm"))
        print("  logged ms since process creation: median %d, min %d, max %d"
              % (statistics.median(times), min(times), max(times)))
        print("  measured from spawn by this script: median %.0f ms" % statistics.median(walls))
    finally:
        s.close()


# The server and the player started, the scene live and start-up settled.
def settled_player(s):
    s.start_server()
    p = s.start_player()
    p.wait_live()
    time.sleep(5)
    return p


# The player's CPU use over the next `seconds`, in % of one core, and in CPU seconds.
def cpu_use(p, seconds):
    c0, t0 = p.cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    c1, t1 = p.cpu_seconds(), time.monotonic()
    return (c1 - c0) / (t1 - t0) * 100, c1 - c0


def idle(args):
    s = Setup(args.scene)
    try:
        p = settled_player(s)
        t0 = time.monotonic()
        percent, cpu = cpu_use(p, args.cpu_seconds)
        print("CPU over %d s of the demo scene: %.2f %% of one core (%.2f s CPU)"
              % (args.cpu_seconds, percent, cpu))
        remaining = args.rss_after - (time.monotonic() - t0) - 5
        if remaining > 0:
            time.sleep(remaining)
        p.drain()
        print("resident memory after %d s of the demo scene: %.1f MiB" % (args.rss_after, p.rss_kib() / 1024))
        p.stop()
    finally:
        s.close()


def offline(args):
    s = Setup(args.scene)
    try:
        p = settled_player(s)
        online, _ = cpu_use(p, args.cpu_seconds)
        s.stop_server()
        time.sleep(5)  # the badge shows 3 s after the session is lost
        gone, _ = cpu_use(p, args.cpu_seconds)
        print("CPU over %d s of the demo scene: online %.2f %%, offline with the badge %.2f %% of one core "
              "(offline / online %.2f)" % (args.cpu_seconds, online, gone, gone / max(online, 0.01)))
        p.stop()
    finally:
        s.close()


def write_png(path, width, height, rgb):
    row = b"\x00" + bytes(rgb) * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


# The demo scene with a full-screen picture background that changes with every push, so each
# rebuild loads one texture and lets the previous one go.
def write_push_scene(folder, i):
    with open(os.path.join(ROOT, "demo/scene.json")) as f:
        scene = f.read()
    scene = scene.replace('"type": "gradient"', '"type": "image", "image": {"media_id": "%s.png"}' % "ab"[i % 2], 1)
    scene = scene.replace("欢迎光临 Welcome", "欢迎光临 Welcome %d" % i)
    with open(os.path.join(folder, "scene.json"), "w") as f:
        f.write(scene)


def pushes(args):
    folder = tempfile.mkdtemp(prefix="panoply-bench-scene-")
    os.makedirs(os.path.join(folder, "media"))
    write_png(os.path.join(folder, "media/a.png"), 1920, 1080, (40, 90, 160))
    write_png(os.path.join(folder, "media/b.png"), 1920, 1080, (160, 60, 40))
    write_push_scene(folder, 0)
    s = Setup(folder)
    try:
        s.start_server()
        p = s.start_player()
        generation, _ = p.wait_live()
        samples = []
        start = time.monotonic()
        for i in range(1, args.count + 1):
            write_push_scene(folder, i)
            s.command("push")
            generation, _ = p.wait_live(generation=generation + 1)
            if i in (1, 10) or i % 100 == 0:
                samples.append((i, p.rss_kib() / 1024))
        elapsed = time.monotonic() - start
        print("resident memory across %d pushed configurations (%.0f ms each):" % (args.count, elapsed / args.count * 1000))
        for i, mib in samples:
            print("  after %5d: %.1f MiB" % (i, mib))
        p.stop()
    finally:
        s.close()
        shutil.rmtree(folder, ignore_errors=True)


def video(args):
    folder = tempfile.mkdtemp(prefix="panoply-bench-video-")
    os.makedirs(os.path.join(folder, "media"))
    clip = os.path.join(folder, "media/clip.mp4")
    seconds = args.cpu_seconds + 15
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=%d" % seconds,
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip], check=True)
    with open(os.path.join(folder, "scene.json"), "w") as f:
        f.write('{"background": {"type": "color", "color": "#101820"}, "components": [{"id": "reel", '
                '"type": "video", "media_ids": ["clip.mp4"], "x": 0.25, "y": 0.25, "w": 0.8889, "h": 0.5}]}')
    t0 = time.monotonic()
    c0 = os.times()
    subprocess.run(["ffmpeg", "-v", "error", "-threads", "0", "-re", "-i", clip, "-f", "null", "-"], check=True)
    c1 = os.times()
    floor = (c1.children_user + c1.children_system - c0.children_user - c0.children_system) / (time.monotonic() - t0) * 100
    s = Setup(folder)
    try:
        env = {"QSG_RHI_BACKEND": args.api, "QT_MEDIA_BACKEND": "gstreamer"}
        if args.api == "vulkan":
            env["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
        s.start_server()
        p = s.start_player(env)
        p.wait_live()
        time.sleep(5)
        g0, t0 = p.gui_cpu_seconds(), time.monotonic()
        percent, _ = cpu_use(p, args.cpu_seconds)
        gui = p.gui_cpu_seconds() - g0
        frames = (time.monotonic() - t0) * 30
        print("1080p30 H.264 in a half-screen box on %s, over %d s:" % (args.api, args.cpu_seconds))
        print("  player CPU %.1f %% of one core; GUI thread %.2f ms per video frame" % (percent, gui / frames * 1000))
        print("  resident %.1f MiB, proportional %.1f MiB" % (p.rss_kib() / 1024, p.pss_kib() / 1024))
        print("  decoding alone (ffmpeg -re -f null): %.1f %% of one core" % floor)
        p.stop()
    finally:
        s.close()
        shutil.rmtree(folder, ignore_errors=True)


# The demo scene as scripts/run serves it: the tracked scene and the media made by
# scripts/demo-media, in a folder of its own.
def demo_folder():
    folder = tempfile.mkdtemp(prefix="panoply-bench-demo-")
    shutil.copy(os.path.join(ROOT, "demo/scene.json"), os.path.join(folder, "scene.json"))
    subprocess.run(["bash", os.path.join(ROOT, "scripts/demo-media"), os.path.join(folder, "media")], check=True)
    return folder


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("what", choices=["startup", "idle", "offline", "pushes", "video", "all"])
    ap.add_argument("--api", choices=["opengl", "vulkan"], default="opengl", help="graphics API (video)")
    ap.add_argument("--scene", default=None, help="scene folder (default: the demo with its media)")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--cpu-seconds", type=int, default=30)
    ap.add_argument("--rss-after", type=int, default=60)
    ap.add_argument("--count", type=int, default=1000)
    args = ap.parse_args()
    if args.scene is None:
        args.scene = demo_folder()
    for name, fn in (("startup", startup), ("idle", idle), ("offline", offline), ("pushes", pushes),
                     ("video", video)):
        if args.what in (name, "all"):
            fn(args)


if __name__ == "__main__":
    main()
