#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times skorvel side by side with cat on large dictionaries and prints the
ratios against the targets.

usage: bench/compare.py [SKORVEL] [--quick] [--runs N] [--dir DIR]

Builds DIR/big/words-en.txt (about 1 GB: Debian's american-english-huge,
from the wamerican-huge package, 300 times over), reads it once to bring it
into the page cache, and times with hyperfine when it is installed (plain
wall-clock timing otherwise):
  - cat of the file (the floor),
  - skorvel aetrsq 7 (a typical rack),
  - skorvel etaoinshrdlucmfwypvbgkqjxz 249 (every word is examined),
  - a whole run on the 3.5 MB list itself, against cat of it,
and the peak resident memory for a 10-word and the 1 GB dictionary.
--quick uses a small dictionary and one run of each: a smoke test only.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HUGE = "/usr/share/dict/american-english-huge"
TYPICAL = ["aetrsq", "7"]
WORST = ["etaoinshrdlucmfwypvbgkqjxz", "249"]


def build(path, source, copies):
    want = os.path.getsize(source) * copies
    if os.path.exists(path) and os.path.getsize(path) == want:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = open(source, "rb").read()
    with open(path + ".tmp", "wb") as f:
        for _ in range(copies):
            f.write(data)
    os.replace(path + ".tmp", path)


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def time_commands(commands, cwd, runs):
    """Mean wall time in seconds of each command (a list of argv lists)."""
    if shutil.which("hyperfine"):
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            cmd = ["hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs", str(runs),
                   "--export-json", out.name] + [" ".join(c) for c in commands]
            subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
            return [r["mean"] for r in json.load(open(out.name))["results"]]
    means = []
    for c in commands:
        subprocess.run(c, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
        ts = []
        for _ in range(runs):
            t = time.perf_counter()
            subprocess.run(c, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
            ts.append(time.perf_counter() - t)
        means.append(statistics.mean(ts))
    return means


def peak_rss_kib(argv, cwd):
    """Peak resident set size of a run in KiB, by GNU time (a child forked
    from Python would count Python's own pages), or None without it."""
    if not os.path.exists("/usr/bin/time"):
        return None
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    return int(p.stderr.strip().splitlines()[-1])


def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("skorvel", nargs="?", default="build/skorvel")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--dir", default="/tmp/skorvel-bench")
    opts = ap.parse_args()
    skorvel = os.path.abspath(opts.skorvel)
    here = os.path.dirname(os.path.abspath(__file__))
    source = HUGE if os.path.exists(HUGE) else os.path.join(here, "..", "examples", "words-en.txt")
    if not opts.quick and source != HUGE:
        sys.exit(f"{HUGE} is missing: apt-get install wamerican-huge (or use --quick)")
    copies, runs = (300, opts.runs) if not opts.quick else (20, 1)

    base = os.path.join(opts.dir, "quick" if opts.quick else "full")
    big = os.path.join(base, "big")
    small = os.path.join(base, "small")
    tiny = os.path.join(base, "tiny")
    build(os.path.join(big, "words-en.txt"), source, copies)
    os.makedirs(small, exist_ok=True)
    shutil.copyfile(source, os.path.join(small, "words-en.txt"))
    os.makedirs(tiny, exist_ok=True)
    with open(os.path.join(tiny, "words-en.txt"), "w") as f:
        f.write("tea\nqats\nrate\nstar\nat\nseat\ntsar\nEAST\ntreas\nsat\n")
    for d in (big, small):
        warm(os.path.join(d, "words-en.txt"))

    size = os.path.getsize(os.path.join(big, "words-en.txt"))
    print(f"{cpu_name()}; kernel {os.environ.get('SKORVEL_KERNEL', 'best')}; "
          f"{size / 1e9:.2f} GB dictionary; {runs} runs each")
    cat, typical, worst = time_commands(
        [["cat", "words-en.txt"], [skorvel] + TYPICAL, [skorvel] + WORST], big, runs)
    small_cat, small_run = time_commands(
        [["cat", "words-en.txt"], [skorvel] + TYPICAL], small, max(runs, 3) * 3)
    rss_tiny = peak_rss_kib([skorvel] + WORST, tiny)
    rss_big = peak_rss_kib([skorvel] + WORST, big)

    rows = [
        ("cat (floor)", cat, 1.0, None),
        ("skorvel aetrsq 7", typical, typical / cat, 4.0),
        ("skorvel etaoinshrdlucmfwypvbgkqjxz 249", worst, worst / cat, 8.0),
        ("whole run on the 3.5 MB list vs cat", small_run, small_run / small_cat, 3.0),
    ]
    failed = False
    for name, secs, ratio, limit in rows:
        verdict = "" if limit is None else ("ok" if ratio <= limit else "OVER")
        failed |= verdict == "OVER"
        limit_text = "" if limit is None else f"(target <= {limit:g}x) {verdict}"
        print(f"  {name:42s} {secs * 1000:9.1f} ms  {ratio:5.2f}x  {limit_text}")
    if rss_tiny is None or rss_big is None:
        print("  peak RSS: not measured (no /usr/bin/time; apt-get install time)")
    else:
        rss_ok = rss_big <= rss_tiny + 256 and rss_big < 4096
        failed |= not rss_ok
        print(f"  peak RSS: 10 words {rss_tiny} KiB, {size / 1e9:.2f} GB {rss_big} KiB "
              f"(target: equal within the 256 KiB buffer, < 4096 KiB) {'ok' if rss_ok else 'OVER'}")
    if opts.quick:
        return 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
