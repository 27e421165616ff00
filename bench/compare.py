#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times skorvel against cat of the same file and against the floors,
programs that only read it, and prints each target as a ratio to both.

usage: bench/compare.py [SKORVEL] [--quick] [--runs N] [--dir DIR] [--big FILE]
                        [--floor FLOOR]

Builds DIR/big/words-en.txt (about 1 GB: Debian's american-english-huge,
from the wamerican-huge package, 300 times over) unless --big names such a
file already (it must be called words-en.txt), reads it once to bring it
into the page cache, then runs every command in turn, round after round,
the order rotated each round, and prints for each the median over the
rounds of its time divided by the time of `cat words-en.txt` in the same
round, and divided by the time of its floor in the same round:
  - the typical rack (aetrsq 7) and the worst case (every word examined)
    with the default threads, against `skorvel_floor pread N` (N threads
    pread disjoint ranges, loading every byte; N is the threads skorvel
    runs by default, which SKORVEL_DEBUG tells),
  - the two racks with SKORVEL_THREADS=1, against `skorvel_floor read`
    (one thread read()s through 256 KiB, loading every byte),
  - the two racks on 1, 2, 4, 8 and 16 threads, against pread on as many
    (against read on 1, which is the single pass),
  - a whole run on the 3.5 MB list itself, against cat of it and against
    `skorvel_floor open` (open and read through 64 KiB, nothing else),
  - each kernel this CPU runs, forced with SKORVEL_KERNEL, for both racks
    on one thread and on the default threads: the kernel skorvel picks
    by default must be within 3% of the fastest of them on one thread,
    5% on the default threads, where paired runs are noisier,
