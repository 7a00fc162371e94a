#!/usr/bin/python3
"""Opens a real report page and an entry page in every language of the
service at 360 and 1,280 pixels wide in one headless Chromium, driven over
its DevTools protocol, and checks each: the document's lang and dir, that no
element reaches past the viewport, that no English phrase is left on a page
in another language, and that the script turned the report's time into the
reader's time zone. Keeps a full-page screenshot of each in OUT_DIR.

The server is started here on 127.0.0.1 in a temporary folder and stopped
on the way out, also on failure. Exit 77 (skipped) only when Chromium is
missing or cannot start.

Usage: pages_in_browser.py TIDORA_SERVER PHRASES_JSON OUT_DIR
"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

LANGUAGES = {  # Accept-Language sent -> the lang and dir the page must have
    "ko": ("ko-KR,ko;q=0.9", "ko", "ltr"),
    "en": ("en-US,en;q=0.9", "en", "ltr"),
    "ja": ("ja-JP,ja;q=0.9,en;q=0.5", "ja", "ltr"),
    "zh": ("zh-CN,zh;q=0.9", "zh-Hans", "ltr"),
    "ru": ("ru-RU,ru;q=0.9,en;q=0.5", "ru", "ltr"),
    "it": ("it-IT,it;q=0.9", "it", "ltr"),
    "fr": ("fr-CA,fr;q=0.9,en;q=0.5", "fr", "ltr"),
    "ar": ("ar-EG,ar;q=0.9,en;q=0.5", "ar", "rtl"),
}
WIDTHS = (360, 1280)
ZONE = "Asia/Tokyo"  # the reader's zone: the report's time must move out of UTC

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


# What the page may show, measured in the page: its language, direction,
# every element that reaches past the viewport and is not inside a box that
# clips or scrolls, its visible text, and its <time> elements.
MEASURE = r"""
(() => {
  const width = document.documentElement.clientWidth;
  const past = [];
  for (const el of document.body.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.left >= -1 && r.right <= width + 1) continue;
    let clipped = false;
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement)
      if (getComputedStyle(a).overflowX !== 'visible') { clipped = true; break; }
    if (!clipped)
      past.push(el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
                (el.className && el.className.baseVal === undefined && el.className ?
                 '.' + el.className : '') +
                ' ' + Math.round(r.left) + '..' + Math.round(r.right));
  }
  const scrolled = [];
  for (const el of document.querySelectorAll('.scroll'))
    if (el.scrollWidth > el.clientWidth + 1) scrolled.push(el.parentElement.id || 'list');
  const times = [...document.querySelectorAll('time')].map(
      t => ({text: t.textContent, utc: t.title}));
  return JSON.stringify({
    lang: document.documentElement.lang, dir: document.documentElement.dir, width,
    pageWidth: document.documentElement.scrollWidth, past: past.slice(0, 10),
    scrolled, times, text: document.title + '\n' + document.body.innerText,
    height: Math.ceil(document.documentElement.scrollHeight)});
})()
"""


class DevTools:
    """One WebSocket to the browser, with one page attached (flat mode)."""

    def __init__(self, url):
        import websocket  # Debian's python3-websocket
        self.ws = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.next_id = 0
        self.session = None
        self.events = []

    def call(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def wait_for(self, event, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            for i, e in enumerate(self.events):
                if e["method"] == event:
                    del self.events[: i + 1]
                    return True
            self.ws.settimeout(max(0.1, deadline - time.time()))
            try:
                self.events.append(json.loads(self.ws.recv()))
            except Exception:
                break
        return False


def start_server(exe, work):
    log = open(os.path.join(work, "server.log"), "w")
    server = subprocess.Popen(
        [exe, "--address", "127.0.0.1", "--port", "0", "--db", os.path.join(work, "service.db")],
        stdout=subprocess.PIPE, stderr=log, text=True)
    line = server.stdout.readline().strip()
    if not line.isdigit():
        server.kill()
        raise RuntimeError("the server did not start")
    return server, "http://127.0.0.1:" + line


def post(base, user, records):
    request = urllib.request.Request(
        base + "/report.php", data=json.dumps(records).encode(), method="POST",
        headers={"User-Union": user, "User-Version": "1.0.0.1",
                 "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return re.search(r'"pk":"([^"]*)"', reply.read().decode()).group(1)


def fill(base):
    """Eight users' reports; returns the id of the one to show."""
    gb, mb = 1 << 30, 1 << 20
    run = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\"
    common = [{"cate": "start", "item": run + "OneDrive", "from": "HKCU"},
              {"cate": "start", "item": "Spooler", "from": "SERV"}]
    addon = {"cate": "install", "displayname": "AhnLab Safe Transaction",
             "publisher": "AhnLab, Inc."}
    for u in range(1, 8):
        records = [{"cate": "memory", "old": str(2 * gb), "new": str(2 * gb + u * 150 * mb),
                    "tot": str(8 * gb)},
                   {"cate": "clean", "file": "app%d.exe" % u, "state": "-1"}] + common
        if u <= 5:
            records.append(addon)
        if u <= 3:
            records.append({"cate": "start", "item": run + "Updater", "from": "HKCU"})
        post(base, "USER000%d" % u, records)
    mine = [{"cate": "memory", "old": str(2 * gb), "new": str(2 * gb + 700 * mb),
             "tot": str(8 * gb)}]
    for path, state in [
            ("%ProgramFiles%\\Mozilla Firefox\\firefox.exe", "-1"),
            ("메모장.exe", "-1"),
            ("%LocalAppData%\\Discord\\app-1.0.9013\\modules\\discord_desktop_core\\Discord.exe",
             "-1"),
            ("%SystemRoot%\\explorer.exe", "1"),
            ("%ProgramFiles%\\AhnLab\\Safe Transaction\\asdsvc.exe", "1"),
            ("%ProgramFiles%\\Stubborn\\<stays>.exe", "-2")]:
        mine.append({"cate": "clean", "file": path, "state": state})
    mine += common + [
        {"cate": "start", "item": run + "Updater", "from": "HKCU"},
        {"cate": "start", "item": "\\Odd Task <b>", "from": "SCHE"},
        addon,
        {"cate": "install", "displayname": "한글 편집기", "publisher": "Hancom"},
        {"cate": "install", "displayname": "محرر النصوص", "publisher": "شركة البرامج"},
        {"cate": "install", "displayname": "7-Zip 23.01 (x64)", "publisher": "Igor Pavlov"}]
    return post(base, "USER0008", mine)


