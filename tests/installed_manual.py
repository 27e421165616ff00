#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the manual page as it is installed or packed, not as configured.

usage: installed_manual.py install BUILD_DIR SOURCE_DIR
       installed_manual.py packed BUILD_DIR
       installed_manual.py deb PACKAGE.deb
       installed_manual.py tgz PACKAGE.tar.gz

install: runs `cmake --install BUILD_DIR` into a scratch prefix, and again
with DESTDIR into a scratch staging folder for the prefix /opt/skorvel.
packed: runs cpack on BUILD_DIR into a scratch folder and checks the
.tar.gz and, where dpkg-deb and dpkg-shlibdeps are installed, the .deb.
deb, tgz: unpacks the package; a .deb is for /usr, a .tar.gz for
/usr/local.

In each tree the page must render without warnings, at every width from
50 to 200 columns, and every absolute
path it names must be one the tree installs (under the prefix the tree is
for) or a system word list in /usr/share/dict; it must name the installed
sample list. Then the commands of its EXAMPLES section are run as they
are printed, one after the other, in a scratch home, with the tree's
skorvel first on PATH (paths under the prefix are read from the tree;
SKORVEL_LAUNCHER, an emulator say, is put before that skorvel), and must
print what the page shows. With `install`, the README must give
the same word-list filter as the page, and ENVIRONMENT must name every
SKORVEL_ variable that the sources in SOURCE_DIR/src read.

