#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The table of kernels in doc/kernels.md and the manual's SKORVEL_KERNEL
entry against the kernel table, as CMake wrote it to kernels.txt: the same
tiers, kernels in the same order, and the same needs of the CPU.

usage: docs_kernels.py KERNELS_TXT KERNELS_MD MANUAL_IN

The table is the Markdown table whose header row is
| tier | kernels | the CPU needs |, wherever it stands in KERNELS_MD.
"""
import os
import re
import sys


def table(path):
    """tier -> ([kernels in order], [needs])"""
    tiers = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            kernel, tier, _strategy, _default, _built, _emulated, _file, needs = line.split()
            kernels, _ = tiers.setdefault(tier, ([], [] if needs == "-" else needs.split(",")))
            kernels.append(kernel)
    return tiers


HEADER = ["tier", "kernels", "the CPU needs"]


def documented(path):
    """The rows of the kernels table in a Markdown file, or None without one."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    def cells(line):
        return [c.strip() for c in line.strip().strip("|").split("|")]
    starts = [i for i, line in enumerate(lines) if line.startswith("|") and cells(line) == HEADER]
    if len(starts) != 1:
        return None
    tiers = {}
    for line in lines[starts[0] + 2:]:
        if not line.startswith("|"):
            break
        row = cells(line)
        if len(row) != 3:
            break
        tier = row[0].strip("`")
        kernels = re.findall(r"`([^`]+)`", row[1])
        needs = re.findall(r"`([^`]+)`", row[2])
        tiers[tier] = (kernels, needs)
    return tiers


def manual_kernels(path):
    """The tier:strategy names in the manual's SKORVEL_KERNEL entry, in order."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = lines.index(".B SKORVEL_KERNEL")
    entry = []
    for line in lines[start + 1:]:
        if line.startswith(".TP") or line.startswith(".SH"):
            break
        entry.append(line)
    text = " ".join(entry).replace("\\-", "-")
    names = []
    for name in re.findall(r"\b([a-z0-9]+:[a-z]+)\b", text):
        if name not in names:
            names.append(name)
    return names


def main():
    kernels_txt, kernels_md, manual_in = sys.argv[1:4]
    want = table(kernels_txt)
    problems = []
    name = os.path.basename(kernels_md)
    got = documented(kernels_md)
    if got is None:
        problems.append(f"{name} has no one table headed | {' | '.join(HEADER)} |")
        got = {}
    if list(got) != list(want):
        problems.append(f"{name}: tiers {list(got)}, kernel table {list(want)}")
    for tier, (kernels, needs) in want.items():
        if tier not in got:
            continue
        if got[tier][0] != kernels:
            problems.append(f"{name}, tier {tier}: kernels {got[tier][0]}, kernel table {kernels}")
        if got[tier][1] != needs:
            problems.append(f"{name}, tier {tier}: needs {got[tier][1]}, kernel table {needs}")
    every = [k for kernels, _ in want.values() for k in kernels]
    named = manual_kernels(manual_in)
    if named != every:
        problems.append(f"manual SKORVEL_KERNEL names {named}, kernel table {every}")
    for p in problems:
        print(p)
    print("docs: " + ("differ from the kernel table" if problems else
                      f"{len(every)} kernels in {len(want)} tiers, as in the kernel table"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