and the peak resident memory of the worst case on the 1 GB list against a
10-word list. The read floor must run within 1.1x of cat in the same
rounds, or it is no floor and the ratios to it flatter: the script says
so and fails. The thread targets need a machine with at least 8 CPUs.
FLOOR is bench/skorvel_floor beside SKORVEL by default (build/bench/ for
build/skorvel); without it the floors are not measured.
--quick uses a small dictionary and one round: a smoke test only.
"""
import argparse
import os
import re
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
    """Runs the commands round-robin, the order rotated each round, after one
    warm-up run each. Returns per command its time in each round."""
    times = [[] for _ in commands]
    for c in commands:
        c.run()
    for r in range(rounds):
        for j in range(len(commands)):
            i = (j + r) % len(commands)
            times[i].append(commands[i].run())
    return times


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


def kernels_here(skorvel, cwd):
    """The kernels of the build's kernels.txt that this CPU runs when
    forced, from the line SKORVEL_DEBUG=1 prints; [] without the file."""
    path = os.path.join(os.path.dirname(skorvel), "kernels.txt")
    if not os.path.exists(path):
        return []
    names = [line.split()[0] for line in open(path)
             if line.strip() and not line.startswith("#") and line.split()[4] == "yes"]
    taken = []
    for name in names:
        env = dict(os.environ, SKORVEL_DEBUG="1", SKORVEL_KERNEL=name)
        p = subprocess.run([skorvel, "a", "1"], cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, check=True)
        if f"kernel {name}," in p.stderr:
            taken.append(name)
    return taken


def default_threads(skorvel, cwd, args):
    """The kernel and the thread count skorvel runs with by default in cwd,
    from the line SKORVEL_DEBUG=1 prints."""
    env = dict(os.environ)
    env.pop("SKORVEL_THREADS", None)
    env["SKORVEL_DEBUG"] = "1"
    p = subprocess.run([skorvel] + args, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    m = re.search(r"kernel (\S+?),? .*?(\d+) threads?", p.stderr)
    return (m.group(1), int(m.group(2))) if m else ("?", 1)


class Verdicts:
    """Says whether each ratio is within its target; remembers a miss."""

    def __init__(self, many):
        self.many, self.failed = many, False

    def __call__(self, ratio, limit, needs_many):
        if limit is None or ratio is None:
            return ""
        if needs_many and not self.many:
            return f"(must reach {limit:g}x on 8+ CPUs) n/a"
        over = ratio > limit
        self.failed |= over
        return f"(must reach {limit:g}x) {'OVER' if over else 'ok'}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("skorvel", nargs="?", default="build/skorvel")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--runs", type=int, default=10, help="rounds on the 1 GB list")
    ap.add_argument("--dir", default="/tmp/skorvel-bench")
    ap.add_argument("--big", help="an existing big words-en.txt to use")
    ap.add_argument("--floor", help="the skorvel_floor program")
    opts = ap.parse_args()
    skorvel = os.path.abspath(opts.skorvel)
    floor = os.path.abspath(opts.floor or os.path.join(os.path.dirname(skorvel), "bench",
                                                       "skorvel_floor"))
    if not os.access(floor, os.X_OK):
        if opts.floor:
            sys.exit(f"{opts.floor}: no such program")
        floor = None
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
    kernel, threads = default_threads(skorvel, big, WORST)
    try:
        load = open("/proc/loadavg").read().split()[:3]
    except OSError:
        load = ["?"]
    print(f"{cpu_name()}, {cpus} CPUs, load {' '.join(load)}; "
          f"kernel {kernel}, {threads} thread{'s' if threads > 1 else ''} by default; "
          f"{size / 1e9:.2f} GB dictionary; median of {rounds} interleaved rounds")

    def sk(name, args, threads=None, cwd=big, kernel=None):
        env = {} if threads is None else {"SKORVEL_THREADS": str(threads)}
        if kernel is not None:
            env["SKORVEL_KERNEL"] = kernel
        return Command(name, [skorvel] + args, cwd, env)

    scaling = SCALING if not opts.quick else [1, 2]
    floors = {}  # floor key: its command, the same in every round
    if floor:
        floors["read"] = Command("read floor", [floor, "read"], big)
        # SKORVEL_THREADS=1 is always the single pass, whose floor is read.
        floors[1] = floors["read"]
        for n in sorted((set(scaling) | {threads}) - {1}):
            floors[n] = Command(f"pread floor {n}", [floor, "pread", str(n)], big)
    many = cpus >= 8
    # name, command, target against cat, its floor, target against it,
    # whether the targets need 8 CPUs
    rows = [
        ("cat words-en.txt", Command("cat", [cat, "words-en.txt"], big), None, None, None, False),
        ("aetrsq 7, default threads", sk("typical", TYPICAL), 0.5, threads, 1.05, True),
        ("worst case, default threads", sk("worst", WORST), 0.7, threads, 1.2, True),
        ("worst case, SKORVEL_THREADS=1", sk("worst 1", WORST, 1), 3.0, "read", 1.5, False),
        ("aetrsq 7, SKORVEL_THREADS=1", sk("typical 1", TYPICAL, 1), 1.7, "read", 1.15, False),
    ]
    scale_rows = [(n, sk(f"typical {n}", TYPICAL, n), sk(f"worst {n}", WORST, n))
                  for n in scaling]
    # Each kernel forced, for both racks, on one thread and the default.
    forced = kernels_here(skorvel, tiny)
    kernel_rows = []  # (rack name, threads, the default's command, {kernel: command})
    for rack_name, args, default_1, default_n in (("aetrsq 7", TYPICAL, rows[4][1], rows[1][1]),
                                                  ("worst case", WORST, rows[3][1], rows[2][1])):
        for threads_label, default, n in (("1 thread", default_1, 1), ("default threads", default_n,
                                                                       None)):
            # The default kernel forced is the default itself: only noise.
            by_kernel = {k: sk(f"{rack_name} {threads_label} {k}", args, n, kernel=k)
                         for k in forced if k != kernel}
            kernel_rows.append((rack_name, threads_label, default, by_kernel))
    floor_keys = [k for k in floors if k != 1]
    commands = ([r[1] for r in rows] + [c for _, t, w in scale_rows for c in (t, w)]
                + [floors[k] for k in floor_keys]
                + [c for *_, by_kernel in kernel_rows for c in by_kernel.values()])
    times = interleaved(commands, rounds)
    by_name = dict(zip((c.name for c in commands), times))

    def ratio_to(cmd, key):
        """Median over the rounds of cmd's time over its floor's, or None."""
        if key not in floors:
            return None
        mine, theirs = by_name[cmd.name], by_name[floors[key].name]
        return statistics.median(t / f for t, f in zip(mine, theirs))

    def ratio_to_cat(cmd):
        return statistics.median(t / c for t, c in zip(by_name[cmd.name], times[0]))

    small_commands = [Command("cat", [cat, "words-en.txt"], small),
                      sk("small", TYPICAL, cwd=small)]
    if floor:
        small_commands.append(Command("open floor", [floor, "open"], small))
    small_times = interleaved(small_commands, max(rounds, 1) * 20)
    env = dict(os.environ)
    env.pop("SKORVEL_THREADS", None)
    rss_tiny = peak_rss_kib([skorvel] + WORST, tiny, env)
    rss_big = peak_rss_kib([skorvel] + WORST, big, env)  # with the default threads

    verdict = Verdicts(many)

    def line(name, secs, cat_ratio, cat_limit, floor_ratio, floor_limit, needs_many, digits=1):
        text = (f"  {name:36s} {secs * 1000:8.{digits}f} ms  {cat_ratio:5.2f}x cat "
                f"{verdict(cat_ratio, cat_limit, needs_many):24s}")
        if floor_ratio is not None:
            text += f" {floor_ratio:5.2f}x floor {verdict(floor_ratio, floor_limit, needs_many)}"
        print(text.rstrip())

    for name, cmd, cat_limit, key, floor_limit, needs_many in rows:
        secs = statistics.median(by_name[cmd.name])
        line(name, secs, ratio_to_cat(cmd), cat_limit, ratio_to(cmd, key), floor_limit,
             needs_many)
    for key in floor_keys:
        if key == "read" or key == threads:
            name = ("floor: read, 1 thread" if key == "read" else
                    f"floor: pread, {key} thread{'s' if key > 1 else ''}")
            line(name, statistics.median(by_name[floors[key].name]),
                 ratio_to_cat(floors[key]), None, None, None, False)
    if "read" in floors:
        read_to_cat = ratio_to_cat(floors["read"])
        fair = read_to_cat <= 1.1
        verdict.failed |= not fair and not opts.quick
        print(f"  the read floor takes {read_to_cat:.2f}x cat: "
              + ("a fair floor (within 1.1x)" if fair else
                 "NOT A FLOOR (more than 1.1x cat): every ratio to it flatters"))
    small_cat = small_times[0]
    small_ratio = statistics.median(t / c for t, c in zip(small_times[1], small_cat))
    small_floor = (statistics.median(t / f for t, f in zip(small_times[1], small_times[2]))
                   if floor else None)
    real = source == HUGE
    line("whole run on the 3.5 MB list", statistics.median(small_times[1]), small_ratio,
         0.8 if real else None, small_floor, 1.15 if real else None, False, 2)
    if floor:
        line("floor: open and read, 3.5 MB list", statistics.median(small_times[2]),
             statistics.median(t / c for t, c in zip(small_times[2], small_cat)), None, None,
             None, False, 2)
    else:
        print(f"  floors: not measured (no {os.path.dirname(skorvel)}/bench/skorvel_floor; "
              "--floor names it)")
    if rss_tiny is None or rss_big is None:
        print("  peak RSS: not measured (no /usr/bin/time; apt-get install time)")
    else:
        rss_ok = rss_big <= rss_tiny + 512 and rss_big < 8192
        verdict.failed |= not rss_ok
        print(f"  peak RSS: 10 words {rss_tiny} KiB, {size / 1e9:.2f} GB {rss_big} KiB, "
              f"{rss_big - rss_tiny:+d} KiB (must stay within 512 KiB, below 8 MiB) "
              f"{'ok' if rss_ok else 'OVER'}")
    if any(by_kernel for *_, by_kernel in kernel_rows):
        print(f"  the default kernel ({kernel}) against each kernel forced, median of paired"
              " ratios (less is faster)")
        for rack_name, threads_label, default, by_kernel in kernel_rows:
            ratios = {k: statistics.median(d / f for d, f in zip(by_name[default.name],
                                                                  by_name[c.name]))
                      for k, c in by_kernel.items()}
            fastest = max(ratios, key=ratios.get)
            limit = 1.03 if threads_label == "1 thread" else 1.05
            over = ratios[fastest] > limit
            verdict.failed |= over and not opts.quick
            cells = "  ".join(f"{k} {r:.2f}" for k, r in ratios.items())
            print(f"    {rack_name}, {threads_label}: {cells}; fastest {fastest}, default "
                  f"{ratios[fastest]:.2f}x it (must reach {limit:g}x) {'OVER' if over else 'ok'}")
    elif not forced:
        print(f"  kernels forced: not measured (no {os.path.dirname(skorvel)}/kernels.txt)")
    print("  threads   aetrsq 7          worst case        floor (read on 1, else pread)")
    print("            x cat  x floor    x cat  x floor    x cat")
    for n, typical, worst in scale_rows:
        cells = []
        for cmd in (typical, worst):
            f = ratio_to(cmd, n)
            cells.append(f"{ratio_to_cat(cmd):5.2f}  " + (f"{f:5.2f}" if f is not None else "    -"))
        fl = f"{ratio_to_cat(floors[n]):5.2f}" if n in floors else "    -"
        print(f"  {n:2d} thread{'s' if n > 1 else ' '}  {cells[0]}      {cells[1]}      {fl}")
    if opts.quick:
        return 0
    return 1 if verdict.failed else 0


if __name__ == "__main__":
    sys.exit(main())