def english_fragments(phrases, lang):
    """The English phrases' fixed words that must not show on a page in
    `lang`: those of phrases the language says differently, and not words
    the language itself uses (brand names, file names, shared loan words)."""
    own = " ".join(f for p in phrases.values() for f in p[lang])
    found = []
    for p in phrases.values():
        if p["en"] == p[lang]:
            continue
        for fragment in p["en"]:
            if len(re.findall(r"[A-Za-z]", fragment)) >= 3 and fragment not in own:
                found.append(fragment)
    return sorted(set(found), key=len, reverse=True)


def check_page(tools, name, lang, width, url, phrases, out):
    header, want_lang, want_dir = LANGUAGES[lang]
    tools.call("Network.setExtraHTTPHeaders", {"headers": {"Accept-Language": header}})
    tools.call("Emulation.setDeviceMetricsOverride",
               {"width": width, "height": 800, "deviceScaleFactor": 1, "mobile": width < 600})
    tools.events.clear()
    tools.call("Page.navigate", {"url": url})
    if not tools.wait_for("Page.loadEventFired"):
        fail("%s %s %d: the page did not load" % (name, lang, width))
        return
    page = json.loads(tools.call("Runtime.evaluate",
                                 {"expression": MEASURE, "returnByValue": True})["result"]["value"])
    where = "%s %s %dpx" % (name, lang, width)
    if page["lang"] != want_lang or page["dir"] != want_dir:
        fail("%s: lang=%s dir=%s" % (where, page["lang"], page["dir"]))
    if page["past"] or page["pageWidth"] > page["width"]:
        fail("%s: wider than the viewport (%d of %d): %s"
             % (where, page["pageWidth"], page["width"], "; ".join(page["past"])))
    if page["scrolled"]:
        fail("%s: lists that must be scrolled sideways: %s" % (where, page["scrolled"]))
    if lang != "en":
        for fragment in english_fragments(phrases, lang):
            if re.search(r"(?<![A-Za-z])" + re.escape(fragment) + r"(?![A-Za-z])", page["text"]):
                fail("%s: English left on the page: %r" % (where, fragment))
    for t in page["times"]:
        if not t["utc"] or t["text"] == t["utc"]:
            fail("%s: the time was not put in the reader's zone: %r" % (where, t))
    # The whole page, for a person to look at.
    height = min(page["height"], 6000)
    tools.call("Emulation.setDeviceMetricsOverride",
               {"width": width, "height": height, "deviceScaleFactor": 1,
                "mobile": width < 600})
    shot = tools.call("Page.captureScreenshot", {"format": "png"})
    path = os.path.join(out, "%s-%s-%d.png" % (name, lang, width))
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    print("ok:   %s -> %s" % (where, path), flush=True)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    exe, phrases_path, out = sys.argv[1:]
    browser_exe = shutil.which("chromium")
    if not browser_exe:
        print("chromium is not installed: skipped")
        return 77
    try:
        import websocket  # noqa: F401
    except ImportError:
        print("python3-websocket is not installed: skipped")
        return 77
    with open(phrases_path, encoding="utf-8") as f:
        phrases = json.load(f)
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tidora-browser.")
    server = browser = None
    try:
        server, base = start_server(exe, work)
        report = fill(base)
        profile = os.path.join(work, "profile")
        browser = subprocess.Popen(
            [browser_exe, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--hide-scrollbars", "--remote-debugging-address=127.0.0.1",
             "--remote-debugging-port=0", "--user-data-dir=" + profile, "about:blank"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "chromium.log"), "w"),
            start_new_session=True)
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.time() + 30
        while not os.path.exists(port_file) and time.time() < deadline and browser.poll() is None:
            time.sleep(0.1)
        if not os.path.exists(port_file):
            with open(os.path.join(work, "chromium.log")) as log:
                print(log.read()[-2000:])
            print("chromium did not start: skipped")
            return 77
        time.sleep(0.2)
        with open(port_file) as f:
            port, path = f.read().split()[:2]
        tools = DevTools("ws://127.0.0.1:%s%s" % (port, path))
        target = tools.call("Target.createTarget", {"url": "about:blank"}, session=False)
        tools.session = tools.call("Target.attachToTarget",
                                   {"targetId": target["targetId"], "flatten": True},
                                   session=False)["sessionId"]
        tools.call("Page.enable")
        tools.call("Network.enable")
        tools.call("Emulation.setTimezoneOverride", {"timezoneId": ZONE})
        pages = [("report", base + "/?report=" + report),
                 ("entry", base + "/entry/hkcu/onedrive")]
        for lang in LANGUAGES:
            for width in WIDTHS:
                for name, url in pages:
                    check_page(tools, name, lang, width, url, phrases, out)
        print("screenshots in " + out)
    finally:
        if browser and browser.poll() is None:
            os.killpg(browser.pid, signal.SIGTERM)
            try:
                browser.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(browser.pid, signal.SIGKILL)
        if server:
            server.terminate()
            server.wait(20)
            if failures:
                with open(os.path.join(work, "server.log")) as log:
                    print(log.read()[-2000:])
        shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
