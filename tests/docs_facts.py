#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The figures and lists the docs state, against what they describe.

usage: docs_facts.py source SOURCE_DIR
       docs_facts.py site SITE_SIZE_PY SITE_DIR README_MD

source: every "about N ... words" said of the sample list, in README.md,
the manual, the package description (cmake/packaging.cmake), the page
(web/index.html, web/page.js) and the newest section of CHANGELOG.md, is the number of
words in examples/words-en.txt rounded to the hundred (README.md and the
manual must say it); the README's package line for the page (the one that
names wasi-libc) installs what .ci/web installs; and every version the
README shows ("skorvel 1.2.3", "skorvel-1.2.3") is project()'s.

site: the README's "about N KB" for the site is the total that
site_size.py measures for SITE_DIR, within 1 KB (the compilers of
different releases give modules some hundreds of bytes apart).

Prints each problem, then 'N passed, N failed'; exits 1 on any problem.
"""
import os
import re
import subprocess
import sys

problems = []
checks = 0


def check(ok, problem):
    global checks
    checks += 1
    if not ok:
        problems.append(problem)
        print("FAIL:", problem)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


CLAIM = re.compile(r"about\s+(\d{1,3}(?:,\d{3})+|\d+)\s+(?:[A-Za-z-]+\s+){0,3}?words\b")


def newest_section(changelog):
    sections = re.split(r"^## ", changelog, flags=re.M)
    return sections[1] if len(sections) > 1 else ""


def sample_size(source):
    words = len(read(os.path.join(source, "examples/words-en.txt")).split())
    rounded = round(words, -2)
    texts = {
        "README.md": (read(os.path.join(source, "README.md")), True),
        "doc/skorvel.1.in": (read(os.path.join(source, "doc/skorvel.1.in")), True),
        "cmake/packaging.cmake": (read(os.path.join(source, "cmake/packaging.cmake")), False),
        "web/index.html": (read(os.path.join(source, "web/index.html")), False),
        "web/page.js": (read(os.path.join(source, "web/page.js")), False),
        "CHANGELOG.md, newest section": (
            newest_section(read(os.path.join(source, "CHANGELOG.md"))), False),
    }
    for name, (text, must) in texts.items():
        claims = [int(m.group(1).replace(",", "")) for m in CLAIM.finditer(text)]
        if must:
            check(claims, f"{name} does not give the sample list's size (about N words)")
        for claim in claims:
            check(claim == rounded, f"{name} says about {claim:,} words; "
                                    f"examples/words-en.txt has {words:,} (about {rounded:,})")


def web_packages(source):
    readme = read(os.path.join(source, "README.md")).splitlines()
    lines = [l for l in readme if "apt-get install" in l and " wasi-libc " in f" {l} "]
    check(len(lines) == 1, f"README.md has {len(lines)} package lines for the page, not one")
    script = read(os.path.join(source, ".ci/web"))
    listed = re.search(r"^for p in (.*?); do$", script.replace("\\\n", " "), re.M)
    check(listed is not None, ".ci/web has no 'for p in PACKAGES; do' list")
    if lines and listed:
        readme_set = set(lines[0].split("install", 1)[1].split()) - {"-y"}
        ci_set = set(listed.group(1).split())
        check(readme_set == ci_set,
              f"README.md's page packages and .ci/web's differ: only in README.md "
              f"{sorted(readme_set - ci_set)}, only in .ci/web {sorted(ci_set - readme_set)}")


def versions(source):
    project = re.search(r"project\(skorvel VERSION (\S+)", read(os.path.join(source, "CMakeLists.txt")))
    check(project is not None, "CMakeLists.txt has no project(skorvel VERSION ...)")
    if project:
        shown = set(re.findall(r"skorvel[ -](\d+\.\d+\.\d+)", read(os.path.join(source, "README.md"))))
        check(shown, "README.md shows no version")
        for version in sorted(shown):
            check(version == project.group(1),
                  f"README.md shows version {version}; project() says {project.group(1)}")


def site(site_size_py, site_dir, readme_md):
    run = subprocess.run([sys.executable, site_size_py, site_dir], capture_output=True,
                         text=True, check=False)
    total = re.search(r"^total\s+(\d+) gzip", run.stdout, re.M)
    check(total is not None, f"site_size.py printed no total: {run.stdout}{run.stderr}")
    said = re.findall(r"site is about (\d+(?:\.\d+)?) KB", read(readme_md))
    check(len(said) == 1, "README.md does not say once how big the site is (the site is about N KB)")
    if total and len(said) == 1:
        measured = int(total.group(1)) / 1000
        check(abs(measured - float(said[0])) <= 1.0,
              f"README.md says the site is about {said[0]} KB; site_size.py measures "
              f"{measured:.1f} KB")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "source":
        source = os.path.abspath(sys.argv[2])
        sample_size(source)
        web_packages(source)
        versions(source)
    elif len(sys.argv) == 5 and sys.argv[1] == "site":
        site(*sys.argv[2:5])
    else:
        sys.exit(__doc__.split("\n\n")[1])
    print(f"{checks - len(problems)} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
