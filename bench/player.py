#!/usr/bin/env python3
"""Whole-player figures: the real panoply process against panoply-devserver on loopback.

  startup  process start to the first live frame of a cached scene, median of N cold starts
  idle     resident memory after 60 s of the demo scene, CPU use over 30 s of it
  offline  CPU use over 30 s of the demo scene with the server up, then over 30 s with it
           gone and the offline badge showing (the goal: offline within 1.5 x online)
  pushes   resident memory across 1,000 pushed configurations, each rebuilt in full with a
           different full-screen picture
  swap     push (media cached) to the first frame of the new scene, and proportional memory at
           its peak during the swap: 4K picture backgrounds with a dozen texts, every other push
           keeping the picture (--count swaps, default 20; --player another build)
  video    a 1080p30 H.264 clip playing in a half-screen box: CPU of the whole player and of its
           GUI thread (per video frame), by thread, resident and proportional memory; --api
           opengl or vulkan (Mesa's lavapipe, the API-neutral path Direct3D 11 takes), and the
           same clip decoded alone by ffmpeg (-f null) as the floor
  frames   what one frame costs, all rasterising on the render thread (LP_NUM_THREADS=0): the
           mean render time of a frame (Qt's render loop timing) and the frames a second, for
           the idle colour scene, the signage scene (a gradient, a title, a bordered text box
           and two clocks) idle and offline with the badge, a marquee and the video
  compare  every figure against its reference in one run, of the program installed from ./build
           (--build DIR for another) and started by its path as the autostart entry starts it,
           supervisor included: the start, from the program's exec to its cached scene's first
           frame read back from the X server, against a minimal Qt Quick window showing one
           Chinese line (build/bench/panoply-bench-minimal) measured alike, alternating (--cold
           drops the file cache before each); the proportional memory of the whole program and of
           its supervisor and the CPU with the offline badge, on the demo's gradient alone with
           no server and nothing in the environment a screen would not have; CPU of an idle
           scene whose only motion is a clock, and of the video above with its stages and its
           libraries' memory, against the same pages in Chromium (scripts/setup --bench installs
           it) and against decoding alone; each CPU figure with the player's rasteriser threads
           (all on the render thread), with two and with Mesa's own default (one per core); then
           `frames`

Every figure names the machine's cores and the threads Mesa's llvmpipe rasterises with (none
apart in the player, all on its render thread, unless LP_NUM_THREADS says otherwise; Mesa's own
default is one per core): a CPU
figure from one machine means little on another without them.

Run from the repository root after scripts/build, on a display or inside xvfb-run. Every run
keeps its settings and cache in a temporary folder.
"""

import argparse
import json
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
PLAYER = os.path.join(ROOT, "build/src/panoply")  # compare: the installed program (--build)
MINIMAL = os.path.join(ROOT, "build/bench/panoply-bench-minimal")
SERVER = os.path.join(ROOT, "build/tools/devserver/panoply-devserver")
LIVE = re.compile(rb"scene live generation=(\d+) ms=(\d+)")
FRAME = re.compile(rb"frame rendered in (\d+)ms")
CORES = os.cpu_count() or 1


# The threads the player has llvmpipe rasterise with when LP_NUM_THREADS is not set (0: all on
# the render thread; Mesa's own default is one per core, up to 32).
PLAYER_THREADS = 0
MESA_THREADS = min(CORES, 32)


# The threads llvmpipe rasterises with in the player under `env` (0: all on the render thread).
def rasteriser_threads(env=None):
    value = (env or {}).get("LP_NUM_THREADS", os.environ.get("LP_NUM_THREADS", ""))
    return int(value) if value.strip().isdigit() else PLAYER_THREADS


def machine(env=None):
    threads = rasteriser_threads(env)
    return "%d cores, llvmpipe %s" % (CORES, "rasterising on the render thread" if threads == 0
                                      else "rasterising with %d threads" % threads)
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
            # No previews: the server would draw each pushed scene in a window of its own on
            # the same display, over the player and on the machine's cores.
            [SERVER, "--scene", self.scene, "--port", str(self.port), "--render", "none"],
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

    def start_player(self, env=None, screen_like=False):
        e = dict(self.env)
        if screen_like:  # nothing a screen's environment would not hold
            e.pop("QT_LOGGING_RULES", None)
        e.update(env or {})
        return Player(subprocess.Popen([PLAYER], env=e, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))

    def close(self):
        self.stop_server()
        shutil.rmtree(self.dir, ignore_errors=True)


