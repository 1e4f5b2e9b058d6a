#!/usr/bin/env python3
"""Months pressed into an hour: the real program against panoply-devserver on loopback, under
everything a screen meets over a long unattended run, while its proportional memory, open file
descriptors and threads are sampled.

  - a push every few seconds (a changed text; every fifth push a picture replaced by a new one,
    so media are downloaded and old ones pruned), with a picture background, a carousel and a
    video playlist of short clips playing throughout;
  - the session dropped every 45 s (the server's kick, rejoined after a few seconds);
  - a presentation reload every 100 s (the server's "reload");
  - the wall clock jumped a day forward half-way, and back at three quarters (libfaketime, from
    Debian's faketime package: the monotonic clock goes on untouched, as on a PC whose clock is
    set by a technician or by a time server after a long drift).

Memory is the private memory (USS) of both processes, the supervisor and the player, split by
where it lies in the player: the main heap, glibc's other arenas (64 MiB-aligned anonymous
reservations), executable anonymous memory (the rasteriser's compiled shaders), other anonymous
mappings (large allocations, the drivers' and decoders' pools) and private file pages.

It prints one line per sample, ten-minute medians, and at the end each figure's range after the
warm-up (the first quarter) and its trend per hour over the last hour: flat means the trend stays
within noise.

  xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/soak.py [--minutes 120] [--push-every 3]

Run from the repository root after scripts/build. Give `nproc` with the figures: the software
rasteriser runs a thread per core.
"""

import argparse
import re
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import player as bench  # noqa: E402

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def fds_of(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def threads_of(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))


ARENA = 64 << 20  # glibc's HEAP_MAX_SIZE on 64-bit: each arena heap is such a reservation


def memory_of(pid):
    """Private KiB of `pid` by kind: (total, heap, arenas, jit, anon, file)."""
    kinds = dict(heap=0, arenas=0, jit=0, anon=0, file=0)
    kind = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split(None, 5)
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                start = int(head[0].split("-")[0], 16)
                perms = head[1]
                name = head[5].strip() if len(head) > 5 else ""
                if name == "[heap]":
                    kind = "heap"
                elif name and not name.startswith("["):
                    kind = "file"
                elif "x" in perms:
                    kind = "jit"
                elif start % ARENA == 0:
                    kind = "arenas"
                else:
                    kind = "anon"
            elif head[0] in ("Private_Clean:", "Private_Dirty:") and kind:
                kinds[kind] += int(head[1])
    return kinds


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else 0


def write_clip(path, colour):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=%s:s=320x180:r=25:d=2" % colour,
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path], check=True)


def write_scene(folder, i, wall):
    scene = """{"background": {"type": "image", "image": {"media_id": "%s"}},
  "components": [
    {"id": "title", "type": "text", "x": 0.05, "y": 0.05, "content": "推送 push %d", "font_size": 0.06,
     "color": "#ffffff"},
    {"id": "clock", "type": "datetime", "x": 0.05, "y": 0.2, "font_size": 0.05, "color": "#ffffff"},
    {"id": "gallery", "type": "carousel", "media_ids": ["p1.png", "p2.png", "p3.png"], "x": 0.05, "y": 0.4,
     "w": 0.6, "h": 0.4, "interval": 2},
    {"id": "reel", "type": "video", "media_ids": ["c1.mp4", "c2.mp4", "c3.mp4"], "x": 0.6, "y": 0.4,
     "w": 0.6, "h": 0.34}]}""" % (wall, i)
    with open(os.path.join(folder, "scene.json"), "w") as f:
        f.write(scene)


