#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page in a real browser: Debian's chromium, headless, driven by
Selenium through chromedriver, against the site served on 127.0.0.1 and
opened from disk.

usage: browser_test.py SKORVEL SITE_DIR WORK_DIR [--axe AXE_JS] [--big-mb N]

SKORVEL is the native program, whose output every report must match. The
page is loaded cold (a fresh profile each time); solves the sample list,
the 3.5 MB list, random lists with long size texts and its own error
cases, with both modules; is used from the keyboard on a phone's screen,
with what matters on the first screen; is checked by axe-core (when
AXE_JS, axe.min.js, exists); keeps the search in its address and the last
list across a reload; installs its service worker, loads and solves with
the network off, and gives way to a new version; works opened from disk;
and streams a list of about N MB (default 100) with the page's main
thread free, at normal speed and at 6x CPU slow-down, the progress bar
moving, a cancel, and its memory flat. Screenshots go to WORK_DIR. Prints
the figures measured, then 'N passed, N failed'. Exits 77 (skipped) when
selenium, chromium or chromedriver is missing.

Chromium's sandbox is turned off only when the test runs as root, where
Chromium refuses to start with it.
"""
import argparse
import functools
import http.server
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import urllib.request

try:
    import trio
    import trio_websocket
except ImportError:  # Debian's python3-selenium brings them; without, no worker's memory
    trio = None

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
HUGE = "/usr/share/dict/american-english-huge"

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(SKIP)
for tool, package in ((CHROMIUM, "chromium"), (DRIVER, "chromium-driver")):
    if not os.access(tool, os.X_OK):
        print(f"skipped: no {tool} (apt-get install {package})")
        sys.exit(SKIP)

# The limits the page is held to on the main thread and for a cancel, and
# the bounds the checks allow: three times as much, which a loaded 2-core
# machine stays within; the figures say how close the page comes.
LIMITS = {"wait": 50, "wait 6x": 100, "progress": 250, "cancel": 300}
MARGIN = 3


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(site):
    handler = functools.partial(Quiet, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok   {what}")
        else:
            self.failed += 1
            print(f"FAIL {what}" + (f"\n     {detail}" if detail else ""))

    def same(self, got, want, what):
        self.check(got == want, what, f"want {want!r}\n     got  {got!r}")

    def within(self, value, limit, what):
        """A figure against the page's limit: it fails only past MARGIN
        times the limit."""
        self.check(value <= limit * MARGIN,
                   f"{what}: {value:.0f} ms (limit {limit} ms"
                   f"{'' if value <= limit else ', passed by the margin for a loaded machine'})",
                   f"more than {MARGIN} x {limit} ms")

    @staticmethod
    def figure(text):
        print(f"#    {text}")


class Cli:
    """The native program's output for a word list and arguments."""

    def __init__(self, program, work):
        self.program = program
        self.work = work
        self.dirs = {}

    def __call__(self, words, letters, size):
        if words not in self.dirs:
            d = tempfile.mkdtemp(prefix="list-", dir=self.work)
            if words is not None:
                os.symlink(os.path.abspath(words), os.path.join(d, "words-en.txt"))
            self.dirs[words] = d
        env = {"PATH": os.environ.get("PATH", "/usr/bin")}
        run = subprocess.run([self.program, letters, size], cwd=self.dirs[words], env=env,
                             capture_output=True, check=True)
        return run.stdout.decode()


def browser(work, width=900, height=900):
    o = webdriver.ChromeOptions()
    o.binary_location = CHROMIUM
    flags = ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
             "--disable-extensions", "--disable-background-networking",
             f"--window-size={width},{height}",
             "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=work)]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    for a in flags:
        o.add_argument(a)
    d = webdriver.Chrome(service=Service(DRIVER), options=o)
    d.set_script_timeout(120)
    return d


def phone(d):
    # A phone's screen: headless windows are at least 500 px wide.
    d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                      {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})


def state(d):
    return d.execute_script("return document.body.dataset.state")


def wait_state(d, states, timeout=60):
    try:
        WebDriverWait(d, timeout, poll_frequency=0.02).until(lambda d: state(d) in states)
    except TimeoutException:
        print(f"#    still waiting for {states} after {timeout} s: state {state(d)!r}, status "
              f"{d.find_element(By.ID, 'status').text!r}")
        raise


def wait_ready(d, timeout=30):
    wait_state(d, ("ready", "done"), timeout)


