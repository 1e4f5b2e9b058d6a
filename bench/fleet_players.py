#!/usr/bin/env python3
"""Real players against one server that restarts: do they come back as one wave?

Starts SCREENS real players (the program as a screen runs it: the supervisor, which starts the
player) on one X server, each with settings of its own, against the fleet bench's server
(panoply-bench-fleet --serve) on loopback. Once every screen holds its session the server is
killed, stays away for OUTAGE seconds and is started again on the same port. Prints the largest
share of the fleet's logins in any 250 ms after the return and the time until every screen is
online again; exits 1 when more than half came in one window or a screen was not back within 60 s.

    bench/fleet_players.py [--screens 16] [--outage 6] [--program build/src/panoply]
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, program, port):
        self.proc = subprocess.Popen([program, "--serve", str(port)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.logins, self.open = [], 0
        self.ready = threading.Event()
        threading.Thread(target=self.read, daemon=True).start()
        if not self.ready.wait(10):
            raise SystemExit("the fleet server did not start")

    def read(self):
        for line in self.proc.stdout:
            word, _, value = line.strip().partition(" ")
            if word == "listening":
                self.ready.set()
            elif word == "login":
                self.logins.append(int(value))
            elif word == "open":
                self.open = int(value)

    def kill(self):
        self.proc.kill()
        self.proc.wait()


def densest(times, window):
    times = sorted(times)
    best, i = 0, 0
    for j, t in enumerate(times):
        while t - times[i] >= window:
            i += 1
        best = max(best, j - i + 1)
    return best


def wait_for(what, check, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if check():
            return True
        time.sleep(0.05)
    return False


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--screens", type=int, default=16)
    p.add_argument("--outage", type=float, default=6)
    p.add_argument("--program", default=str(ROOT / "build/src/panoply"))
    p.add_argument("--server", default=str(ROOT / "build/bench/panoply-bench-fleet"))
    args = p.parse_args()
    work = Path(tempfile.mkdtemp(prefix="panoply-fleet-"))
    port = free_port()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = ":" + xvfb.stdout.readline().strip()
    players = []
    server = Server(args.server, port)
    try:
        for i in range(args.screens):
            home = work / f"screen{i}"
            settings = home / "data/com.brindle.panoply/settings.json"
            settings.parent.mkdir(parents=True)
            settings.write_text(json.dumps({"config": {"server": {"host": "127.0.0.1", "port": port, "tls": False},
                                                       "code": f"FLEET{i:03d}", "password": "pw"}}))
            env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "QSG_RHI_BACKEND")}
            env.update(DISPLAY=display, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                       XDG_STATE_HOME=str(home / "state"), XDG_CONFIG_HOME=str(home / "config"))
            players.append(subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, start_new_session=True))
        if not wait_for("the fleet online", lambda: server.open == args.screens, 120):
            raise SystemExit(f"only {server.open} of {args.screens} screens came online")
        print(f"{args.screens} screens online; the server goes away for {args.outage} s")
        server.kill()
        time.sleep(args.outage)
        server = Server(args.server, port)
        back = time.time()
        online = wait_for("the fleet back", lambda: server.open == args.screens, 90)
        took = time.time() - back
        share = densest(server.logins, 250) / args.screens
        print(f"logins after the return: {len(server.logins)}; largest share in any 250 ms: {share:.0%}")
        print(f"every screen online again {took:.1f} s after the return" if online
              else f"only {server.open} of {args.screens} back after 90 s")
        return 0 if online and took <= 60 and share <= 0.5 else 1
    finally:
        for pl in players:
            try:
                os.killpg(pl.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for pl in players:
            try:
                pl.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(pl.pid, signal.SIGKILL)
        server.kill()
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