class Player:
    """The program as started: the supervisor, whose child is the player that every figure is
    of (it says which process it started)."""

    STARTED = re.compile(rb"\[supervisor\] started the player \(pid (\d+)\)")

    def __init__(self, proc):
        self.proc = proc
        self.buf = b""
        self.log = b""  # everything read, for the player's process id
        self._pid = None

    @property
    def pid(self):
        """The player's process id: the newest one the supervisor started (a build without a
        supervisor is the player itself)."""
        end = time.monotonic() + 5
        while True:
            found = self.STARTED.findall(self.log)
            if found:
                # Kept: the log read is only the last MiB, which a chatty run soon passes.
                self._pid = int(found[-1])
                return self._pid
            if self._pid:
                return self._pid
            if time.monotonic() > end:
                return self.proc.pid
            self.drain(0.2)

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
                self.log = (self.log + chunk)[-(1 << 20):]
        sys.exit("no live scene within %d s" % timeout)

    def drain(self, wait=0):
        while select.select([self.proc.stderr], [], [], wait)[0]:
            chunk = os.read(self.proc.stderr.fileno(), 65536)
            if not chunk:
                return
            self.buf += chunk
            self.log = (self.log + chunk)[-(1 << 20):]
            wait = 0

    def rss_kib(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        return cpu_seconds_of(self.pid)

    def gui_cpu_seconds(self):
        # The GUI thread is the process's first thread.
        with open("/proc/%d/task/%d/stat" % (self.pid, self.pid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def threads_cpu(self):
        return threads_cpu(self.pid)

    def pss_kib(self):
        return pss_kib_of(self.pid)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


# CPU seconds of a process's threads, summed by thread name (Qt names its threads; the
# decoder's and the software rasteriser's pools share a name each).
def threads_cpu(pid):
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        name = re.sub(r"[0-9:]+$", "", name) or name
        fields = text.rsplit(")", 1)[1].split()
        out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / TICK
    return out


# Where the CPU went between two `threads_cpu` samples, largest first, as "name % of one core".
def thread_shares(before, after, seconds, limit=8):
    rows = sorted(((after[n] - before.get(n, 0), n) for n in after), reverse=True)
    return ", ".join("%s %.1f %%" % (n, used / seconds * 100) for used, n in rows[:limit] if used > 0)


# What the player's video costs by stage, from its threads over a window: GStreamer's demuxing
# and decoding (the demuxer's streaming thread, where the decoder and its frame threads run; the
# queues), the render thread (mapping and uploading each frame, drawing it and the window,
# presenting), the GUI thread; as % of one core.
VIDEO_STAGES = (("demuxing and decoding", ("qtdemux", "multiqueue", "queue0", "typefind", "avdec")),
                ("upload, drawing and presenting (render thread)", ("QSGRenderThread",)),
                ("the GUI thread (frames handed on, scene)", ("panoply",)),
                ("GStreamer's sink queue and the X connection", ("videoQueue", "QXcbEventQueue")))


def video_stages(before, after, seconds):
    used = {n: after[n] - before.get(n, 0) for n in after}
    parts, rest = [], sum(used.values())
    for label, names in VIDEO_STAGES:
        cpu = sum(v for n, v in used.items() if n.startswith(names))
        rest -= cpu
        parts.append("%s %.1f %%" % (label, cpu / seconds * 100))
    parts.append("other threads %.1f %%" % (rest / seconds * 100))
    return "; ".join(parts)


# The player's mapped libraries: how many, and the proportional memory of the media ones (the
# codecs and filters FFmpeg brings, GStreamer's) and, among those, of the speech voices that
# libavfilter links (libflite), which no frame uses.
MEDIA_LIBS = ("libav", "libsw", "flite", "gst", "x26", "rsvg", "dav1d", "vpx", "aom", "codec2", "zvbi", "openmpt")


def library_memory(pid):
    by, cur = {}, None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if not fields[0].endswith(":"):
                cur = fields[5] if len(fields) > 5 else ""
            elif fields[0] == "Pss:":
                by[cur] = by.get(cur, 0) + int(fields[1])
    libs = [k for k in by if ".so" in k]
    media = sum(by[k] for k in libs if any(m in os.path.basename(k) for m in MEDIA_LIBS)) / 1024
    flite = sum(by[k] for k in libs if "flite" in k) / 1024
    return len(libs), media, flite


def drop_file_cache():
    try:
        subprocess.run(["sync"], check=False)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


# The X server's screen, read a pixel at a time (libX11 through ctypes: nothing to install).
class Screen:
    def __init__(self):
        import ctypes
        self.c = ctypes
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetSubImage.restype = ctypes.c_void_p
        x.XGetSubImage.argtypes = x.XGetImage.argtypes + [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.dpy = x.XOpenDisplay(None) or sys.exit("no X display")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.all_planes, self.zpixmap = 0xFFFFFFFF, 2
        self.image = x.XGetImage(self.dpy, self.root, 0, 0, 1, 1, self.all_planes, self.zpixmap)

    def pixel(self, px, py):
        """(r, g, b) at the point; the image is read into the same buffer each time."""
        self.x.XGetSubImage(self.dpy, self.root, px, py, 1, 1, self.all_planes, self.zpixmap, self.image, 0, 0)
        data = self.c.c_void_p.from_address(self.image + 16).value  # XImage.data
        b, g, r = self.c.string_at(data, 3)
        return r, g, b


# Milliseconds from the spawn of `argv` until the screen shows `colour` at a corner of the
# window, read on the X server: what a person in front of the screen sees. The process tree is
# ended and gone, and the colour off the screen, before the next start.
def first_frame_ms(screen, argv, env, colour, point=(8, 8)):
    deadline = time.monotonic() + 10
    while screen.pixel(*point) == colour and time.monotonic() < deadline:
        time.sleep(0.01)
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while screen.pixel(*point) != colour:
            if time.monotonic() - t0 > 60 or proc.poll() is not None:
                sys.exit("%s showed no frame" % argv[0])
            time.sleep(0.0005)
        return (time.monotonic() - t0) * 1000
    finally:
        tree = process_tree(proc.pid)
        proc.terminate()
        proc.wait()
        for _ in range(500):
            if not any(os.path.exists("/proc/%d" % pid) for pid in tree[1:]):
                break
            time.sleep(0.01)


# One run with the server fills the cache; the server is gone afterwards.
def fill_cache(s):
    s.start_server()
    p = s.start_player()
    p.wait_live()
    time.sleep(1)
    p.stop()
    s.stop_server()


# The program's starts against the minimal window's, alternating, each from its exec to its
# first frame on the screen; the program's cache filled first, no server for the measured runs.
def screen_starts(scene, runs, drop=False):
    screen = Screen()
    colour = (0x10, 0x20, 0x30)  # the idle scene's background and the minimal window's
    s = Setup(scene)
    try:
        fill_cache(s)
        env = dict(s.env)
        env.pop("QT_LOGGING_RULES", None)
        ours, ref, cold = [], [], drop
        for _ in range(runs):
            cold = drop and drop_file_cache() and cold
            ours.append(first_frame_ms(screen, [PLAYER], env, colour))
            cold = drop and drop_file_cache() and cold
            ref.append(first_frame_ms(screen, [MINIMAL], env, colour))
        return ours, ref, cold
    finally:
        s.close()


# Start-up figures of `runs` starts made by `start` (which returns a Player): the logged
# milliseconds since process creation, the same measured from spawn here, and whether every
# start found the file cache dropped.
def starts(start, runs):
    times, walls, cold = [], [], True
    for _ in range(runs):
        cold = drop_file_cache() and cold
        t0 = time.monotonic()
        p = start()
        generation, ms = p.wait_live()
        walls.append((time.monotonic() - t0) * 1000)
        p.stop()
        if generation != 1:
            sys.exit("expected the cached scene (generation 1), got %d" % generation)
        times.append(ms)
    return times, walls, cold


# The player's starts with its cache filled: one run with the server fills it; the measured runs
# find no server, so the first live frame is the cached scene's.
def player_starts(scene, runs):
    s = Setup(scene)
    try:
        fill_cache(s)
        return starts(s.start_player, runs)
    finally:
        s.close()


def minimal_starts(runs):
    def start():
        return Player(subprocess.Popen([MINIMAL], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
    return starts(start, runs)


def startup(args):
    times, walls, cold = player_starts(args.scene, args.runs)
    print("start to first live frame of the cached scene, %d runs (%s file cache):"
          % (args.runs, "dropped" if cold else "warm"))
    print("  logged ms since process creation: median %d, min %d, max %d"
          % (statistics.median(times), min(times), max(times)))
    print("  measured from spawn by this script: median %.0f ms" % statistics.median(walls))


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
    folder = scene_folder(VIDEO_SCENE)
    floor = decoding_floor(write_clip(folder, args.cpu_seconds + 15))
    s = Setup(folder)
    try:
        env = {"QSG_RHI_BACKEND": args.api, "QT_MEDIA_BACKEND": "gstreamer"}
        if args.api == "vulkan":
            env["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
        s.start_server()
        p = s.start_player(env)
        p.wait_live()
        time.sleep(5)
        g0, t0, th0 = p.gui_cpu_seconds(), time.monotonic(), p.threads_cpu()
        percent, _ = cpu_use(p, args.cpu_seconds)
        gui = p.gui_cpu_seconds() - g0
        shares = thread_shares(th0, p.threads_cpu(), time.monotonic() - t0)
        frames = (time.monotonic() - t0) * 30
        print("1080p30 H.264 in a half-screen box on %s, over %d s:" % (args.api, args.cpu_seconds))
        print("  player CPU %.1f %% of one core; GUI thread %.2f ms per video frame" % (percent, gui / frames * 1000))
        print("  by thread: %s" % shares)
        print("  by stage: %s" % video_stages(th0, p.threads_cpu(), time.monotonic() - t0))
        libs, media, flite = library_memory(p.pid)
        print("  resident %.1f MiB, proportional %.1f MiB; %d libraries mapped, the media ones %.1f MiB of it, "
              "libflite's voices %.1f MiB" % (p.rss_kib() / 1024, p.pss_kib() / 1024, libs, media, flite))
        print("  decoding alone (ffmpeg -re -f null): %.1f %% of one core" % floor)
        p.stop()
    finally:
        s.close()
        shutil.rmtree(folder, ignore_errors=True)


IDLE_SCENE = """{"background": {"type": "color", "color": "#102030"}, "components": [
  {"id": "t", "type": "text", "x": 0.1, "y": 0.2, "content": "欢迎光临 Welcome", "font_size": 0.08, "color": "#ffffff"},
  {"id": "c", "type": "datetime", "x": 0.1, "y": 0.5, "font_size": 0.06, "color": "#ffffff"}]}"""

# The same in a page: the text, and the date and time redrawn each second.
IDLE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 100%; height: 100%; background: #102030; overflow: hidden; color: #fff; }
div { position: absolute; left: 10vw; white-space: nowrap; font-family: sans-serif; }
#t { top: 20vh; font-size: 8vh; } #c { top: 50vh; font-size: 6vh; }
</style></head><body><div id="t">欢迎光临 Welcome</div><div id="c"></div><script>
function tick() {
  const d = new Date(), p = n => String(n).padStart(2, "0");
  document.getElementById("c").textContent = d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" +
    p(d.getDate()) + " " + p(d.getHours()) + ":" + p(d.getMinutes()) + ":" + p(d.getSeconds());
  setTimeout(tick, 1000 - d.getMilliseconds());
}
tick();
</script></body></html>"""

VIDEO_SCENE = ('{"background": {"type": "color", "color": "#101820"}, "components": [{"id": "reel", '
               '"type": "video", "media_ids": ["clip.mp4"], "x": 0.25, "y": 0.25, "w": 0.8889, "h": 0.5}]}')

VIDEO_PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 100%; height: 100%; background: #101820; overflow: hidden; }
video { position: absolute; left: 25vw; top: 25vh; width: 88.89vw; height: 50vh; object-fit: contain; }
</style></head><body><video src="media/clip.mp4" autoplay muted loop></video></body></html>"""


# The common signage case: the demo's gradient, its title, its bordered text box and its two
# clocks (no media).
def signage_scene():
    with open(os.path.join(ROOT, "demo/scene.json")) as f:
        data = json.load(f)["data"]
    keep = ("welcome", "note", "clock", "date")
    data["components"] = [c for c in data["components"] if c.get("id") in keep]
    return json.dumps(data, ensure_ascii=False)


# The demo's marquee alone on a colour background.
def marquee_scene():
    with open(os.path.join(ROOT, "demo/scene.json")) as f:
        data = json.load(f)["data"]
    return json.dumps({"background": {"type": "color", "color": "#102030"},
                       "components": [c for c in data["components"] if c.get("type") == "marquee"]},
                      ensure_ascii=False)


# The player on a scene folder with all rasterising on the render thread: (mean render time of
# a frame in ms, frames a second, CPU in % of one core) over `seconds`, from Qt's render loop
# timing lines (read as they come, so that the pipe never holds the player up).
def frame_cost(folder, seconds, offline=False, env=None):
    e = {"LP_NUM_THREADS": "0", "QT_LOGGING_RULES": "panoply.timing=true;qt.scenegraph.time.renderloop=true"}
    e.update(env or {})
    s = Setup(folder)
    try:
        s.start_server()
        p = s.start_player(e)
        p.wait_live()
        end = time.monotonic() + 10
        while time.monotonic() < end:
            p.drain(0.5)
        if offline:
            s.stop_server()
            end = time.monotonic() + 5
            while time.monotonic() < end:
                p.drain(0.5)
        p.buf = b""
        c0, t0 = p.cpu_seconds(), time.monotonic()
        while time.monotonic() < t0 + seconds:
            p.drain(0.5)
        c1, t1 = p.cpu_seconds(), time.monotonic()
        ms = [int(m) for m in FRAME.findall(p.buf)]
        p.stop()
        return (statistics.mean(ms) if ms else 0.0), len(ms) / (t1 - t0), (c1 - c0) / (t1 - t0) * 100
    finally:
        s.close()


def frames(args):
    print("per frame, all rasterising on the render thread (LP_NUM_THREADS=0), %d cores:" % CORES)
    print("| scene | render time of a frame | frames a second | CPU of one core |")
    print("|---|---|---|---|")
    video = scene_folder(VIDEO_SCENE)
    write_clip(video, args.cpu_seconds + 30)
    cases = (("idle text-and-clock (colour background)", scene_folder(IDLE_SCENE), False, None),
             ("signage: gradient, title, text box, two clocks", scene_folder(signage_scene()), False, None),
             ("the same offline, the badge showing", scene_folder(signage_scene()), True, None),
             ("marquee", scene_folder(marquee_scene()), False, None),
             ("1080p30 H.264 in a half-screen box", video, False, {"QT_MEDIA_BACKEND": "gstreamer"}))
    for name, folder, offline, env in cases:
        try:
            ms, fps, cpu = frame_cost(folder, args.cpu_seconds, offline, env)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        print("| %s | %.1f ms | %.1f | %.1f %% |" % (name, ms, fps, cpu))


# A scene with a picture background and a dozen texts, for the swap figures.
def write_swap_scene(folder, wall, i):
    texts = ", ".join('{"id": "t%d", "type": "text", "x": 0.05, "y": %.2f, "content": "行 %d line %d", '
                      '"font_size": 0.04, "color": "#ffffff"}' % (k, 0.1 + k * 0.065, k, i) for k in range(12))
    with open(os.path.join(folder, "scene.json"), "w") as f:
        f.write('{"background": {"type": "image", "image": {"media_id": "%s"}}, "components": [%s]}' % (wall, texts))


def swap(args):
    """Push (media cached) to the first frame of the new scene, and the proportional memory at
    its peak during the swap against at rest: 4K picture backgrounds with a dozen texts, every
    other push keeping the picture and changing the texts."""
    folder = tempfile.mkdtemp(prefix="panoply-bench-swap-")
    os.makedirs(os.path.join(folder, "media"))
    write_png(os.path.join(folder, "media/a.png"), 3840, 2160, (40, 90, 160))
    write_png(os.path.join(folder, "media/b.png"), 3840, 2160, (160, 60, 40))
    write_swap_scene(folder, "a.png", 0)
    s = Setup(folder)
    global PLAYER
    if args.player:
        PLAYER = args.player
    try:
        s.start_server()
        p = s.start_player()
        generation, _ = p.wait_live()
        # Both pictures cached: a round over both first.
        for i, wall in enumerate(("b.png", "a.png"), 1):
            write_swap_scene(folder, wall, i)
            s.command("push")
            generation, _ = p.wait_live(generation=generation + 1)
        time.sleep(1)
        pid = p.pid
        rest = pss_kib_of(pid) / 1024
        kept, changed, peak = [], [], rest
        walls = ["a.png", "b.png"]
        for i in range(args.count):
            # Pairs: the same picture with other texts, then the other picture.
            same = i % 2 == 0
            wall = walls[0] if same else walls[1]
            if not same:
                walls.reverse()
            write_swap_scene(folder, wall, 100 + i)
            t0 = time.monotonic()
            s.command("push")
            while True:
                p.drain(0.005)
                m = LIVE.search(p.buf)
                try:
                    peak = max(peak, pss_kib_of(pid) / 1024)
                except OSError:
                    pass
                if m and int(m.group(1)) > generation:
                    generation = int(m.group(1))
                    p.buf = p.buf[m.end():]
                    break
                if time.monotonic() - t0 > 60:
                    sys.exit("no new scene within 60 s")
            (kept if same else changed).append((time.monotonic() - t0) * 1000)
            time.sleep(0.5)
        print("push (media cached) to the first frame of the new scene, %d swaps, %d cores:" % (args.count, os.cpu_count()))
        print("  the same 4K picture, other texts: median %.0f ms" % statistics.median(kept))
        print("  the other 4K picture:             median %.0f ms" % statistics.median(changed))
        print("  proportional memory at rest %.1f MiB, at its peak during the swaps %.1f MiB" % (rest, peak))
        p.stop()
    finally:
        s.close()
        shutil.rmtree(folder, ignore_errors=True)


def scene_folder(scene):
    folder = tempfile.mkdtemp(prefix="panoply-bench-scene-")
    os.makedirs(os.path.join(folder, "media"))
    with open(os.path.join(folder, "scene.json"), "w") as f:
        f.write(scene)
    return folder


# A 1080p30 H.264 clip of `seconds` in the folder's media.
def write_clip(folder, seconds):
    clip = os.path.join(folder, "media/clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=%d" % seconds,
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip], check=True)
    return clip


# CPU of one core used by ffmpeg decoding the clip alone at its own pace, in %.
def decoding_floor(clip):
    t0 = time.monotonic()
    c0 = os.times()
    subprocess.run(["ffmpeg", "-v", "error", "-threads", "0", "-re", "-i", clip, "-f", "null", "-"], check=True)
    c1 = os.times()
    return (c1.children_user + c1.children_system - c0.children_user - c0.children_system) / (time.monotonic() - t0) * 100


# A process and every process it started, by walking parent links.
def process_tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    tree = [pid]
    i = 0
    while i < len(tree):
        tree += children.get(tree[i], [])
        i += 1
    return tree


# The sum of `read(pid)` over the processes still there.
def summed(pids, read):
    total = 0
    for pid in pids:
        try:
            total += read(pid)
        except (OSError, StopIteration):
            pass
    return total


def cpu_seconds_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def pss_kib_of(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Pss:"))


def tree_cpu_seconds(pids):
    return summed(pids, cpu_seconds_of)


def tree_pss_kib(pids):
    return summed(pids, pss_kib_of)


# Chromium full-screen on a page of the folder, as a browser-based player shows it: (CPU in % of
# one core over `seconds` after `settle` s, summed over all its processes; their proportional
# memory in MiB). Software drawing, as on this machine the player has no GPU either.
def chromium(folder, page, settle, seconds):
    path = os.path.join(folder, "page.html")
    with open(path, "w") as f:
        f.write(page)
    profile = tempfile.mkdtemp(prefix="panoply-bench-chromium-")
    browser = shutil.which("chromium") or sys.exit("no chromium: bash scripts/setup --bench installs it")
    proc = subprocess.Popen([browser, "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-quic",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--kiosk", "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile,
                             "--window-position=0,0", "--window-size=1920,1080", "file://" + path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        pids = process_tree(proc.pid)
        c0, t0 = tree_cpu_seconds(pids), time.monotonic()
        time.sleep(seconds)
        pids = process_tree(proc.pid)
        percent = (tree_cpu_seconds(pids) - c0) / (time.monotonic() - t0) * 100
        return percent, tree_pss_kib(pids) / 1024
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(profile, ignore_errors=True)


# The player on a scene folder, settled: (CPU in % of one core over `seconds`, proportional
# memory in MiB, CPU by thread).
def player_use(folder, seconds, env=None, offline=False):
    s = Setup(folder)
    try:
        s.start_server()
        p = s.start_player(env)
        p.wait_live()
        time.sleep(10)
        if offline:
            s.stop_server()
            time.sleep(5)  # the badge shows 3 s after the session is lost
        th0, t0 = p.threads_cpu(), time.monotonic()
        percent, _ = cpu_use(p, seconds)
        th1, t1 = p.threads_cpu(), time.monotonic()
        shares = thread_shares(th0, th1, t1 - t0)
        player_use.stages = video_stages(th0, th1, t1 - t0)
        player_use.libraries = library_memory(p.pid)
        pss = p.pss_kib() / 1024
        p.stop()
        return percent, pss, shares
    finally:
        s.close()


# The demo's gradient alone: a still screen.
def still_scene():
    with open(os.path.join(ROOT, "demo/scene.json")) as f:
        return json.dumps({"background": json.load(f)["data"]["background"], "components": []})


# The program as a screen runs it, still scene offline, alone: proportional memory (MiB) of the
# supervisor, of the player and of both, and the player's CPU (% of one core) with the badge.
def still_offline(folder, seconds, env=None):
    s = Setup(folder)
    try:
        s.start_server()
        p = s.start_player(env, screen_like=True)
        time.sleep(10)
        s.stop_server()
        time.sleep(10)  # the badge shows 3 s after the session is lost
        percent, _ = cpu_use(p, seconds)
        supervisor, player = pss_kib_of(p.proc.pid) / 1024, p.pss_kib() / 1024
        p.stop()
        return supervisor, player, percent
    finally:
        s.close()


# The program as a package installs it: ./build (or --build) installed into a folder of the
# bench's own, started by its path as the autostart entry starts it.
def install_program(build):
    prefix = tempfile.mkdtemp(prefix="panoply-bench-installed-")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    return prefix


def compare(args):
    global PLAYER
    prefix = install_program(args.build)
    PLAYER = os.path.join(prefix, "bin/panoply")
    try:
        compare_installed(args)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def compare_installed(args):
    rows = []
    print("the installed program of %s, started as the autostart entry starts it (with its supervisor)"
          % os.path.abspath(args.build))
    # Each CPU figure with the player's threads, with two, and with Mesa's own default, one per core.
    others = ({"LP_NUM_THREADS": "2"}, {"LP_NUM_THREADS": str(MESA_THREADS)})
    ours, ref, cold = screen_starts(args.scene_or(IDLE_SCENE), args.runs, args.cold)
    start, start_ref = statistics.median(ours), statistics.median(ref)
    rows.append(("start, exec → first frame on the X server, cached idle scene against the minimal Qt Quick "
                 "window with one CJK line (median of %d each, alternating, file cache %s)"
                 % (args.runs, "dropped" if cold else "warm"),
                 "%d ms" % start, "%d ms minimal window" % start_ref, start / start_ref, "≤ 1.05"))

    still = scene_folder(still_scene())
    try:
        supervisor, player, badge = still_offline(still, args.cpu_seconds)
        more = [(env, still_offline(still, args.cpu_seconds, env)[2]) for env in others]
    finally:
        shutil.rmtree(still, ignore_errors=True)
    rows.append(("proportional memory (PSS) of the whole program, still gradient scene offline",
                 "%.1f MiB" % (supervisor + player), "105 MB = %.1f MiB" % (105e6 / 2**20),
                 (supervisor + player) / (105e6 / 2**20), "≤ 1"))
    rows.append(("  of it the supervisor", "%.2f MiB" % supervisor, "3 MB = %.2f MiB" % (3e6 / 2**20),
                 supervisor / (3e6 / 2**20), "≤ 1"))
    rows.append(("CPU, still gradient scene offline, the badge showing; %s" % machine(), "%.2f %%" % badge,
                 "2 % of one core", badge / 2, "≤ 1"))
    for env, cpu2 in more:
        rows.append(("  the same, %s" % machine(env), "%.2f %%" % cpu2, "2 % of one core", cpu2 / 2, "≤ 1"))

    idle = scene_folder(IDLE_SCENE)
    try:
        cpu, pss, shares = player_use(idle, args.cpu_seconds)
        more = [(env, player_use(idle, args.cpu_seconds, env)[0]) for env in others]
        ref_cpu, ref_pss = chromium(idle, IDLE_PAGE, 10, args.cpu_seconds)
    finally:
        shutil.rmtree(idle, ignore_errors=True)
    rows.append(("proportional memory (PSS) of the player, idle text-and-clock scene", "%.1f MiB" % pss,
                 "%.1f MiB Chromium" % ref_pss, pss / ref_pss, "—"))
    rows.append(("CPU, idle scene whose only motion is a clock (seconds); %s" % machine(), "%.2f %%" % cpu,
                 "%.2f %% Chromium" % ref_cpu, cpu / max(ref_cpu, 0.01), "≤ 0.3"))
    for env, cpu2 in more:
        rows.append(("  the same, %s" % machine(env), "%.2f %%" % cpu2, "%.2f %% Chromium" % ref_cpu,
                     cpu2 / max(ref_cpu, 0.01), "≤ 0.3"))
    idle_shares = shares


    video = scene_folder(VIDEO_SCENE)
    try:
        clip = write_clip(video, args.cpu_seconds + 30)
        floor = decoding_floor(clip)
        gst = {}  # the media backend the program takes by itself (GStreamer), as on a screen
        cpu, vpss, shares = player_use(video, args.cpu_seconds, gst)
        stages, (libs, media, flite) = player_use.stages, player_use.libraries
        more = [(env, player_use(video, args.cpu_seconds, dict(gst, **env))[0]) for env in others]
        ref_cpu, ref_vpss = chromium(video, VIDEO_PAGE, 10, args.cpu_seconds)
    finally:
        shutil.rmtree(video, ignore_errors=True)
    rows.append(("CPU, 1080p30 H.264 in a half-screen box; %s" % machine(), "%.1f %%" % cpu,
                 "%.1f %% Chromium" % ref_cpu, cpu / max(ref_cpu, 0.01), "≤ 0.6"))
    for env, cpu2 in more:
        rows.append(("  the same, %s" % machine(env), "%.1f %%" % cpu2, "%.1f %% Chromium" % ref_cpu,
                     cpu2 / max(ref_cpu, 0.01), "≤ 0.6"))
    rows.append(("  the same against decoding alone (ffmpeg -re … -f null)", "%.1f %%" % cpu,
                 "%.1f %% ffmpeg" % floor, cpu / max(floor, 0.01), "≤ 1.4"))

    print("| figure | player | reference | player / reference | goal |")
    print("|---|---|---|---|---|")
    for name, ours, theirs, ratio, goal in rows:
        print("| %s | %s | %s | %.2f | %s |" % (name, ours, theirs, ratio, goal))
    print("player CPU by thread, idle: %s" % idle_shares)
    print("player CPU by thread, video: %s" % shares)
    print("player CPU by stage, video: %s" % stages)
    print("video: player PSS %.1f MiB, Chromium %.1f MiB; the player maps %d libraries, the media ones %.1f MiB "
          "of its PSS, libflite's voices %.1f MiB" % (vpss, ref_vpss, libs, media, flite))
    print()
    frames(args)


# The demo scene as scripts/run serves it: the tracked scene and the media made by
# scripts/demo-media, in a folder of its own.
def demo_folder():
    folder = tempfile.mkdtemp(prefix="panoply-bench-demo-")
    shutil.copy(os.path.join(ROOT, "demo/scene.json"), os.path.join(folder, "scene.json"))
    subprocess.run(["bash", os.path.join(ROOT, "scripts/demo-media"), os.path.join(folder, "media")], check=True)
    return folder


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("what", choices=["startup", "idle", "offline", "pushes", "swap", "video", "frames", "compare",
                                     "all"])
    ap.add_argument("--player", default=None, help="another build's program (swap)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder whose installed "
                    "program compare measures (default ./build)")
    ap.add_argument("--api", choices=["opengl", "vulkan"], default="opengl", help="graphics API (video)")
    ap.add_argument("--scene", default=None, help="scene folder (default: the demo with its media)")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--cold", action="store_true", help="compare: drop the file cache before each start")
    ap.add_argument("--cpu-seconds", type=int, default=30)
    ap.add_argument("--rss-after", type=int, default=60)
    ap.add_argument("--count", type=int, default=1000)
    args = ap.parse_args()
    print("machine: %s (Mesa's own default: %d threads)" % (machine(), MESA_THREADS))
    if args.what == "frames":
        frames(args)
        return
    if args.what == "compare":
        # The idle scene unless a scene is given; its folder stays for the run.
        given = args.scene
        args.scene_or = lambda scene: given or scene_folder(scene)
        compare(args)
        return
    if args.scene is None:
        args.scene = demo_folder()
    if args.what == "swap":
        if args.count == 1000:
            args.count = 20
        swap(args)
        return
    for name, fn in (("startup", startup), ("idle", idle), ("offline", offline), ("pushes", pushes),
                     ("video", video)):
        if args.what in (name, "all"):
            fn(args)


if __name__ == "__main__":
    main()
