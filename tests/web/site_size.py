#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The size of what a browser downloads for the page: every file of the
site gzipped on its own (as a server would send it), against a budget;
and the one-file page (skorvel.html, opened from disk or sent, never
downloaded by the site), against one of its own.

usage: site_size.py SITE_DIR [--budget KB] [--one-file-budget KB]

Prints each file's size and its gzip size, then 'N passed, N failed' (two
checks: the site's total within its budget, 64 KB by default, and the
one file within its, 80 KB). The sample word list's notice is fetched
only when its link is followed, and not counted.
"""
import argparse
import gzip
import os
import sys

ap = argparse.ArgumentParser()
ap.add_argument("site")
ap.add_argument("--budget", type=float, default=64.0, help="kilobytes (1000 bytes)")
ap.add_argument("--one-file-budget", type=float, default=80.0, help="kilobytes (1000 bytes)")
args = ap.parse_args()


def packed(name):
    data = open(os.path.join(args.site, name), "rb").read()
    size = len(gzip.compress(data, compresslevel=9, mtime=0))
    print(f"{name:24} {len(data):8} bytes {size:7} gzip")
    return size


total = sum(packed(name) for name in sorted(os.listdir(args.site))
            if not name.endswith(".COPYING") and name != "skorvel.html")
print(f"{'total':24} {'':14} {total:7} gzip ({total / 1000:.1f} KB of {args.budget:g} KB)")
one = packed("skorvel.html")
print(f"{'':24} {'':14} {'':7}      ({one / 1000:.1f} KB of {args.one_file_budget:g} KB)")
ok = [total <= args.budget * 1000, one <= args.one_file_budget * 1000]
print(f"{sum(ok)} passed, {len(ok) - sum(ok)} failed")
sys.exit(0 if all(ok) else 1)
