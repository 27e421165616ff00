#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page in a real browser: Debian's chromium, headless, driven by
Selenium through chromedriver, against the site served on 127.0.0.1.

usage: browser_test.py SKORVEL SITE_DIR WORK_DIR [--axe AXE_JS] [--big-mb N]

SKORVEL is the native program, whose output every report must match. The
page is loaded cold (a fresh profile each time), solves the sample list,
the 3.5 MB list and its own error cases through the file input, is used
from the keyboard, checked by axe-core (when AXE_JS, axe.min.js, exists),
and streams a list of about N MB (default 100) with the progress bar
moving, a cancel, and its memory staying flat. Screenshots and the list go
to WORK_DIR. Prints the figures measured, then 'N passed, N failed'.
Exits 77 (skipped) when selenium, chromium or chromedriver is missing.
"""
import argparse
import functools
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import traceback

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
        self.figures = []

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok   {what}")
        else:
            self.failed += 1
            print(f"FAIL {what}" + (f"\n     {detail}" if detail else ""))

    def same(self, got, want, what):
        self.check(got == want, what, f"want {want!r}\n     got  {got!r}")

    def figure(self, text):
        self.figures.append(text)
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
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--no-first-run", "--disable-extensions", "--disable-background-networking",
              "--enable-precise-memory-info", "--js-flags=--expose-gc",
              f"--window-size={width},{height}",
              "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=work)):
        o.add_argument(a)
    d = webdriver.Chrome(service=Service(DRIVER), options=o)
    d.set_script_timeout(120)
    return d


def wait_ready(d, timeout=30):
    WebDriverWait(d, timeout).until(
        lambda d: d.find_element(By.ID, "solve").is_enabled()
        and d.find_element(By.ID, "status").text.startswith("Ready"))


def start_solve(d):
    d.execute_script("document.title = 'skorvel'")
    d.find_element(By.ID, "solve").click()


def wait_done(d, timeout=120):
    try:
        WebDriverWait(d, timeout, poll_frequency=0.02).until(
            lambda d: d.title == "skorvel: done" or d.find_element(By.ID, "cancel").is_enabled()
            is False and d.find_element(By.ID, "status").text.startswith(("Cancelled", "Something")))
    except TimeoutException:
        state = d.execute_script(
            "return [document.title, document.getElementById('status').textContent,"
            " document.getElementById('progress').value, document.getElementById('progress').max]")
        print(f"#    still waiting after {timeout} s: title, status, progress, of: {state}")
        raise
    return d.find_element(By.ID, "out").get_attribute("textContent")


def solved_ms(d):
    return float(d.execute_script("return document.body.dataset.solveMs"))


def set_field(d, field, text):
    e = d.find_element(By.ID, field)
    e.clear()
    if text:
        e.send_keys(text)
    else:
        # clear() fires no input event: let the page's checks see it.
        d.execute_script("arguments[0].dispatchEvent(new Event('input'))", e)


def solve(d, letters, size, timeout=120):
    set_field(d, "letters", letters)
    set_field(d, "size", size)
    start_solve(d)
    return wait_done(d, timeout)


# Watches the progress bar from inside the page: each value it shows, and
# the most memory the page held (its JavaScript heap and the module's
# memory) at any of them.
WATCH = """
const bar = document.getElementById('progress');
const memory = () => performance.memory.usedJSHeapSize + window.skorvelMemory();
window.watched = { values: [], peak: memory() };
new MutationObserver(() => {
  window.watched.values.push(bar.value);
  window.watched.peak = Math.max(window.watched.peak, memory());
}).observe(bar, { attributes: true });
"""


def page_memory(d):
    return d.execute_script(
        "return performance.memory.usedJSHeapSize + window.skorvelMemory()")


def big_list(work, megabytes):
    path = os.path.join(work, "big-words.txt")
    data = open(HUGE, "rb").read()
    want = megabytes << 20
    if not (os.path.exists(path) and os.path.getsize(path) >= want):
        with open(path + ".tmp", "wb") as f:
            written = 0
            while written < want:
                f.write(data)
                written += len(data)
        os.replace(path + ".tmp", path)
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("skorvel")
    ap.add_argument("site")
    ap.add_argument("work")
    ap.add_argument("--axe")
    ap.add_argument("--big-mb", type=int, default=100)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="browser-", dir=os.path.abspath(args.work))
    shots = os.path.join(args.work, "screenshots")
    os.makedirs(shots, exist_ok=True)
    cli = Cli(os.path.abspath(args.skorvel), work)
    sample = os.path.join(args.site, "words-en.txt")
    have_huge = os.path.exists(HUGE)
    modules = [m for m in ("skorvel.wasm", "skorvel-simd128.wasm")
               if os.path.exists(os.path.join(args.site, m))]
    server = serve(args.site)
    base = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    r = Results()
    try:
        # Cold loads: a fresh profile, the page, the module and the sample,
        # to the first report.
        loads = []
        for _ in range(3):
            d = browser(work)
            try:
                d.get(base + "?solve=1")
                got = wait_done(d)
                loads.append(float(d.execute_script("return document.body.dataset.doneAt")))
                r.same(got, cli(sample, "aetrsq", "7"), "cold load: the sample list solved")
                kernel = d.find_element(By.ID, "status").text
            finally:
                d.quit()
        r.figure(f"cold load to first report: {statistics.median(loads):.0f} ms "
                 f"(median of {len(loads)}; {kernel})")

        d = browser(work)
        try:
            for module in modules:
                d.get(f"{base}?module={module}")
                wait_ready(d)
                # Racks through the form, on the sample and on the 3.5 MB list
                # given to the file input.
                racks = [("aetrsq", "7"), ("etaoinshrdlucmfwypvbgkqjxz", "249"), ("zzq", "3"),
                         ("QQQzzjx", "5"), ("aetrsq", "1")]
                for letters, size in racks:
                    r.same(solve(d, letters, size), cli(sample, letters, size),
                           f"{module} sample: {letters[:10]} {size}")
                if have_huge:
                    d.find_element(By.ID, "file").send_keys(HUGE)
                    for letters, size in racks:
                        r.same(solve(d, letters, size), cli(HUGE, letters, size),
                               f"{module} file input, 3.5 MB list: {letters[:10]} {size}")
                    times = []
                    for _ in range(7):
                        solve(d, "aetrsq", "7")
                        times.append(solved_ms(d))
                    r.figure(f"{module}: 3.5 MB list from the file input, aetrsq 7: "
                             f"{statistics.median(times):.1f} ms (median of 7)")
                # The command line's messages, under the fields as they are
                # typed and as the report.
                for letters, size, field in (("a1", "7", "letters"), ("q" * 250, "7", "letters"),
                                             ("aetrsq", "0", "size"), ("aetrsq", "-3", "size"),
                                             ("aetrsq", "x", "size")):
                    want = cli(sample, letters, size)
                    got = solve(d, letters, size)
                    r.same(got, want, f"{module} message for {letters[:10]} {size}")
                    note = d.find_element(By.ID, f"{field}-check").text
                    r.same(note + "\n", want, f"{module} {field} field says why")
                    invalid = d.find_element(By.ID, field).get_attribute("aria-invalid")
                    r.same(invalid, "true", f"{module} {field} field marked invalid")
                d.find_element(By.ID, "sample").click()
                r.same(solve(d, "zaxquiz", "7"), cli(sample, "zaxquiz", "7"),
                       f"{module} back to the sample list")
        finally:
            d.quit()

        # From the keyboard alone: tab to each control, type, Enter.
        d = browser(work)
        try:
            # A phone's screen: headless windows are at least 500 px wide.
            d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                              {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
            d.get(base)
            wait_ready(d)
            # Nothing has the focus yet: the first Tab goes to the first control.
            order = []
            for _ in range(5):
                webdriver.ActionChains(d).send_keys(Keys.TAB).perform()
                order.append(d.switch_to.active_element.get_attribute("id"))
            r.same(order, ["file", "sample", "letters", "size", "solve"],
                   "keyboard: tab order through the controls")
            # Back to the letters, their text replaced, and Enter.
            keys = webdriver.ActionChains(d).key_down(Keys.SHIFT).send_keys(Keys.TAB * 2)
            keys.key_up(Keys.SHIFT).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL)
            keys.send_keys("jazzquiz").perform()
            r.same(d.switch_to.active_element.get_attribute("id"), "letters",
                   "keyboard: shift-tab back to the letters")
            d.execute_script("document.title = 'skorvel'")
            webdriver.ActionChains(d).send_keys(Keys.ENTER).perform()
            r.same(wait_done(d), cli(sample, "jazzquiz", "7"), "keyboard: Enter solves")
            d.save_screenshot(os.path.join(shots, "phone-light.png"))
            d.execute_cdp_cmd("Emulation.setEmulatedMedia",
                              {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
            dark = d.execute_script("return getComputedStyle(document.body).backgroundColor")
            r.check(dark != "rgb(253, 253, 252)", "dark setting followed", dark)
            d.save_screenshot(os.path.join(shots, "phone-dark.png"))
            width = d.execute_script("return document.documentElement.scrollWidth")
            r.check(width <= 390, "phone width: nothing wider than the screen", f"{width} px")
            if args.axe and os.path.exists(args.axe):
                for scheme in ("light", "dark"):
                    d.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                        "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                    d.execute_script(open(args.axe).read())
                    found = d.execute_async_script(
                        "const done = arguments[0];"
                        "axe.run(document).then((res) => done(res.violations.map("
                        "(v) => v.id + ': ' + v.nodes.map((n) => n.target).join(' '))));")
                    r.same(found, [], f"axe-core: no violations ({scheme})")
            else:
                print(f"#    no axe-core ({args.axe}): the accessibility check is not run")
        finally:
            d.quit()

        # A big list through the file input: the bar moves, cancel stops
        # it, and the page's memory stays flat.
        if have_huge:
            path = big_list(work, args.big_mb)
            megabytes = os.path.getsize(path) / 1e6
            d = browser(work)
            try:
                d.get(base)
                wait_ready(d)
                solve(d, "aetrsq", "7")
                d.execute_script("window.gc && window.gc()")
                base_memory = page_memory(d)
                d.find_element(By.ID, "file").send_keys(path)
                d.execute_script(WATCH)
                got = solve(d, "aetrsq", "7", timeout=60)
                watched = d.execute_script("return window.watched")
                r.same(got, cli(path, "aetrsq", "7"), f"{megabytes:.0f} MB list: the report")
                moving = sorted(set(v for v in watched["values"] if v > 0))
                r.check(len(moving) >= 10, "the progress bar moved", f"values seen: {moving[:10]}")
                grown = (watched["peak"] - base_memory) / 2**20
                r.check(grown <= 32, "memory flat on the big list",
                        f"{grown:.1f} MB over the sample's run")
                r.figure(f"{megabytes:.0f} MB list, aetrsq 7: {solved_ms(d):.0f} ms, page memory "
                         f"{watched['peak'] / 2**20:.1f} MB at most, {grown:+.1f} MB over the "
                         "sample's run")
                # Every word examined, cancelled part of the way: the bar
                # stops, the last report stays.
                # The button is pressed from inside the page, at the bar's
                # third step: a solve of the whole list takes under a second.
                d.execute_script(WATCH + """
                new MutationObserver((_, seen) => {
                  if (window.watched.values.length < 3) return;
                  seen.disconnect();
                  document.getElementById('cancel').click();
                }).observe(bar, { attributes: true });
                """)
                set_field(d, "letters", "etaoinshrdlucmfwypvbgkqjxz")
                set_field(d, "size", "249")
                start_solve(d)
                WebDriverWait(d, 60).until(
                    lambda d: not d.find_element(By.ID, "cancel").is_enabled())
                r.same(d.find_element(By.ID, "status").text, "Cancelled.", "cancel: stops")
                r.same(d.find_element(By.ID, "out").get_attribute("textContent"), got,
                       "cancel: the last report stays")
                r.same(solve(d, "zaxquiz", "7", timeout=60), cli(path, "zaxquiz", "7"),
                       "after a cancel the next solve is whole")
                d.save_screenshot(os.path.join(shots, "big-list.png"))
            finally:
                d.quit()
            os.remove(path)
        else:
            print(f"#    {HUGE} missing (wamerican-huge): the big lists are not tested")
    except TimeoutException:
        r.check(False, "the page answered in time", traceback.format_exc())
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print(f"screenshots in {shots}")
    print(f"{r.passed} passed, {r.failed} failed")
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main())
