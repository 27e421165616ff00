#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's table of kernels and the manual's SKORVEL_KERNEL entry
against the kernel table, as CMake wrote it to kernels.txt: the same tiers,
kernels in the same order, and the same needs of the CPU.

usage: docs_kernels.py KERNELS_TXT README_MD MANUAL_IN
"""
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


def readme(path):
    """The rows of the table in the README's Kernels section."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## Kernels\n(.*?)(?=^## )", text, re.M | re.S)
    if section is None:
        return None
    tiers = {}
    for line in section.group(1).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        tier = cells[0].strip("`")
        kernels = re.findall(r"`([^`]+)`", cells[1])
        needs = re.findall(r"`([^`]+)`", cells[2])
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
    kernels_txt, readme_md, manual_in = sys.argv[1:4]
    want = table(kernels_txt)
    problems = []
    got = readme(readme_md)
    if got is None:
        problems.append("README.md has no Kernels section")
        got = {}
    if list(got) != list(want):
        problems.append(f"README tiers {list(got)}, kernel table {list(want)}")
    for tier, (kernels, needs) in want.items():
        if tier not in got:
            continue
        if got[tier][0] != kernels:
            problems.append(f"README, tier {tier}: kernels {got[tier][0]}, kernel table {kernels}")
        if got[tier][1] != needs:
            problems.append(f"README, tier {tier}: needs {got[tier][1]}, kernel table {needs}")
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