# A search from inside the page, as a player's would be: the fields set,
# their checks run, Find words pressed; to its end.
SOLVE = """
const [l, s, done] = arguments;
const letters = document.getElementById('letters');
const size = document.getElementById('size');
letters.value = l;
size.value = s;
for (const e of [letters, size]) e.dispatchEvent(new Event('input'));
document.body.dataset.state = 'asked';
new MutationObserver((_, seen) => {
  if (!['done', 'refused', 'failed', 'cancelled'].includes(document.body.dataset.state)) return;
  seen.disconnect();
  done(document.body.dataset.state);
}).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
document.getElementById('solve').click();
"""

# What the results show, as the command line's lines.
REPORT = """
return [...document.querySelectorAll('#out li')].map((li) =>
  li.querySelector('.word').textContent + ' ' + li.querySelector('.points').textContent + '\\n'
).join('');
"""


def report(d):
    """The report the page shows: its list as the command line's lines,
    '' for the words that fit when none does; None when it shows neither."""
    if d.find_element(By.ID, "out").is_displayed():
        return d.execute_script(REPORT)
    if d.find_element(By.ID, "none").is_displayed():
        return ""
    return None


def solve(d, letters, size):
    d.execute_async_script(SOLVE, letters, size)
    return report(d)


def choose(d, path):
    d.find_element(By.ID, "file").send_keys(os.path.abspath(path))
    name = os.path.basename(path)
    WebDriverWait(d, 10).until(lambda d: name in d.find_element(By.ID, "list").text)


def solved_ms(d):
    return float(d.execute_script("return document.body.dataset.solveMs"))


def big_list(work, megabytes):
    path = os.path.join(work, "big-words.txt")
    data = open(HUGE, "rb").read()
    want = megabytes << 20
    with open(path, "wb") as f:
        written = 0
        while written < want:
            f.write(data)
            written += len(data)
    return path


def random_lists(work, count, seed=29):
    """Small lists of random words: common and rare letters, capitals,
    words near the 249-letter limit, a few bytes that are not letters, CR
    LF line ends, and no final line feed."""
    rng = random.Random(seed)
    letters = "etaoinshrdlucmfwypvbgkqjxz"
    paths = []
    for n in range(count):
        words = []
        for _ in range(rng.randint(50, 3000)):
            size = rng.choice([rng.randint(1, 9), rng.randint(1, 16), rng.randint(240, 255)])
            w = "".join(rng.choice(letters[:rng.randint(6, 26)]) for _ in range(size))
            if rng.random() < 0.1:
                w = w.upper()
            if rng.random() < 0.03:
                w += rng.choice(["1", "-", "'", "\xe9", " x"])
            words.append(w)
        text = ("\r\n" if n % 3 == 1 else "\n").join(words) + ("" if n % 2 else "\n")
        path = os.path.join(work, f"random-{n}.txt")
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
        paths.append(path)
    return paths


def size_text(rng):
    """A size as a player might type or paste it, read by the rules of
    strtol: white space (of any length) first, a sign, zeros, digits,
    anything after."""
    space = "".join(rng.choice(" \t\v\f") for _ in range(rng.choice([0, 1, 63, 64, 65, 300])))
    sign = rng.choice(["", "", "", "", "+", "-"])
    digits = "0" * rng.choice([0, 0, 70]) + str(rng.choice([1, 2, 3, 5, 7, 9, 15, 249, 300, 0]))
    tail = rng.choice(["", "", "x", " 3", ".5"])
    return space + sign + digits + tail


def rack(rng):
    size = rng.choice([1, 3, 7, 7, 12, 26, 249, 250])
    letters = "".join(rng.choice("etaoinshrdlucmfwypvbgkqjxzQZ") for _ in range(size))
    if rng.random() < 0.05:
        letters += rng.choice(["1", " ", "\xe9"])
    return letters


# (letters, size, the field at fault): each of the command line's checks
# that the page makes before a search.
REFUSALS = [("a1", "7", "letters"), ("q" * 250, "7", "letters"), ("q\xe9", "7", "letters"),
            ("aetrsq", "0", "size"), ("aetrsq", "-3", "size"), ("aetrsq", "x", "size"),
            ("aetrsq", " " * 70, "size"), ("q" * 250, "x", "letters")]


# The command line's refusals, and the field each is about.
FIELDS = {"error, too many letters": "letters", "illegal letter in letters": "letters",
          "need at least 1 letter in destination word": "size"}


