#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Differential test: the built skorvel against a plain model of its rules.

The model below is written for clarity, not speed: it splits the whole
dictionary at once and ranks with the ten-slot list the program's rules
describe. Random cases (arguments and dictionaries with every white-space
byte, mixed case, punctuation, digits, non-ASCII bytes, NUL, runs around
the 249-byte limit, many ties) and real word lists must give the same
standard output and exit status.

The program is started through a launcher (an emulator such as
`qemu-aarch64 -L /usr/aarch64-linux-gnu`) when SKORVEL_LAUNCHER or
--launcher names one. When SKORVEL_KERNEL forces a kernel that the program
does not take here, the test is skipped (exit status 77). So it is when a
--wordlist is missing, after every other case has passed: the line that
starts "skipped:" names the list and the package that holds it.

usage: differential.py SKORVEL [--cases N] [--seed S] [--wordlist FILE ...]
                       [--launcher WORDS]
"""
import argparse
import os
import random
import re
import shlex
import subprocess
import sys
import tempfile

SPACE = b" \t\n\v\f\r"
VALUES = dict(zip(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                  [1, 5, 2, 3, 1, 5, 4, 4, 1, 15, 6, 2, 4, 1, 1, 3, 15, 2, 1, 1, 3, 6, 5, 10, 5, 12]))
MESSAGES = {
    "too_many": b"error, too many letters\n",
    "open": b"error, couldn't open words-en.txt, the dictionary file.\n",
    "size": b"need at least 1 letter in destination word\n",
    "letter": b"illegal letter in letters\n",
}


def upper(c):
    return c - 32 if 97 <= c <= 122 else c


def strtol32(text):
    m = re.match(rb"[ \t\n\v\f\r]*([+-]?[0-9]+)", text)
    v = int(m.group(1)) if m else 0
    return max(-2**31, min(2**31 - 1, v))


def model(args, dictionary):
    """Expected (stdout, status) for a run; `dictionary` is bytes or None."""
    if len(args) < 2:
        return None, 0  # title and usage: checked separately
    letters, size = args[0], args[1]
    if len(letters) > 249:
        return MESSAGES["too_many"], 0
    if dictionary is None:
        return MESSAGES["open"], 0
    maxsize = strtol32(size)
    if maxsize <= 0:
        return MESSAGES["size"], 0
    have = {}
    for c in letters:
        c = upper(c)
        if c not in VALUES:
            return MESSAGES["letter"], 0
        have[c] = have.get(c, 0) + 1
    res = [b""] * 10
    points = [-1] * 10
    for word in re.split(rb"[ \t\n\v\f\r]+", dictionary):
        if not word or len(word) > 249 or len(word) > maxsize:
            continue
        folded = bytes(upper(c) for c in word)
        if any(c not in VALUES for c in folded):
            continue
        if any(folded.count(c) > have.get(c, 0) for c in set(folded)):
            continue
        total = sum(VALUES[c] for c in folded)
        if points[9] >= total:
            continue
        i = 9
        while i > 0 and points[i - 1] < total:
            res[i], points[i] = res[i - 1], points[i - 1]
            i -= 1
        res[i], points[i] = word, total
    out = b"".join(b"%s %d\n" % (res[i], points[i]) for i in range(10) if points[i] >= 0)
    return out, 0


SKIPPED = 77


def run(command, args, dictionary, workdir, env=None):
    path = os.path.join(workdir, "words-en.txt")
    if os.path.exists(path):
        os.remove(path)
    if dictionary is not None:
        with open(path, "wb") as f:
            f.write(dictionary)
    p = subprocess.run(command + args, cwd=workdir, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
    return p.stdout, p.returncode, p.stderr


def random_letters(rng):
    kind = rng.random()
    if kind < 0.03:
        return bytes(rng.choice(b"aeiouAEIOU") for _ in range(rng.choice([248, 249, 250, 251])))
    pool = b"aetrsqAETRSQbcdlnoBCDLNOxyzjkXYZJK"
    n = rng.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 14, 26])
    s = bytearray(rng.choice(pool) for _ in range(n))
    if rng.random() < 0.08 and s:
        s[rng.randrange(len(s))] = rng.choice(b"1-' .\x80\xe9_@[`{")
    return bytes(s)


def random_size(rng):
    return rng.choice([b"0", b"-3", b"abc", b" 7", b"+7", b"7xyz", b"10000000000", b"",
                       b"-10000000000", b"249", b"250", b"4294967297"] +
                      [str(rng.randint(1, 12)).encode() for _ in range(12)])


def random_dictionary(rng, words):
    if rng.random() < 0.03:
        return None
    parts = []
    for _ in range(rng.randint(0, 120)):
        r = rng.random()
        if r < 0.55:
            w = rng.choice(words)
            if rng.random() < 0.3:
                w = bytes(c ^ 32 if rng.random() < 0.5 and chr(c).isalpha() else c for c in w)
        elif r < 0.75:
            w = bytes(rng.choice(b"aetrsqAETRSQbz") for _ in range(rng.randint(1, 8)))
        elif r < 0.85:
            w = bytes(rng.choice(b"aetrsq-'1\x00\x80\xc3\xa9.A") for _ in range(rng.randint(1, 6)))
        elif r < 0.9:
            w = bytes(rng.choice(b"aeAE") for _ in range(rng.randint(244, 254)))
        else:
            w = bytes(rng.randrange(256) for _ in range(rng.randint(1, 12)))
        parts.append(w)
        parts.append(bytes(rng.choice(SPACE) for _ in range(rng.choice([1, 1, 1, 2, 3]))))
    if parts and rng.random() < 0.3:
        parts.pop()  # no final white space
    return b"".join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--cases", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--wordlist", action="append", default=[])
    ap.add_argument("--launcher", default="")
    opts = ap.parse_args()
    launcher = shlex.split(os.environ.get("SKORVEL_LAUNCHER", opts.launcher))
    seed = opts.seed if opts.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    command = launcher + [os.path.abspath(opts.binary)]
    forced = os.environ.get("SKORVEL_KERNEL", "")
    sample = [w for w in open(os.path.join(os.path.dirname(__file__), "..", "examples",
                                           "words-en.txt"), "rb").read().split() if w]
    failures = 0

    def check(args, dictionary, label):
        nonlocal failures
        want, want_status = model(args, dictionary)
        got, status, err = run(command, args, dictionary, workdir)
        if want is None:
            ok = status == 0 and got.endswith(b"\nusage: skorvel letters max-word-size\n") \
                and got.count(b"\n") == 2
        else:
            ok = got == want and status == want_status and not err
        if not ok:
            failures += 1
            if failures <= 5:
                print(f"MISMATCH ({label}, seed {seed}) args={args!r}")
                print(f"  dictionary={dictionary[:300]!r}" if dictionary else f"  dictionary={dictionary!r}")
                print(f"  expected={want!r} status {want_status}")
                print(f"  got     ={got!r} status {status} stderr {err!r}")

    with tempfile.TemporaryDirectory() as workdir:
        if forced:
            env = dict(os.environ, SKORVEL_DEBUG="1")
            _, _, err = run(command, [b"a", b"1"], b"a\n", workdir, env)
            # "skorvel: kernel NAME, N threads ...": only the kernel counts here.
            if not err.startswith(b"skorvel: kernel %s, " % forced.encode()):
                print(f"skipped: the program does not run kernel {forced} here")
                print(f"SKORVEL_DEBUG=1 said: {err!r}")
                return SKIPPED
        for n in range(opts.cases):
            argc = rng.choices([0, 1, 2, 3], [2, 2, 90, 6])[0]
            args = [random_letters(rng), random_size(rng), b"extra"][:argc]
            check(args, random_dictionary(rng, sample), f"case {n}")
        lists = [os.path.join(os.path.dirname(__file__), "..", "examples", "words-en.txt")]
        lists += [w for w in opts.wordlist if os.path.exists(w)]
        missing = [w for w in opts.wordlist if not os.path.exists(w)]
        racks = [b"aetrsq", b"etaoinshrdlucmfwypvbgkqjxz", b"QUIZZES", b"aaeeiioouu", b"jxqz"]
        for path in lists:
            data = open(path, "rb").read()
            for rack in racks:
                for size in [b"4", b"7", b"249"]:
                    check([rack, size], data, f"{os.path.basename(path)} {rack!r} {size!r}")
    total = opts.cases + len(lists) * len(racks) * 3
    print(f"{total - failures} passed, {failures} failed (seed {seed})")
    if failures:
        return 1
    if missing:
        print(f"skipped: the word list {', '.join(missing)} is missing "
              f"(apt-get install {package_of(missing[0])})")
        return SKIPPED
    return 0


def package_of(path):
    """The Debian package that installs a list of /usr/share/dict."""
    name = os.path.basename(path)
    for language, package in (("american-english", "wamerican"),
                              ("british-english", "wbritish")):
        if name.startswith(language):
            return package + name[len(language):]
    return "the package that holds it"


if __name__ == "__main__":
    sys.exit(main())
