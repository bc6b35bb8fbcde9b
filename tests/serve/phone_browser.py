#!/usr/bin/env python3
"""Drives headless Chromium over the DevTools protocol on a pipe (fds 3 and 4, one JSON
message per NUL) through the phone page as a reader would: opens the start page, types an
author's name into the search field and taps the button, taps the first work found, and taps a
download button. Prints what it saw as one JSON object; the test judges it.

usage: phone_browser.py CHROMIUM START_URL WORDS DOWNLOAD_FOLDER SCREENSHOT_FOLDER

The screenshots, at 360x740, are start.png, search.png and work.png."""

import base64
import fcntl
import json
import os
import select
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60.0


class Browser:
    def __init__(self, chromium, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def wire():
            # Out of the way first, so that neither end is overwritten by the other.
            high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        args = [chromium, "--headless", "--remote-debugging-pipe",
                "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-extensions", "--disable-default-apps",
                "--no-proxy-server", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                "--disable-gpu", "--disable-dev-shm-usage", "--hide-scrollbars",
                "--mute-audio", "--window-size=360,740", "about:blank"]
        # Chromium's sandbox cannot run as root.
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        pass_fds=(3, 4), preexec_fn=wire)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.events = []
        self.next_id = 0
        self.session = None

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def _read(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from Chromium")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise EOFError("Chromium closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT
        while True:
            reply = self._read(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, test=lambda params: True):
        deadline = time.monotonic() + TIMEOUT
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method and test(event.get("params", {})):
                    del self.events[i]
                    return event["params"]
            self.events.append(self._read(deadline))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True, "awaitPromise": True})
        return result.get("result", {}).get("value")

    def load(self, action):
        """Runs the action, then waits for the page it leads to."""
        self.events = [e for e in self.events if e.get("method") != "Page.loadEventFired"]
        action()
        self.wait_event("Page.loadEventFired")

    def screenshot(self, path):
        # Images load lazily: the picture is done when those in view are.
        self.evaluate(
            "Promise.race([new Promise(r => setTimeout(r, 5000)), Promise.all("
            "[...document.images].filter(i => i.getBoundingClientRect().top < innerHeight)"
            ".map(i => i.decode().catch(() => 0)))])")
        shot = self.call("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def tap(self, selector):
        """A click where the element shows, as a finger would give it."""
        box = self.evaluate(
            "(() => { const e = document.querySelector(%s); if (!e) return null;"
            " e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % json.dumps(selector))
        if box is None:
            raise LookupError("nothing on the page matches " + selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                   "button": "left", "clickCount": 1})


def main():
    chromium, start, words, downloads, screenshots = sys.argv[1:6]
    seen = {}
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(chromium, profile)
        try:
            page = next(t for t in browser.call("Target.getTargets")["targetInfos"]
                        if t["type"] == "page")
            browser.session = browser.call("Target.attachToTarget",
                                           {"targetId": page["targetId"], "flatten": True},
                                           session=False)["sessionId"]
            browser.call("Browser.setDownloadBehavior",
                         {"behavior": "allow", "downloadPath": downloads, "eventsEnabled": True},
                         session=False)
            browser.call("Page.enable")
            browser.call("Emulation.setDeviceMetricsOverride",
                         {"width": 360, "height": 740, "deviceScaleFactor": 1, "mobile": True})

            browser.load(lambda: browser.call("Page.navigate", {"url": start}))
            seen["start"] = browser.evaluate(
                "({title: document.title, lang: document.documentElement.lang,"
                " links: [...document.querySelectorAll('ul.nav a')].map(a => a.textContent),"
                " scripts: document.scripts.length,"
                " width: document.documentElement.scrollWidth})")
            browser.screenshot(os.path.join(screenshots, "start.png"))

            # Typed into the field as a phone's keyboard gives it, sent by the button.
            browser.tap("input[name=q]")
            browser.call("Input.insertText", {"text": words})
            seen["typed"] = browser.evaluate("document.querySelector('input[name=q]').value")
            browser.load(lambda: browser.tap("button[type=submit]"))
            seen["search"] = browser.evaluate(
                "({url: location.href, heading: document.querySelector('h1').textContent,"
                " authors: [...document.querySelectorAll('ul.nav a span:first-child')]"
                ".map(s => s.textContent),"
                " works: [...document.querySelectorAll('.work a.title')].map(a => a.textContent),"
                " width: document.documentElement.scrollWidth})")
            browser.screenshot(os.path.join(screenshots, "search.png"))

            browser.load(lambda: browser.tap(".work a.title"))
            seen["work"] = browser.evaluate(
                "({url: location.href, heading: document.querySelector('h1').textContent,"
                " buttons: [...document.querySelectorAll('a.btn')].map(a => a.textContent)})")
            browser.screenshot(os.path.join(screenshots, "work.png"))

            browser.tap("a.btn")
            begun = browser.wait_event("Browser.downloadWillBegin")
            done = browser.wait_event(
                "Browser.downloadProgress",
                lambda p: p.get("guid") == begun["guid"] and p.get("state") != "inProgress")
            seen["download"] = {"url": begun["url"], "name": begun["suggestedFilename"],
                                "state": done["state"]}
        except Exception:
            print("seen so far: " + json.dumps(seen, ensure_ascii=False), file=sys.stderr)
            raise
        finally:
            browser.close()
    print(json.dumps(seen, ensure_ascii=False))


if __name__ == "__main__":
    main()