def marked(d):
    """The fields the page marks as wrong."""
    return [f for f in ("letters", "size")
            if d.find_element(By.ID, f).get_attribute("aria-invalid") == "true"]


def test_cold_loads(r, ctx):
    """Three cold loads of a searching address, to the first report."""
    loads = []
    for _ in range(3):
        d = browser(ctx.work)
        try:
            d.get(ctx.base + "?letters=aetrsq&size=7")
            wait_state(d, ("done",))
            loads.append(float(d.execute_script("return document.body.dataset.doneAt")))
            r.same(report(d), ctx.cli(ctx.sample, "aetrsq", "7"), "cold load: the sample solved")
            about = d.find_element(By.ID, "about").text
        finally:
            d.quit()
    r.check("kernel" in about, "the kernel is named in the about line", about)
    r.figure(f"cold load to first report: {statistics.median(loads):.0f} ms "
             f"(median of {len(loads)}; {about[about.find('kernel'):].split(')')[0]})")


def test_modules(r, ctx):
    """Each module through the form: racks, the file input, the refusals,
    random lists with long size texts."""
    d = browser(ctx.work)
    rng = random.Random(29)
    try:
        for module in ctx.modules:
            d.get(f"{ctx.base}?module={module}")
            wait_ready(d)
            racks = [("aetrsq", "7"), ("etaoinshrdlucmfwypvbgkqjxz", "249"), ("zzq", "3"),
                     ("QQQzzjx", "5"), ("aetrsq", "1"), ("cat", " " * 64 + "5"), ("", "5")]
            for letters, size in racks:
                r.same(solve(d, letters, size), ctx.cli(ctx.sample, letters, size),
                       f"{module} sample: {letters[:10]!r} {size[-3:]!r}")
            status = d.find_element(By.ID, "status").text
            r.check("ms" in status and "kernel" not in status,
                    "the status gives the time, not the kernel", status)
            fetched = d.execute_script("return performance.getEntriesByType('resource')"
                                       ".filter((e) => e.name.endsWith('/words-en.txt')).length")
            r.same(fetched, 1, f"{module}: the sample fetched once for {len(racks)} searches")
            if ctx.have_huge:
                choose(d, HUGE)
                for letters, size in racks[:5]:
                    r.same(solve(d, letters, size), ctx.cli(HUGE, letters, size),
                           f"{module} file input, 3.5 MB list: {letters[:10]} {size}")
                times = []
                for _ in range(7):
                    solve(d, "aetrsq", "7")
                    times.append(solved_ms(d))
                r.figure(f"{module}: 3.5 MB list from the file input, aetrsq 7: "
                         f"{statistics.median(times):.1f} ms (median of 7)")
            # A refusal: the field at fault says why in its own words and
            # is marked; no progress, no time, no list of words.
            for letters, size, field in REFUSALS:
                message = ctx.cli(ctx.sample, letters, size).strip()
                what = f"{module} refused {letters[:6]!r} {size[:6]!r}"
                r.same(d.execute_async_script(SOLVE, letters, size), "refused", what)
                note = d.find_element(By.ID, f"{field}-check").text
                r.check(note != "" and note != message, f"{what}: the {field} field says why",
                        f"note {note!r}, the command line's {message!r}")
                r.same(marked(d), [field], f"{what}: the field marked")
                r.same(d.switch_to.active_element.get_attribute("id"), field,
                       f"{what}: the focus on the field")
                status = d.find_element(By.ID, "status").text
                shown = [d.find_element(By.ID, e).is_displayed() for e in ("progress", "out")]
                r.check("ms" not in status and shown == [False, False],
                        f"{what}: no progress, time or words", f"{status!r}, shown {shown}")
            # Random lists with long size texts, against the program.
            lists = random_lists(ctx.work, 4, seed=len(module))
            for path in lists:
                choose(d, path)
                for _ in range(8):
                    letters, size = rack(rng), size_text(rng)
                    want = ctx.cli(path, letters, size)
                    if want.strip() in FIELDS:
                        r.same([d.execute_async_script(SOLVE, letters, size), marked(d)],
                               ["refused", [FIELDS[want.strip()]]],
                               f"{module} {os.path.basename(path)} refused {letters[:8]!r} "
                               f"{size[-6:]!r}")
                    else:
                        r.same(solve(d, letters, size), want,
                               f"{module} {os.path.basename(path)}: {letters[:8]!r} {size[-6:]!r} "
                               f"({len(size)} bytes)")
            d.find_element(By.ID, "sample").click()
            r.same(solve(d, "zaxquiz", "7"), ctx.cli(ctx.sample, "zaxquiz", "7"),
                   f"{module} back to the sample list")
    finally:
        d.quit()


