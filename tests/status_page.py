#!/usr/bin/env python3
"""The development server's status page in a real browser, as a person opens it.

The real player shows a scene of one colour, served by panoply-devserver; headless Chromium
opens the status page, presses "Take a picture of each screen", and the screen's picture then
appears on the page, with the scene's colour (read back from the picture drawn on a canvas); an
edit of the scene file is followed, after the live reload, by a new picture without a press. The
screen's graphics fell back (OpenGL made blind): its row says so, marked; its log, opened from
the row, shows the line the edit made it write.

    status_page.py --devserver PATH --player PATH   (on an X display: tests/with-display.sh)
"""
import argparse
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WALL = (20, 160, 60)
EDITED = (30, 60, 200)
# The colour near the bottom-right of the page's picture of the screen, and its width.
PICTURE_COLOUR = """
    new Promise(done => {
      const img = document.querySelector('img.shot');
      if (!img || !img.complete || !img.naturalWidth || !img.getBoundingClientRect().width) return done(null);
      const c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(Math.floor(c.width * 0.9), Math.floor(c.height * 0.9), 1, 1).data;
      done([d[0], d[1], d[2], img.naturalWidth]);
    })"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """Chromium driven over its DevTools pipe (file descriptors 3 and 4, messages ending in NUL)."""

    def __init__(self, url, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [shutil.which("chromium") or sys.exit("status page: no chromium (scripts/setup --tests)"),
                "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                "--remote-debugging-pipe", "--window-size=1400,1000"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium will not start as root without it
        args.append(url)

        def fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.proc = subprocess.Popen(args, preexec_fn=fds, pass_fds=(3, 4), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id, self.buffer, self.session = 0, b"", None

    def call(self, method, params=None, session=True):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_browser, 1 << 16)
                if not chunk:
                    raise SystemExit("status page: the browser went away")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise SystemExit(f"status page: {method}: {reply['error']}")
                return reply.get("result", {})

    def attach(self):
        for _ in range(100):
            pages = [t for t in self.call("Target.getTargets", session=False)["targetInfos"] if t["type"] == "page"]
            if pages:
                self.session = self.call("Target.attachToTarget", {"targetId": pages[0]["targetId"], "flatten": True},
                                         session=False)["sessionId"]
                return
            time.sleep(0.1)
        raise SystemExit("status page: no page in the browser")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        return result.get("result", {}).get("value")

    def close(self):
        self.proc.kill()
        self.proc.wait()


def wait_for(what, check, seconds):
    end = time.time() + seconds
    while time.time() < end:
        got = check()
        if got:
            return got
        time.sleep(0.25)
    raise SystemExit(f"status page: timed out waiting for {what}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--devserver", required=True)
    p.add_argument("--player", required=True)
    p.add_argument("--shot", help="where to keep the page's picture")
    args = p.parse_args()
    work = Path(tempfile.mkdtemp(prefix="panoply-status-page-"))
    port = free_port()
    scene = work / "scene"
    (scene / "media").mkdir(parents=True)
    (scene / "scene.json").write_text(json.dumps({"background": {"type": "color", "color": "#%02x%02x%02x" % WALL},
                                                  "components": []}))
    clean = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    server = subprocess.Popen([args.devserver, "--scene", str(scene), "--port", str(port)],
                              env=clean, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    home = work / "screen"
    settings = home / "data/com.brindle.panoply/settings.json"
    settings.parent.mkdir(parents=True)
    settings.write_text(json.dumps({"config": {"server": {"host": "127.0.0.1", "port": port, "tls": False},
                                               "code": "DEMO0001", "password": "demo"}}))
    player_env = dict(clean, HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_STATE_HOME=str(home / "state"),
                      XDG_CONFIG_HOME=str(home / "config"), PANOPLY_TEST_BLIND_API="opengl")
    player = subprocess.Popen([args.player], env=player_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    browser = None
    try:
        page = f"http://127.0.0.1:{port}/"
        status = lambda: json.loads(subprocess.run(["curl", "-s", page + "status.json"], capture_output=True,
                                                   text=True).stdout or "{}")
        wait_for("the screen's session", lambda: status().get("screens"), 60)
        time.sleep(4)  # the scene built and drawn
        browser = Browser(page, work / "profile")
        browser.attach()
        wait_for("the status page", lambda: browser.evaluate("!!document.getElementById('shoot')"), 30)
        # Pressed as a person presses it.
        browser.evaluate("document.getElementById('shoot').click()")
        colour = wait_for("the screen's picture on the page", lambda: browser.evaluate(PICTURE_COLOUR), 60)
        if args.shot:
            shot = browser.call("Page.captureScreenshot", {"format": "png"})
            Path(args.shot).write_bytes(base64.b64decode(shot["data"]))
        r, g, b, width = colour
        if width != 960 or any(abs(a - w) > 30 for a, w in zip((r, g, b), WALL)):
            raise SystemExit(f"status page: the picture is {width} px wide with {(r, g, b)}, not 960 with {WALL}")
        print(f"status page: the screen's picture shows on the page, {width} px wide, colour {(r, g, b)}")

        # An author's edit of the scene: after the live reload, a new picture by itself.
        (scene / "scene.json").write_text(json.dumps({"background": {"type": "color",
                                                                     "color": "#%02x%02x%02x" % EDITED},
                                                      "components": [{"id": "k", "type": "kaleidoscope"}]}))
        wait_for("the edited scene's picture on the page, without a press",
                 lambda: (lambda c: c and all(abs(a - w) <= 30 for a, w in zip(c[:3], EDITED)))(
                     browser.evaluate(PICTURE_COLOUR)), 60)
        print("status page: after the edit the page shows the new scene's picture by itself")

        marked = wait_for("the fallback marked in the screen's row", lambda: browser.evaluate(
            "(e => e && e.textContent)(document.querySelector('#fleet tr.screen .fallback'))"), 60)
        if "fell back from OpenGL" not in marked:
            raise SystemExit(f"status page: the row says {marked!r}")
        print(f"status page: the row is marked: {marked}")
        browser.evaluate("document.querySelector('#fleet tr.screen a[href^=\"/log/\"]').click()")
        wait_for("the screen's log with the line the edit caused", lambda: "unknown component type: kaleidoscope" in (
            browser.evaluate("(e => e ? e.textContent : '')(document.getElementById('log'))") or ""), 60)
        print("status page: the screen's log, opened from its row, shows the line the edit caused")
        print("4 passed, 0 failed")
        return 0
    finally:
        if browser:
            browser.close()
        try:
            os.killpg(player.pid, 15)
            player.wait(15)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(player.pid, 9)
        server.terminate()
        server.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
