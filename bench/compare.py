#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times skorvel against cat of the same file and prints each target as a
ratio.

usage: bench/compare.py [SKORVEL] [--quick] [--runs N] [--dir DIR] [--big FILE]

Builds DIR/big/words-en.txt (about 1 GB: Debian's american-english-huge,
from the wamerican-huge package, 300 times over) unless --big names such a
file already (it must be called words-en.txt), reads it once to bring it
into the page cache, then runs every command in turn, round after round,
the order rotated each round, and prints for each the median over the
rounds of its time divided by the time of `cat words-en.txt` in the same
round:
  - the typical rack (aetrsq 7) and the worst case (every word examined)
    with the default threads and with SKORVEL_THREADS=1,
  - the two racks on 1, 2, 4, 8 and 16 threads,
  - a whole run on the 3.5 MB list itself, against cat of it,
and the peak resident memory of the worst case on the 1 GB list against a
10-word list. The thread targets need a machine with at least 8 CPUs.
--quick uses a small dictionary and one round: a smoke test only.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HUGE = "/usr/share/dict/american-english-huge"
TYPICAL = ["aetrsq", "7"]
WORST = ["etaoinshrdlucmfwypvbgkqjxz", "249"]
SCALING = [1, 2, 4, 8, 16]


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


class Command:
    def __init__(self, name, argv, cwd, env=None):
        self.name, self.argv, self.cwd = name, argv, cwd
        self.env = dict(os.environ)
        for knob in ("SKORVEL_THREADS", "SKORVEL_DEBUG"):
            self.env.pop(knob, None)
        self.env.update(env or {})

    def run(self):
        """Wall time in seconds of one run."""
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            os.chdir(self.cwd)
            start = time.perf_counter()
            pid = os.posix_spawn(self.argv[0], self.argv, self.env,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, null, 1),
                                               (os.POSIX_SPAWN_DUP2, null, 2)])
            _, status = os.waitpid(pid, 0)
            secs = time.perf_counter() - start
        finally:
            os.close(null)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{self.name} failed")
        return secs


def interleaved(commands, rounds):
    """Runs the commands round-robin. Returns per command the median of its
    per-round ratio to command 0 and its median time."""
    times = [[] for _ in commands]
    for c in commands:  # one warm-up run each
        c.run()
    for r in range(rounds):
        for j in range(len(commands)):
            i = (j + r) % len(commands)
            times[i].append(commands[i].run())
    out = []
    for i in range(len(commands)):
        ratios = [t / base for t, base in zip(times[i], times[0])]
        out.append((statistics.median(ratios), statistics.median(times[i])))
    return out