def on_screen(d, ids):
    """Of these elements, those not wholly on the first screen, unscrolled."""
    return d.execute_script("""
      if (window.scrollY !== 0) return ['the page is scrolled'];
      return arguments[0].filter((id) => {
        const e = id.startsWith('#') ? document.querySelector(id) : document.getElementById(id);
        if (e === null) return true;
        const b = e.getBoundingClientRect();
        return !(b.width > 0 && b.top >= 0 && b.bottom <= innerHeight && b.right <= innerWidth);
      });""", ids)


def axe(r, d, ctx, what):
    if not (ctx.axe and os.path.exists(ctx.axe)):
        return
    for scheme in ("light", "dark"):
        d.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})
        d.execute_script(open(ctx.axe).read())
        found = d.execute_async_script("""
          const done = arguments[0];
          const named = (v) => v.id + ': ' + v.nodes.map((n) => n.target).join(' ');
          axe.run(document).then((res) => done([res.violations.map(named),
                                                res.incomplete.map(named)]));""")
        r.same(found, [[], []], f"axe-core, {what}, {scheme}: no violations, nothing to review")


def test_phone(r, ctx):
    """A phone's screen, from the keyboard: the first screen before and
    after a search; the address; axe-core on a phone and a desktop."""
    d = browser(ctx.work)
    try:
        phone(d)
        d.get(ctx.base)
        wait_ready(d)
        first = ["letters", "size", "solve"]
        r.same(on_screen(d, first + ["list"]), [], "phone: on the first screen before a search")
        # Nothing has the focus yet: the first Tab goes to the first control.
        order = []
        for _ in range(4):
            webdriver.ActionChains(d).send_keys(Keys.TAB).perform()
            order.append(d.switch_to.active_element.get_attribute("id"))
        r.same(order, ["file", "letters", "size", "solve"], "keyboard: tab order")
        keys = webdriver.ActionChains(d).key_down(Keys.SHIFT).send_keys(Keys.TAB * 2)
        keys.key_up(Keys.SHIFT).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL)
        keys.send_keys("jazzquiz").perform()
        r.same(d.switch_to.active_element.get_attribute("id"), "letters",
               "keyboard: shift-tab back to the letters")
        d.execute_script("document.body.dataset.state = 'asked'")
        webdriver.ActionChains(d).send_keys(Keys.ENTER).perform()
        wait_state(d, ("done",))
        r.same(report(d), ctx.cli(ctx.sample, "jazzquiz", "7"), "keyboard: Enter solves")
        r.same(on_screen(d, first + ["#out li"]), [], "phone: the first words on the first screen")
        d.save_screenshot(os.path.join(ctx.shots, "phone-light.png"))
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(d.current_url).query)
        r.same(query, {"letters": ["jazzquiz"], "size": ["7"]}, "the search in the address")
        axe(r, d, ctx, "phone, words found")
        solve(d, "zzzz", "7")
        r.same(on_screen(d, first + ["none"]), [], "phone: 'no word fits' on the first screen")
        d.execute_async_script(SOLVE, "jazz1", "7")
        r.same(on_screen(d, first + ["letters-check", "status"]), [],
               "phone: a refusal on the first screen")
        axe(r, d, ctx, "phone, letters refused")
        d.execute_cdp_cmd("Emulation.setEmulatedMedia",
                          {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        dark = d.execute_script("return getComputedStyle(document.body).backgroundColor")
        r.check(dark != "rgb(253, 253, 252)", "dark setting followed", dark)
        d.save_screenshot(os.path.join(ctx.shots, "phone-dark.png"))
        width = d.execute_script("return document.documentElement.scrollWidth")
        r.check(width <= 390, "phone width: nothing wider than the screen", f"{width} px")
        d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        d.set_window_size(1280, 900)
        solve(d, "jazzquiz", "7")
        axe(r, d, ctx, "desktop, words found")
        d.save_screenshot(os.path.join(ctx.shots, "desktop.png"))
    finally:
        d.quit()
    if not (ctx.axe and os.path.exists(ctx.axe)):
        print(f"#    no axe-core ({ctx.axe}): the accessibility check is not run")


def test_address(r, ctx):
    """An address with a search in it, shared: a fresh browser fills the
    fields in and searches; and a search puts its own there."""
    size = " " * 64 + "+7 letters"
    url = f"{ctx.base}?" + urllib.parse.urlencode({"letters": "quizjazzx", "size": size})
    d = browser(ctx.work)
    try:
        d.get(url)
        wait_state(d, ("done",))
        fields = [d.find_element(By.ID, f).get_attribute("value") for f in ("letters", "size")]
        r.same(fields, ["quizjazzx", size], "address: the fields filled in")
        r.same(report(d), ctx.cli(ctx.sample, "quizjazzx", size), "address: searched on arrival")
        solve(d, "aetrsq", "\t5")
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(d.current_url).query)
        r.same(query, {"letters": ["aetrsq"], "size": ["\t5"]}, "address: the next search's")
        d.get(d.current_url)
        wait_state(d, ("done",))
        r.same(report(d), ctx.cli(ctx.sample, "aetrsq", "\t5"), "address: the round trip")
    finally:
        d.quit()


def test_remembered(r, ctx):
    """The last list chosen, across reloads, up to the size the page
    states; and forgotten."""
    if not ctx.have_huge:
        return
    d = browser(ctx.work)
    try:
        d.get(ctx.base)
        wait_ready(d)
        choose(d, HUGE)
        WebDriverWait(d, 30).until(lambda d: "remembered" in d.find_element(By.ID, "list").text)
        d.refresh()
        wait_ready(d)
        shown = d.find_element(By.ID, "list").text
        r.check(os.path.basename(HUGE) in shown and "remembered" in shown,
                "remembered: the list after a reload", shown)
        r.same(solve(d, "zaxquiz", "7"), ctx.cli(HUGE, "zaxquiz", "7"),
               "remembered: the list searched after a reload")
        r.same(d.find_element(By.ID, "sample").text, "Forget this list",
               "remembered: a way to forget")
        d.find_element(By.ID, "sample").click()
        r.check("sample" in d.find_element(By.ID, "list").text, "forgotten: the sample again")
        time.sleep(0.2)  # the forgetting is written as the page goes on
        d.refresh()
        wait_ready(d)
        r.check("sample" in d.find_element(By.ID, "list").text,
                "forgotten: the sample after a reload", d.find_element(By.ID, "list").text)
        r.same(solve(d, "zaxquiz", "7"), ctx.cli(ctx.sample, "zaxquiz", "7"),
               "forgotten: the sample searched")
    finally:
        d.quit()


def test_offline(r, ctx):
    """The manifest, the service worker, a reload with the network off,
    and a new version in place of the old."""
    copy = tempfile.mkdtemp(prefix="site-", dir=ctx.work)
    shutil.copytree(ctx.site, copy, dirs_exist_ok=True)
    server = serve(copy)
    base = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    d = browser(ctx.work)
    try:
        d.get(base)
        wait_ready(d)
        version = d.execute_async_script("""
          const done = arguments[0];
          navigator.serviceWorker.ready.then(async () => {
            while (!navigator.serviceWorker.controller) await new Promise((t) => setTimeout(t, 20));
            done(await caches.keys());
          });""")
        sw = open(os.path.join(copy, "sw.js")).read()
        r.check(len(version) == 1 and f"'{version[0]}'" in sw,
                "service worker: registered, in control, one cache named for this version",
                f"caches {version}")
        errors = d.execute_cdp_cmd("Page.getInstallabilityErrors", {})["installabilityErrors"]
        r.same([e["errorId"] for e in errors], [], "installable: no installability errors")
        manifest = json.load(urllib.request.urlopen(base.replace("index.html",
                                                                 "manifest.webmanifest")))
        r.same((manifest.get("display"), bool(manifest.get("name")),
                bool(manifest.get("icons")), bool(manifest.get("theme_color")),
                bool(manifest.get("background_color"))), ("standalone", True, True, True, True),
               "manifest: display standalone, a name, icons and colours")
        d.execute_cdp_cmd("Network.enable", {})
        d.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        d.get(base + "?letters=zaxquiz&size=7")
        wait_state(d, ("done", "refused", "failed", "unavailable"))
        r.same(report(d), ctx.cli(ctx.sample, "zaxquiz", "7"),
               "offline: the page reloaded, the sample solved")
        r.same(solve(d, "aetrsq", "7"), ctx.cli(ctx.sample, "aetrsq", "7"),
               "offline: the next search")
        d.get(base.replace("index.html", ""))
        wait_ready(d)
        r.same(solve(d, "zzq", "3"), ctx.cli(ctx.sample, "zzq", "3"), "offline: the site's folder")
        # And without the service worker, no page: the network is off.
        d2 = browser(ctx.work)
        try:
            d2.execute_cdp_cmd("Network.enable", {})
            d2.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
            try:
                d2.get(base)
            except Exception:  # noqa: BLE001 (chromedriver reports the failed load its own way)
                pass
            r.same(d2.find_elements(By.ID, "solve"), [], "offline: no page without the worker")
        finally:
            d2.quit()
        d.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        # A new version: another tag line and another cache name. The
        # visit after it is served the old page, and finds the new worker.
        for name, old, new in (("index.html", "the best-scoring words", "NEW VERSION"),
                               ("sw.js", version[0], "skorvel-0123456789abcdef")):
            p = os.path.join(copy, name)
            text = open(p).read()
            r.check(old in text, f"new version: {name} changed")
            open(p, "w").write(text.replace(old, new))
        d.get(base)
        wait_ready(d)
        keys = d.execute_async_script("""
          const [old, done] = arguments;
          (async () => {
            const r = await navigator.serviceWorker.getRegistration();
            await r.update().catch(() => {});
            for (let i = 0; i < 500; ++i) {
              const k = await caches.keys();
              if (!k.includes(old)) return k;
              await new Promise((t) => setTimeout(t, 20));
            }
            return caches.keys();
          })().then(done, (err) => done(String(err)));""", version[0])
        r.same(keys, ["skorvel-0123456789abcdef"], "new version: its cache in place of the old")
        d.get(base)
        wait_ready(d)
        r.check("NEW VERSION" in d.find_element(By.TAG_NAME, "header").text,
                "new version: the page it serves")
    finally:
        d.quit()
        server.shutdown()


def test_from_disk(r, ctx):
    """index.html opened from a folder, as a downloaded site is."""
    d = browser(ctx.work)
    try:
        page = "file://" + os.path.join(os.path.abspath(ctx.site), "index.html")
        for module in ctx.modules:
            d.get(page + f"?module={module}&letters=zaxquiz&size=7")
            wait_state(d, ("done", "refused", "failed", "unavailable"))
            r.same(report(d), ctx.cli(ctx.sample, "zaxquiz", "7"),
                   f"from disk, {module}: the sample solved")
            if ctx.have_huge:
                choose(d, HUGE)
                r.same(solve(d, "etaoinshrdlucmfwypvbgkqjxz", "249"),
                       ctx.cli(HUGE, "etaoinshrdlucmfwypvbgkqjxz", "249"),
                       f"from disk, {module}: the file input")
                # Remembered here too: forgotten, for the next module.
                WebDriverWait(d, 30).until(
                    lambda d: d.find_element(By.ID, "sample").text == "Forget this list")
                d.find_element(By.ID, "sample").click()
                time.sleep(0.2)
        r.check(d.current_url.startswith("file://") and "skorvel.html" in d.current_url,
                "from disk: the one-file page", d.current_url)
        axe(r, d, ctx, "from disk")
    finally:
        d.quit()


# The main thread's longest wait, watched by a 0 ms timer loop; the
# progress bar's values and when each came; the click on Find words. The
# observer keeps a reference to the loop until the search ends.
WATCH = """
const bar = document.getElementById('progress');
const heap = () => performance.memory ? performance.memory.usedJSHeapSize : 0;
const w = window.watched = { values: [], times: [], wait: 0, start: 0, end: 0, heap0: heap() };
w.heap = w.heap0;
let last = performance.now();
const tick = () => {
  const now = performance.now();
  w.wait = Math.max(w.wait, now - last);
  last = now;
  if (w.end === 0) setTimeout(tick, 0);
};
setTimeout(tick, 0);
new MutationObserver(() => {
  w.values.push(bar.value);
  w.times.push(performance.now());
  w.heap = Math.max(w.heap, heap());
}).observe(bar, { attributes: true, attributeFilter: ['value'] });
new MutationObserver((_, seen) => {
  const s = document.body.dataset.state;
  if (s === 'searching' && w.start === 0) w.start = performance.now();
  if (!['done', 'refused', 'failed', 'cancelled'].includes(s)) return;
  w.end = performance.now();
  seen.disconnect();
}).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
"""


def watched_search(d, letters, size):
    d.execute_script(WATCH)
    d.execute_async_script(SOLVE, letters, size)
    w = d.execute_script("return window.watched")
    marks = [w["start"]] + w["times"] + [w["end"]]
    w["progress_gap"] = max(b - a for a, b in zip(marks, marks[1:]))
    return w


class WorkerMemory:
    """The page's worker's memory, its JavaScript heap and the memory
    behind its ArrayBuffers (the module's, the list's pieces), sampled
    every 10 ms through the DevTools protocol (Runtime.getHeapUsage, on a
    session of its own with the browser): the most seen, and the last."""

    def __init__(self, d):
        address = d.capabilities["goog:chromeOptions"]["debuggerAddress"]
        with urllib.request.urlopen(f"http://{address}/json/version") as f:
            self.url = json.load(f)["webSocketDebuggerUrl"]
        self.peak = self.last = 0
        self.stop = threading.Event()
        self.ready = threading.Event()
        self.error = None

    async def sample(self):
        async with trio_websocket.open_websocket_url(self.url, max_message_size=2**24) as ws:
            calls = 0

            async def call(method, params=None, session=None):
                nonlocal calls
                calls += 1
                message = {"id": calls, "method": method, "params": params or {}}
                if session:
                    message["sessionId"] = session
                await ws.send_message(json.dumps(message))
                while True:
                    answer = json.loads(await ws.get_message())
                    if answer.get("id") == calls:
                        return answer.get("result", {})

            sessions = {}
            while not self.stop.is_set():
                for t in (await call("Target.getTargets"))["targetInfos"]:
                    if t["type"] == "worker" and t["targetId"] not in sessions:
                        attached = await call("Target.attachToTarget",
                                              {"targetId": t["targetId"], "flatten": True})
                        sessions[t["targetId"]] = attached.get("sessionId")
                total = 0
                for session in sessions.values():
                    use = await call("Runtime.getHeapUsage", {}, session)
                    total += use.get("usedSize", 0) + use.get("backingStorageSize", 0)
                if total > 0:
                    self.last = total
                    self.peak = max(self.peak, total)
                    self.ready.set()
                await trio.sleep(0.01)

    def __enter__(self):
        if trio is None:
            self.error = "no trio_websocket (python3-trio-websocket)"
            return self

        def run():
            try:
                trio.run(self.sample)
            except Exception as err:  # noqa: BLE001 (reported by the test)
                self.error = err
                self.ready.set()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        self.ready.wait(10)
        return self

    def __exit__(self, *exc):
        self.stop.set()
        if trio is not None:
            self.thread.join()


def test_big_list(r, ctx):
    """A big list through the file input: the main thread free, at normal
    speed and at 6x slow-down; the bar moving; a cancel; memory flat."""
    if not ctx.have_huge:
        print(f"#    {HUGE} missing (wamerican-huge): the big lists are not tested")
        return
    path = big_list(ctx.work, ctx.big_mb)
    megabytes = os.path.getsize(path) / 1e6
    worst = ("etaoinshrdlucmfwypvbgkqjxz", "249")
    d = browser(ctx.work)
    try:
        d.get(ctx.base)
        wait_ready(d)
        # The worker's memory on the sample, then on the big list.
        with WorkerMemory(d) as memory:
            solve(d, "aetrsq", "7")
            time.sleep(0.05)
            before = memory.peak
            memory.peak = 0
            choose(d, path)
            w = watched_search(d, "aetrsq", "7")
        note = d.find_element(By.ID, "list").text
        r.check("too big to remember" in note, "a list past the limit: not remembered", note)
        r.same(report(d), ctx.cli(path, "aetrsq", "7"), f"{megabytes:.0f} MB list: the report")
        if memory.error is None and before > 0:
            grown = (memory.peak - before) / 2**20
            r.check(grown <= 16, "memory flat on the big list: the worker's",
                    f"{grown:.1f} MB over the sample's run")
            r.figure(f"{megabytes:.0f} MB list, aetrsq 7: {solved_ms(d):.0f} ms; the worker's "
                     f"memory {memory.peak / 2**20:.1f} MB at most, {grown:+.1f} MB over the "
                     "sample's run")
        else:
            print(f"#    the worker's memory could not be read: {memory.error}")
        grown = (w["heap"] - w["heap0"]) / 2**20
        r.check(grown <= 16, "memory flat on the big list: the page's",
                f"{grown:.1f} MB over the page's before the search")
        r.within(w["wait"], LIMITS["wait"], "longest wait of the main thread, aetrsq 7")
        w = watched_search(d, *worst)
        r.same(report(d), ctx.cli(path, *worst), f"{megabytes:.0f} MB list: every word examined")
        r.within(w["wait"], LIMITS["wait"], "longest wait of the main thread, every word examined")
        r.within(w["progress_gap"], LIMITS["progress"], "longest the bar stood still")
        r.check(len(set(w["values"])) >= 2, "the progress bar moved", f"values: {w['values']}")
        r.figure(f"every word examined: {solved_ms(d):.0f} ms, the bar moved "
                 f"{len(set(w['values']))} times")
        d.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 6})
        try:
            w = watched_search(d, *worst)
            r.same(report(d), ctx.cli(path, *worst), "6x slow-down: the report")
            r.within(w["wait"], LIMITS["wait 6x"], "6x slow-down: longest wait of the main thread")
            r.within(w["progress_gap"], LIMITS["progress"], "6x slow-down: longest the bar stood "
                     "still")
            # Cancel pressed 300 ms into the search, or at the bar's second
            # move should that come first (a fast machine), from inside the
            # page: how long until the page has shown it and runs its next
            # task.
            d.execute_script(WATCH)
            before = report(d)
            d.execute_script("""
              const w = window.watched;
              const press = () => {
                if (w.clicked !== undefined) return;
                w.busy = document.body.dataset.state === 'searching';
                w.clicked = performance.now();
                document.getElementById('cancel').click();
                setTimeout(() => { w.freed = performance.now(); }, 0);
              };
              new MutationObserver((_, seen) => {
                if (document.body.dataset.state !== 'searching') return;
                seen.disconnect();
                setTimeout(press, 300);
              }).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
              new MutationObserver((_, seen) => {
                if (w.values.length < 3) return;
                seen.disconnect();
                press();
              }).observe(document.getElementById('progress'), { attributes: true });
            """)
            r.same(d.execute_async_script(SOLVE, *worst), "cancelled", "cancel: stops")
            WebDriverWait(d, 10).until(
                lambda d: d.execute_script("return window.watched.freed !== undefined"))
            w = d.execute_script("return window.watched")
            r.check(w["busy"], "cancel: pressed while the search ran")
            r.figure(f"cancel pressed {w['clicked'] - w['start']:.0f} ms into the search")
            r.within(w["freed"] - w["clicked"], LIMITS["cancel"], "cancel: the page free again")
            r.same(report(d), before, "cancel: the last report stays")
            r.same([d.find_element(By.ID, "solve").is_enabled(),
                    d.find_element(By.ID, "cancel").is_enabled()], [True, False],
                   "cancel: Find words back, Cancel off")
        finally:
            d.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 1})
        r.same(solve(d, "zaxquiz", "7"), ctx.cli(path, "zaxquiz", "7"),
               "after a cancel the next search is whole")
        d.save_screenshot(os.path.join(ctx.shots, "big-list.png"))
    finally:
        d.quit()
        os.remove(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("skorvel")
    ap.add_argument("site")
    ap.add_argument("work")
    ap.add_argument("--axe")
    ap.add_argument("--big-mb", type=int, default=100)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    ctx = argparse.Namespace(
        work=tempfile.mkdtemp(prefix="browser-", dir=os.path.abspath(args.work)),
        shots=os.path.join(args.work, "screenshots"), site=args.site, axe=args.axe,
        big_mb=args.big_mb, sample=os.path.join(args.site, "words-en.txt"),
        have_huge=os.path.exists(HUGE),
        modules=[m for m in ("skorvel.wasm", "skorvel-simd128.wasm")
                 if os.path.exists(os.path.join(args.site, m))])
    os.makedirs(ctx.shots, exist_ok=True)
    ctx.cli = Cli(os.path.abspath(args.skorvel), ctx.work)
    server = serve(args.site)
    ctx.base = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    r = Results()
    try:
        for test in (test_cold_loads, test_modules, test_phone, test_address, test_remembered,
                     test_offline, test_from_disk, test_big_list):
            try:
                test(r, ctx)
            except TimeoutException:
                r.check(False, f"{test.__name__}: the page answered in time",
                        traceback.format_exc())
    finally:
        server.shutdown()
        shutil.rmtree(ctx.work, ignore_errors=True)
    print(f"screenshots in {ctx.shots}")
    print(f"{r.passed} passed, {r.failed} failed")
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main())
