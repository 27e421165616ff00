#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The size of what a browser downloads for the page: every file of the
site gzipped on its own (as a server would send it), against a budget.

usage: site_size.py SITE_DIR [--budget KB]

Prints each file's size and its gzip size, then 'N passed, N failed' (one
check: the total within the budget, 64 KB by default). The sample word
list's notice is fetched only when its link is followed, and not counted.
"""
import argparse
import gzip
import os
import sys

ap = argparse.ArgumentParser()
ap.add_argument("site")
ap.add_argument("--budget", type=float, default=64.0, help="kilobytes (1000 bytes)")
args = ap.parse_args()
total = 0
for name in sorted(os.listdir(args.site)):
    if name.endswith(".COPYING"):
        continue
    data = open(os.path.join(args.site, name), "rb").read()
    packed = len(gzip.compress(data, compresslevel=9, mtime=0))
    total += packed
    print(f"{name:24} {len(data):8} bytes {packed:7} gzip")
ok = total <= args.budget * 1000
print(f"{'total':24} {'':14} {total:7} gzip ({total / 1000:.1f} KB of {args.budget:g} KB)")
print(f"{int(ok)} passed, {int(not ok)} failed")
sys.exit(0 if ok else 1)