def peak_rss_kib(argv, cwd, env=None):
    """Median peak resident set size of three runs in KiB, by GNU time (a
    child spawned from Python would count Python's own pages), or None
    without it."""
    if not os.path.exists("/usr/bin/time"):
        return None
    runs = []
    for _ in range(3):
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=cwd, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                           check=True)
        runs.append(int(p.stderr.strip().splitlines()[-1]))
    return statistics.median(runs)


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
    ap.add_argument("--runs", type=int, default=10, help="rounds on the 1 GB list")
    ap.add_argument("--dir", default="/tmp/skorvel-bench")
    ap.add_argument("--big", help="an existing big words-en.txt to use")
    opts = ap.parse_args()
    skorvel = os.path.abspath(opts.skorvel)
    cat = shutil.which("cat")
    here = os.path.dirname(os.path.abspath(__file__))
    source = HUGE if os.path.exists(HUGE) else os.path.join(here, "..", "examples", "words-en.txt")
    if not opts.quick and source != HUGE:
        sys.exit(f"{HUGE} is missing: apt-get install wamerican-huge (or use --quick)")
    copies, rounds = (300, opts.runs) if not opts.quick else (20, 1)

    base = os.path.join(opts.dir, "quick" if opts.quick else "full")
    if opts.big and not opts.quick:
        big = os.path.dirname(os.path.abspath(opts.big))
        if os.path.basename(opts.big) != "words-en.txt":
            sys.exit("--big must name a file called words-en.txt")
    else:
        big = os.path.join(base, "big")
        build(os.path.join(big, "words-en.txt"), source, copies)
    small = os.path.join(base, "small")
    tiny = os.path.join(base, "tiny")
    os.makedirs(small, exist_ok=True)
    shutil.copyfile(source, os.path.join(small, "words-en.txt"))
    os.makedirs(tiny, exist_ok=True)
    with open(os.path.join(tiny, "words-en.txt"), "w") as f:
        f.write("tea\nqats\nrate\nstar\nat\nseat\ntsar\nEAST\ntreas\nsat\n")
    for d in (big, small):
        warm(os.path.join(d, "words-en.txt"))

    size = os.path.getsize(os.path.join(big, "words-en.txt"))
    cpus = len(os.sched_getaffinity(0))
    try:
        load = open("/proc/loadavg").read().split()[:3]
    except OSError:
        load = ["?"]
    print(f"{cpu_name()}, {cpus} CPUs, load {' '.join(load)}; "
          f"kernel {os.environ.get('SKORVEL_KERNEL', 'best')}; "
          f"{size / 1e9:.2f} GB dictionary; median of {rounds} interleaved rounds")

    def sk(name, args, threads=None, cwd=big):
        env = {} if threads is None else {"SKORVEL_THREADS": str(threads)}
        return Command(name, [skorvel] + args, cwd, env)

    scaling = SCALING if not opts.quick else [1, 2]
    many = cpus >= 8
    # name, command, target ("must reach"), whether the target needs 8 CPUs
    rows = [
        ("cat words-en.txt (floor)", Command("cat", [cat, "words-en.txt"], big), None, False),
        ("aetrsq 7, default threads", sk("typical", TYPICAL), 0.5, True),
        ("worst case, default threads", sk("worst", WORST), 0.7, True),
        ("worst case, SKORVEL_THREADS=1", sk("worst 1", WORST, 1), 3.0, False),
        ("aetrsq 7, SKORVEL_THREADS=1", sk("typical 1", TYPICAL, 1), 1.7, False),
    ]
    scale_rows = [(f"{n:2d} thread{'s' if n > 1 else ' '}", sk(f"typical {n}", TYPICAL, n),
                   sk(f"worst {n}", WORST, n)) for n in scaling]
    commands = [r[1] for r in rows] + [c for _, t, w in scale_rows for c in (t, w)]
    results = interleaved(commands, rounds)
    small_results = interleaved(
        [Command("cat", [cat, "words-en.txt"], small), sk("small", TYPICAL, cwd=small)],
        max(rounds, 1) * 20)
    env = dict(os.environ)
    env.pop("SKORVEL_THREADS", None)
    rss_tiny = peak_rss_kib([skorvel] + WORST, tiny, env)
    rss_big = peak_rss_kib([skorvel] + WORST, big, env)  # with the default threads

    failed = False

    def verdict(ratio, limit, needs_many):
        nonlocal failed
        if limit is None:
            return ""
        if needs_many and not many:
            return f"(must reach {limit:g}x on 8+ CPUs) n/a"
        over = ratio > limit
        failed |= over
        return f"(must reach {limit:g}x) {'OVER' if over else 'ok'}"

    for (name, _, limit, needs_many), (ratio, secs) in zip(rows, results):
        print(f"  {name:40s} {secs * 1000:8.1f} ms  {ratio:5.2f}x  "
              f"{verdict(ratio, limit, needs_many)}")
    ratio, secs = small_results[1]
    print(f"  {'whole run on the 3.5 MB list vs cat':40s} {secs * 1000:8.2f} ms  {ratio:5.2f}x  "
          f"{verdict(ratio, 0.8, False) if source == HUGE else ''}")
    if rss_tiny is None or rss_big is None:
        print("  peak RSS: not measured (no /usr/bin/time; apt-get install time)")
    else:
        rss_ok = rss_big <= rss_tiny + 512 and rss_big < 8192
        failed |= not rss_ok
        print(f"  peak RSS: 10 words {rss_tiny} KiB, {size / 1e9:.2f} GB {rss_big} KiB, "
              f"{rss_big - rss_tiny:+d} KiB (must stay within 512 KiB, below 8 MiB) "
              f"{'ok' if rss_ok else 'OVER'}")
    print("  threads   aetrsq 7   worst case")
    for i, (name, _, _) in enumerate(scale_rows):
        typical, worst = results[len(rows) + 2 * i], results[len(rows) + 2 * i + 1]
        print(f"  {name}    {typical[0]:5.2f}x     {worst[0]:5.2f}x")
    if opts.quick:
        return 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