def trend(samples, index):
    """Least-squares slope of column `index` per hour, over (seconds, ...) samples."""
    n = len(samples)
    if n < 2:
        return 0.0
    xs = [s[0] / 3600 for s in samples]
    ys = [s[index] for s in samples]
    mx, my = sum(xs) / n, sum(ys) / n
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else 0.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--minutes", type=float, default=120)
    p.add_argument("--push-every", type=float, default=3)
    p.add_argument("--sample-every", type=float, default=15)
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="added to the program's environment (to try an allocator's setting)")
    args = p.parse_args()

    folder = tempfile.mkdtemp(prefix="panoply-soak-")
    media = os.path.join(folder, "media")
    os.makedirs(media)
    for i, rgb in enumerate([(40, 90, 160), (160, 60, 40), (60, 140, 60)], 1):
        bench.write_png(os.path.join(media, "p%d.png" % i), 800, 600, rgb)
    for i, colour in enumerate(["red", "blue", "green"], 1):
        write_clip(os.path.join(media, "c%d.mp4" % i), colour)
    bench.write_png(os.path.join(media, "wall0.png"), 1920, 1080, (20, 20, 40))
    write_scene(folder, 0, "wall0.png")

    s = bench.Setup(folder)
    clock_file = os.path.join(s.dir, "faketime")
    env = {}
    if os.path.exists(FAKETIME):
        with open(clock_file, "w") as f:
            f.write("+0\n")
        env = {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": clock_file, "FAKETIME_NO_CACHE": "1",
               "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    else:
        print("soak: no libfaketime (apt-get install faketime): the wall clock is not jumped")
    try:
        s.server = subprocess.Popen(
            [bench.SERVER, "--scene", folder, "--port", str(s.port), "--ping", "5", "--render", "none",
             "--kick-rejoin", "3"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        env.update(dict(e.split("=", 1) for e in args.env))
        pl = s.start_player(env)
        generation, _ = pl.wait_live(120)
        pid = pl.pid
        print("soak: %d cores; player pid %d; %.0f minutes, a push every %.0f s" %
              (os.cpu_count(), pid, args.minutes, args.push_every))
        columns = ("heap", "arenas", "jit", "anon", "file")
        print("%7s %6s %8s %8s" % ("minute", "pushes", "USS MiB", "PSS MiB") +
              "".join(" %7s" % c for c in columns) + " %4s %7s %5s %7s %6s" %
              ("fds", "threads", "kicks", "reloads", "clock"))
        start = time.monotonic()
        total = args.minutes * 60
        pushes = kicks = reloads = 0
        next_push = next_sample = 0.0
        next_kick, next_reload = 45.0, 100.0
        jumped = [False, False]
        clock = "+0"
        samples = []
        wall = 0
        while True:
            now = time.monotonic() - start
            if now >= total:
                break
            if now >= next_push:
                pushes += 1
                if pushes % 5 == 0:  # a new picture: downloaded, and the old one pruned
                    os.remove(os.path.join(media, "wall%d.png" % wall))
                    wall += 1
                    bench.write_png(os.path.join(media, "wall%d.png" % wall), 1920, 1080,
                                    ((wall * 37) % 256, (wall * 91) % 256, 120))
                write_scene(folder, pushes, "wall%d.png" % wall)
                next_push += args.push_every
            if now >= next_kick:
                s.command("kick")
                kicks += 1
                next_kick += 45
            if now >= next_reload:
                s.command("reload")
                reloads += 1
                next_reload += 100
            if env.get("LD_PRELOAD") and not jumped[0] and now >= total / 2:
                clock, jumped[0] = "+1d", True
            if env.get("LD_PRELOAD") and not jumped[1] and now >= total * 3 / 4:
                clock, jumped[1] = "+0", True
            if env.get("LD_PRELOAD"):
                with open(clock_file, "w") as f:
                    f.write(clock + "\n")
            if now >= next_sample:
                pl.drain()
                if pl.pid != pid:
                    sys.exit("soak: the player was started again (pid %d): it crashed" % pl.pid)
                kinds = memory_of(pid)
                supervisor = sum(memory_of(pl.proc.pid).values())
                uss = (sum(kinds.values()) + supervisor) / 1024
                row = (now, uss, bench.pss_kib_of(pid) / 1024, fds_of(pid), threads_of(pid)) + \
                    tuple(kinds[c] / 1024 for c in columns)
                samples.append(row)
                print("%7.1f %6d %8.1f %8.1f" % (now / 60, pushes, row[1], row[2]) +
                      "".join(" %7.1f" % v for v in row[5:]) + " %4d %7d %5d %7d %6s" %
                      (row[3], row[4], kicks, reloads, clock), flush=True)
                next_sample += args.sample_every
            pl.drain()
            time.sleep(0.2)
        print("ten-minute medians, USS MiB (both processes):",
              " ".join("%.0f" % median([r[1] for r in samples if t <= r[0] < t + 600])
                       for t in range(0, int(total), 600)))
        settled = [r for r in samples if r[0] >= total / 4]
        last_hour = [r for r in samples if r[0] >= total - 3600]
        print("after the warm-up (%d samples from minute %.0f); trend over the last %.0f minutes:" %
              (len(settled), total / 4 / 60, min(total, 3600) / 60))
        named = [("private memory (USS)", 1, "MiB"), ("proportional memory", 2, "MiB"),
                 ("file descriptors", 3, ""), ("threads", 4, "")] + \
            [("  of which " + c, 5 + i, "MiB") for i, c in enumerate(columns)]
        for name, i, unit in named:
            values = [r[i] for r in settled]
            print("  %-22s %7.1f to %7.1f %s, trend %+.2f %s per hour" %
                  (name, min(values), max(values), unit, trend(last_hour, i), unit))
        pl.stop()
    finally:
        s.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