Exit status 0 when every check passes, 1 when one fails, 77 (a skip, with
a line that starts "skipped:" to say why) when there is no man or groff to
render the page with, or when every check that could run passed but an
example needs a word list that is not installed.
"""
import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SYSTEM_LISTS = "/usr/share/dict"
# An absolute path; not the host part of a URL.
PATH_RE = re.compile(r"(?<![\w~.:/])/[\w+\-./]*[\w+\-/]")
# A user's own folder, where examples put a word list.
HOME = "/home/me/"
failures = []
skipped = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def render(page):
    """The page as a reader sees it, in ASCII, lines unbroken."""
    env = dict(os.environ, LC_ALL="C", MANWIDTH="200", MANPAGER="cat", PAGER="cat")
    if shutil.which("man"):
        cmd = ["man", "--warnings", "-l", page]
    else:
        cmd = ["groff", "-man", "-ww", "-Tascii", "-P-cbou", "-rLL=200n"]
    with open(page, "rb") as f:
        data = f.read()
    if cmd[0] == "groff" and page.endswith(".gz"):
        data = gzip.decompress(data)
    run = subprocess.run(cmd, input=None if cmd[0] == "man" else data,
                         capture_output=True, env=env, check=False)
    if run.returncode != 0 or run.stderr.strip():
        fail(f"{page} does not render cleanly: {run.stderr.decode(errors='replace').strip()}")
    return run.stdout.decode("ascii", errors="replace")


def check_widths(label, page):
    """No groff warning at any terminal width from 50 to 200 columns, such as
    "can't break line" for a long path."""
    if not shutil.which("groff"):
        print(f"{label}: no groff: the page was rendered at 200 columns only")
        return
    with open(page, "rb") as f:
        data = f.read()
    if page.endswith(".gz"):
        data = gzip.decompress(data)
    warned = {}
    for width in range(50, 201):
        run = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", f"-rLL={width}n",
                              f"-rLT={width}n"], input=data, capture_output=True,
                             env=dict(os.environ, LC_ALL="C"), check=False)
        for line in run.stderr.decode(errors="replace").splitlines():
            warned.setdefault(re.sub(r" \[p [^]]*\]", "", line), width)
    for warning, width in warned.items():
        fail(f"{label}: at {width} columns (and maybe others): {warning}")


def sections(text):
    """Section name -> its lines, from a rendered page."""
    out, name = {}, None
    for line in text.splitlines():
        if line and not line[0].isspace():
            name = line.strip()
            out[name] = []
        elif name:
            out[name].append(line)
    return out


def example_blocks(lines):
    """The displays of EXAMPLES, each as (commands, shown output)."""
    blocks, current = [], None
    indent = min((len(l) - len(l.lstrip()) for l in lines if l.strip()), default=0)
    for line in lines:
        deeper = line.strip() and len(line) - len(line.lstrip()) > indent
        if not deeper:
            current = None
            continue
        if current is None:
            current = ([], [])
            blocks.append(current)
        text = line.strip()
        if text.startswith("$ "):
            current[0].append(text[2:])
        else:
            current[1].append(text)
    return blocks


def in_tree(path, prefix, root):
    """Where a path under prefix is found in the unpacked tree, or None."""
    if path == prefix or path.startswith(prefix.rstrip("/") + "/"):
        return root + path[len(prefix.rstrip("/")):]
    return None


def is_system_list(path):
    return path == SYSTEM_LISTS or path.startswith(SYSTEM_LISTS + "/")


def check_tree(label, page, prefix, root):
    print(f"{label}: {page}, for {prefix}")
    if not os.path.isfile(page):
        fail(f"{label}: no manual page at {page}")
        return None
    text = render(page)
    check_widths(label, page)
    if re.search(r"@[A-Z_]+@", text):
        fail(f"{label}: the page holds an unreplaced @VARIABLE@")
    named = set(PATH_RE.findall(text))
    for path in sorted(named):
        if is_system_list(path) or path.startswith(HOME):
            continue
        where = in_tree(path, prefix, root)
        if where is None:
            fail(f"{label}: the page names {path}, outside {prefix}")
        elif not os.path.exists(where):
            fail(f"{label}: the page names {path}, which is not installed")
    sample = prefix.rstrip("/") + "/share/skorvel/words-en.txt"
    if sample not in named:
        fail(f"{label}: the page does not name the installed sample list {sample}")
    run_examples(label, sections(text).get("EXAMPLES", []), prefix, root)
    return text


def localised(command, prefix, root):
    """command with each path under prefix replaced by its place in the tree."""
    def swap(match):
        path = match.group(0)
        where = None if is_system_list(path) else in_tree(path, prefix, root)
        return path if where is None else shlex.quote(where)
    return PATH_RE.sub(swap, command)


def run_examples(label, lines, prefix, root):
    blocks = example_blocks(lines)
    if not blocks:
        fail(f"{label}: EXAMPLES shows no commands")
        return
    script, runnable = ["set -e", "cd"], []
    for number, (commands, shown) in enumerate(blocks):
        missing = [path for command in commands for path in PATH_RE.findall(command)
                   if is_system_list(path) and not os.path.exists(path)]
        if missing:
            skipped.append(f"{label}: EXAMPLES from display {number + 1} on, for want of "
                           f"{missing[0]} (apt-get install wamerican)")
            break
        script += [localised(command, prefix, root) for command in commands]
        script.append(f"echo '@@ {number}'")
        runnable.append((commands, shown))
    with tempfile.TemporaryDirectory() as home, tempfile.TemporaryDirectory() as wrappers:
        path = [os.path.join(root, "bin"), os.environ["PATH"]]
        launcher = shlex.split(os.environ.get("SKORVEL_LAUNCHER", ""))
        if launcher:
            # A cross build's program starts through its emulator: a
            # skorvel that runs it that way goes first on PATH.
            wrapper = os.path.join(wrappers, "skorvel")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec %s %s \"$@\"\n" % (
                    " ".join(shlex.quote(w) for w in launcher),
                    shlex.quote(os.path.join(root, "bin", "skorvel"))))
            os.chmod(wrapper, 0o755)
            path.insert(0, wrappers)
        env = dict(os.environ, HOME=home, LC_ALL="C", PATH=os.pathsep.join(path))
        run = subprocess.run(["bash", "-c", "\n".join(script)], env=env, cwd=home,
                             capture_output=True, text=True, check=False)
    if run.returncode != 0:
        fail(f"{label}: EXAMPLES failed: {run.stderr.strip()}")
        return
    outputs = re.split(r"^@@ \d+\n", run.stdout, flags=re.M)
    for number, (commands, shown) in enumerate(runnable):
        got = outputs[number].splitlines()
        if shown and got != shown:
            fail(f"{label}: {'; '.join(commands)} printed {got}, the page shows {shown}")
        elif not shown and any(c.startswith("skorvel ") for c in commands):
            # Only a filtered list is run without its output shown, and the
            # filter keeps only words of two or more lower-case letters.
            if not got or not all(re.fullmatch(r"[a-z]{2,} \d+", l) for l in got):
                fail(f"{label}: {'; '.join(commands)} printed {got}")


def filter_line(text):
    found = [l.strip()[2:] for l in text.splitlines() if l.strip().startswith("$ grep ")]
    return found[0] if found else None


def environment_names(text):
    lines = sections(text).get("ENVIRONMENT", [])
    indent = min((len(l) - len(l.lstrip()) for l in lines if l.strip()), default=0)
    return {l.strip() for l in lines if l.strip() and len(l) - len(l.lstrip()) == indent}


def variables_read(src):
    names = set()
    for folder, _, files in os.walk(src):
        for name in files:
            if name.endswith((".cpp", ".hpp", ".inc", ".in")):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    names |= set(re.findall(r'"(SKORVEL_[A-Z0-9_]+)"', f.read()))
    return names


def install(build, source):
    with tempfile.TemporaryDirectory() as scratch:
        prefix = os.path.join(scratch, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        text = check_tree("cmake --install --prefix", os.path.join(
            prefix, "share/man/man1/skorvel.1"), prefix, prefix)

        stage = os.path.join(scratch, "stage")
        subprocess.run(["cmake", "--install", build, "--prefix", "/opt/skorvel"],
                       env=dict(os.environ, DESTDIR=stage), check=True,
                       stdout=subprocess.DEVNULL)
        check_tree("DESTDIR install", os.path.join(
            stage, "opt/skorvel/share/man/man1/skorvel.1"), "/opt/skorvel",
            os.path.join(stage, "opt/skorvel"))
    if text is not None:
        documented, read = environment_names(text), variables_read(os.path.join(source, "src"))
        if documented != read:
            fail(f"ENVIRONMENT names {sorted(documented)}; the program reads {sorted(read)}")
        page_filter = filter_line(text)
        with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
            readme_lines = [l.strip() for l in f]
        if page_filter is None:
            fail("the page's EXAMPLES give no grep filter")
        elif page_filter not in readme_lines:
            fail(f"README.md does not give the page's filter: {page_filter}")


def deb(package):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["dpkg-deb", "-x", package, scratch], check=True)
        man1 = os.path.join(scratch, "usr/share/man/man1")
        if os.path.exists(os.path.join(man1, "skorvel.1")):
            fail(".deb: the manual page is not compressed")
        check_tree(".deb", os.path.join(man1, "skorvel.1.gz"), "/usr",
                   os.path.join(scratch, "usr"))


def tgz(package):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["tar", "-xzf", package, "-C", scratch], check=True)
        tops = os.listdir(scratch)
        if len(tops) != 1:
            fail(f".tar.gz: {len(tops)} top-level entries, not one folder")
            return
        root = os.path.join(scratch, tops[0])
        check_tree(".tar.gz", os.path.join(root, "share/man/man1/skorvel.1"), "/usr/local",
                   root)


def packed(build):
    generators = ["TGZ"]
    if os.environ.get("SKORVEL_LAUNCHER", "").strip():
        # dpkg-shlibdeps knows only the host's libraries, not a cross build's.
        print("a cross build: the .deb is not made")
    elif shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"):
        generators.append("DEB")
    else:
        print("no dpkg-deb or dpkg-shlibdeps: the .deb is not made")
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"),
                        "-G", ";".join(generators), "-B", scratch],
                       check=True, stdout=subprocess.DEVNULL)
        made = sorted(os.listdir(scratch))
        for name in made:
            if name.endswith(".tar.gz"):
                tgz(os.path.join(scratch, name))
            elif name.endswith(".deb"):
                deb(os.path.join(scratch, name))
        for suffix in ("tar.gz",) + (("deb",) if "DEB" in generators else ()):
            if not any(name.endswith("." + suffix) for name in made):
                fail(f"cpack made no .{suffix}: {made}")


def main():
    modes = ("install", "packed", "deb", "tgz")
    if len(sys.argv) < 3 or sys.argv[1] not in modes:
        sys.exit(__doc__.split("\n\n")[1])
    if not shutil.which("man") and not shutil.which("groff"):
        print("skipped: no man or groff to render the page with (apt-get install man-db)")
        return 77
    mode = sys.argv[1]
    if mode == "install":
        install(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif mode == "packed":
        packed(os.path.abspath(sys.argv[2]))
    elif mode == "deb":
        deb(os.path.abspath(sys.argv[2]))
    else:
        tgz(os.path.abspath(sys.argv[2]))
    if failures:
        print("FAILED")
        return 1
    for reason in skipped:
        print(f"skipped: {reason}")
    return 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
