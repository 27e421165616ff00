#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A mutation pass: plants one-line faults in the sources, one at a time,
and checks that the tests catch each of them.

    python3 tools/mutate.py [options] FILE...
    python3 tools/mutate.py --self-test

Each mutant changes one line of one file: a relational or arithmetic
operator swapped, an integer constant (a shift width, a size) off by one, a
term of a mask dropped, && for || and back, true for false, a statement
deleted, or a saturating SIMD add made wrapping. Comments, preprocessor
lines, static_assert and the #if branches that no translation unit of the
build compiles are left alone. The mutants of a file are sampled with a
fixed seed, at most --cap per file, so that two passes over the same code
make the same mutants.

Each of the -j workers has its own copy of the tree and its own build
directory, in which a mutant's file is swapped in and built incrementally.
A mutant that does not build is counted apart; one that builds is run
against the fast unit binary first and, only if that passes, against the
whole suite (ctest). A run that hangs is stopped by a timeout and counted
as caught. Results go to a
state file as they come in, so an interrupted pass resumes where it
stopped (for the same tree; a changed tree starts afresh).

A mutant that survives runs again as CI runs the tests before it is
called a survivor: the whole suite in the build of the sanitizer preset
(asan: AddressSanitizer, UBSan, _GLIBCXX_ASSERTIONS), and, for the CPU
probe and the kernel choice (src/kernels/cpu*.cpp, dispatch.cpp), the
release build through .ci/cpu-models, on qemu's models of other CPUs.

Survivors listed in tools/mutants-known.txt, each with its reason, are
counted as known; only new survivors are printed with their diff lines.
So are the entries that a run contradicts (their mutant caught after all,
or not built, or, listed as one the sanitizer stops, surviving its build)
and those that match no mutant of the tree (their line is gone);
--check-known prints the latter alone, building nothing.

Code that only the AVX-512 kernels compile runs only where the CPU has
AVX-512, or through an emulated build when the CMake tree offers one
(SKORVEL_EMULATE_AVX512); elsewhere its mutants are reported as not run.
The headers that the AVX-512 units include go to the emulated build too,
where it exists: it runs their AVX-512 instances as well as the others.
There, a mutant that survives the plain build runs once more emulated.
In a cross build (--cmake-arg=-DCMAKE_TOOLCHAIN_FILE=...), --unit-runner
names the emulator the unit binary runs under; ctest runs the suite
through the toolchain's own.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import fnmatch
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# --------------------------------------------------------------------------
# Which lines may be mutated


def mask_line(text: str, in_block: bool) -> tuple[str, bool]:
    """The line with string and character literals and comments blanked
    out (same length, so columns stay), and whether a block comment is
    still open at its end."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        if in_block:
            j = text.find("*/", i)
            if j < 0:
                out.append(" " * (n - i))
                return "".join(out), True
            out.append(" " * (j + 2 - i))
            i = j + 2
            in_block = False
            continue
        c = text[i]
        if text.startswith("//", i):
            out.append(" " * (n - i))
            break
        if text.startswith("/*", i):
            in_block = True
            out.append("  ")
            i += 2
            continue
        if c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and not _char_prefix(text, i):
                out.append(c)
                i += 1
                continue
            # A raw string R"(...)" is not expected on one line; treat plainly.
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out), in_block


def _char_prefix(text: str, i: int) -> bool:
    # u8'x', u'x', U'x', L'x'
    m = re.search(r"(?:^|[^\w])(u8|u|U|L)$", text[:i])
    return m is not None


_IDENT = re.compile(r"[A-Za-z_]\w*")


def eval_condition(expr: str, macros: dict[str, str]) -> bool:
    """Evaluates a preprocessor condition under `macros` (name -> value),
    well enough for the conditions of this tree: defined(), !, &&, ||,
    comparisons, integers and __has_include (taken as true)."""
    e = re.sub(r"/\*.*?\*/|//.*", "", expr)
    e = re.sub(r"__has_include\s*\(\s*[<\"][^>\"]*[>\"]\s*\)", "1", e)
    e = re.sub(r"defined\s*\(\s*(\w+)\s*\)|defined\s+(\w+)",
               lambda m: "1" if (m.group(1) or m.group(2)) in macros else "0", e)

    def value(m: re.Match[str]) -> str:
        name = m.group(0)
        v = macros.get(name)
        if v is None:
            return "0"
        v = v.strip()
        return v if re.fullmatch(r"-?\d+[uUlL]*", v) and v else "1"

    e = _IDENT.sub(value, e)
    e = re.sub(r"(\d+)[uUlL]+", r"\1", e)
    e = e.replace("&&", " and ").replace("||", " or ")
    e = re.sub(r"!(?!=)", " not ", e)
    try:
        return bool(eval(e, {"__builtins__": {}}, {}))  # noqa: S307 - digits and operators only
    except Exception:  # an expression this cannot read: assume it is compiled
        return True


@dataclasses.dataclass
class Line:
    number: int  # 1-based
    text: str  # as in the file, without the newline
    code: str  # literals and comments blanked


def mutable_lines(source: str, macro_sets: list[dict[str, str]]) -> list[Line]:
    """The lines of `source` that hold code some build compiles: not in a
    comment, not a preprocessor line, not a static_assert, and in an #if
    branch that is taken under at least one of `macro_sets`."""
    # Copies: a #define in the file changes them.
    macro_sets = [dict(s, __has_include="1") for s in macro_sets] or [{"__has_include": "1"}]
    # Per macro set, a stack of (this branch taken, some branch taken).
    stacks: list[list[list[bool]]] = [[] for _ in macro_sets]
    in_block = False
    in_directive = False
    in_assert = False
    result = []
    for number, text in enumerate(source.splitlines(), start=1):
        code, in_block_after = mask_line(text, in_block)
        in_block = in_block_after
        stripped = code.strip()
        if in_directive:
            in_directive = text.rstrip().endswith("\\")
            continue
        if stripped.startswith("#"):
            in_directive = text.rstrip().endswith("\\")
            m = re.match(r"#\s*(\w+)\s*(.*)", stripped)
            word, rest = (m.group(1), m.group(2)) if m else ("", "")
            for macros, stack in zip(macro_sets, stacks):
                outer = all(frame[0] for frame in stack)
                if word in ("if", "ifdef", "ifndef"):
                    if word == "ifdef":
                        taken = rest.split()[0] in macros if rest.split() else False
                    elif word == "ifndef":
                        taken = rest.split()[0] not in macros if rest.split() else True
                    else:
                        taken = eval_condition(rest, macros)
                    taken = taken and outer
                    stack.append([taken, taken])
                elif word == "elif" and stack:
                    frame = stack.pop()
                    outer = all(f[0] for f in stack)
                    taken = not frame[1] and outer and eval_condition(rest, macros)
                    stack.append([taken, frame[1] or taken])
                elif word == "else" and stack:
                    frame = stack.pop()
                    outer = all(f[0] for f in stack)
                    taken = not frame[1] and outer
                    stack.append([taken, True])
                elif word == "endif" and stack:
                    stack.pop()
                elif word in ("define", "undef") and outer and rest.split():
                    name = re.match(r"\w+", rest)
                    if name and word == "define":
                        macros[name.group(0)] = rest[name.end():].strip()
                    elif name:
                        macros.pop(name.group(0), None)
            continue
        if not any(all(frame[0] for frame in stack) for stack in stacks):
            continue
        if not stripped:
            continue
        if in_assert or re.match(r"static_assert\b", stripped):
            in_assert = not stripped.endswith(";")
            continue
        result.append(Line(number, text, code))
    return result


# --------------------------------------------------------------------------
# Mutants


@dataclasses.dataclass(frozen=True)
class Mutant:
    file: str  # relative to the tree
    line: int
    kind: str
    before: str  # the whole line
    after: str

    @property
    def key(self) -> str:
        return hashlib.sha1(
            f"{self.file}\0{self.line}\0{self.before}\0{self.after}".encode()).hexdigest()[:16]


# Binary operators as clang-format spaces them: a space on either side.
# Template brackets, pointers, references and unary operators have none.
_SWAPS = {
    "<": ["<=", ">"],
    "<=": ["<", ">="],
    ">": [">=", "<"],
    ">=": [">", "<="],
    "==": ["!="],
    "!=": ["=="],
    "+": ["-"],
    "-": ["+"],
    "*": ["/"],
    "/": ["*"],
    "&&": ["||"],
    "||": ["&&"],
    "&": ["|"],
    "|": ["&"],
    "^": ["|"],
    "<<": [">>"],
    ">>": ["<<"],
    "+=": ["-="],
    "-=": ["+="],
    "|=": ["&="],
    "&=": ["|="],
}
_BINARY = re.compile(r"(?<= )(<<=|>>=|<=|>=|==|!=|&&|\|\||<<|>>|\+=|-=|\|=|&=|[<>+\-*/&|^])(?= )")
_INCDEC = re.compile(r"\+\+|--")
_NUMBER = re.compile(r"(?<![\w.'])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.'])")
_BOOL = re.compile(r"\b(true|false)\b")
# A saturating SIMD add or subtract and its wrapping twin.
_SATURATING = re.compile(
    r"\b(_mm(?:256|512)?_)(adds|subs)(_ep[iu](?:8|16))\b|\b(vq)(add|sub)(q?_[us](?:8|16|32|64))\b")


_PRECEDENCE = {
    "*": 13, "/": 13, "%": 13, "+": 12, "-": 12, "<<": 11, ">>": 11,
    "<": 10, "<=": 10, ">": 10, ">=": 10, "==": 9, "!=": 9,
    "&": 8, "^": 7, "|": 6, "&&": 5, "||": 4,
}


def _operand_end(code: str, i: int, op: str) -> int:
    """The end of the right operand of the binary operator `op` that ends
    at i: up to the next operator at the same bracket depth that binds no
    tighter, or to what closes the expression."""
    level = _PRECEDENCE[op]
    n = len(code)
    depth = 0
    j = i
    while j < n:
        c = code[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif depth == 0:
            if c in ",;":
                break
            if c == " ":
                m = _BINARY.match(code, j + 1)
                if m and _PRECEDENCE.get(m.group(1), 0) <= level and m.group(1) in _PRECEDENCE:
                    break
                if m and m.group(1) not in _PRECEDENCE:  # an assignment
                    break
                if re.match(r" [?:=] ", code[j:j + 3]):
                    break
        j += 1
    return j if code[i:j].strip() else -1


def _statement_starts(lines: list[Line]) -> set[int]:
    """The lines that start a statement: the code line before ends one."""
    starts = set()
    prev = ";"
    for ln in lines:
        s = ln.code.strip()
        if prev[-1:] in (";", "{", "}", ":", ")") or prev.endswith("else"):
            starts.add(ln.number)
        prev = s or prev
    return starts


_DECLARATION = re.compile(
    r"(?:(?:const|constexpr|static|inline|extern|volatile)\s+)*[\w:]+(?:<.*>)?[\s*&]+"
    r"\w+\s*(?:=|\[|\{|;|\()")
_STATEMENT_WORDS = ("return", "break", "continue", "goto", "delete", "throw", "else", "do",
                    "asm", "__asm__")


def _is_declaration(stripped: str) -> bool:
    """Whether a statement declares something: deleting it would not build."""
    first = re.match(r"\w+", stripped)
    if first and first.group(0) in _STATEMENT_WORDS:
        return False
    return (_DECLARATION.match(stripped) is not None or
            re.match(r"(using|typedef|namespace|template|struct|class|enum)\b", stripped)
            is not None)


def line_mutants(file: str, ln: Line, starts_statement: bool) -> list[Mutant]:
    text, code = ln.text, ln.code
    out: list[Mutant] = []

    def add(kind: str, a: int, b: int, new: str) -> None:
        after = text[:a] + new + text[b:]
        if after != text:
            out.append(Mutant(file, ln.number, kind, text, after))

    for m in _BINARY.finditer(code):
        op = m.group(1)
        for new in _SWAPS.get(op, []):
            kind = ("relational" if op in ("<", "<=", ">", ">=", "==", "!=") else
                    "logical" if op in ("&&", "||") else
                    "shift" if op in ("<<", ">>") else "arithmetic")
            add(kind, m.start(1), m.end(1), new)
        if op in ("&", "|", "^", "&&", "||"):
            # The term to the right of the operator dropped.
            end = _operand_end(code, m.end(1), op)
            if end > 0:
                add("mask-term", m.start(1) - 1, end, "")
    for m in _INCDEC.finditer(code):
        add("arithmetic", m.start(), m.end(), "--" if m.group(0) == "++" else "++")
    for m in _NUMBER.finditer(code):
        digits, suffix = m.group(1), m.group(2)
        value = int(digits, 16) if digits[:2].lower() == "0x" else int(digits)
        for v in (value + 1, value - 1):
            if v < 0:
                continue
            new = (hex(v) if digits[:2].lower() == "0x" else str(v)) + suffix
            add("constant", m.start(), m.end(), new)
    for m in _BOOL.finditer(code):
        add("constant", m.start(), m.end(), "false" if m.group(1) == "true" else "true")
    for m in _SATURATING.finditer(code):
        if m.group(1):
            width = m.group(3)
            new = f"{m.group(1)}{m.group(2)[:-1]}_epi{width[4:]}"
        else:
            new = "v" + m.group(5) + m.group(6)
        add("wrapping", m.start(), m.end(), new)
    stripped = code.strip()
    if (starts_statement and stripped.endswith(";") and "{" not in stripped and
            "}" not in stripped and not re.match(r"(case\b|default\b|public|private)", stripped)
            and not _is_declaration(stripped)):
        indent = text[:len(text) - len(text.lstrip())]
        out.append(Mutant(file, ln.number, "statement", text, indent + ";"))
    return out


def file_mutants(file: str, source: str, macro_sets: list[dict[str, str]]) -> list[Mutant]:
    lines = mutable_lines(source, macro_sets)
    starts = _statement_starts(lines)
    mutants = []
    for ln in lines:
        mutants.extend(line_mutants(file, ln, ln.number in starts))
    return mutants


def sample(mutants: list[Mutant], file: str, seed: int, cap: int) -> list[Mutant]:
    """At most `cap` of the file's mutants, the same ones for the same
    seed and code, in line order."""
    if len(mutants) <= cap:
        return list(mutants)
    rng = random.Random(f"{seed}:{file}")
    chosen = rng.sample(range(len(mutants)), cap)
    return [mutants[i] for i in sorted(chosen)]


# --------------------------------------------------------------------------
# Known survivors
#
# tools/mutants-known.txt: blocks of three lines,
#   FILE  REASON-KIND  reason in words
#   - the line as it stands (leading white space ignored)
#   + the line as mutated
# '#' starts a comment line. REASON-KIND is one word: equivalent,
# speed-only, not-here, ...


@dataclasses.dataclass(frozen=True)
class Known:
    file: str
    kind: str
    reason: str
    before: str
    after: str


def parse_known(text: str) -> list[Known]:
    known = []
    head = None
    before = None
    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.rstrip()
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line.startswith("- "):
            if head is None or before is not None:
                raise ValueError(f"line {number}: '-' line out of place")
            before = line[2:].strip()
        elif line.startswith("+ "):
            if head is None or before is None:
                raise ValueError(f"line {number}: '+' line out of place")
            known.append(Known(head[0], head[1], head[2], before, line[2:].strip()))
            head, before = None, None
        else:
            if head is not None:
                raise ValueError(f"line {number}: entry without its '-' and '+' lines")
            parts = line.split(None, 2)
            if len(parts) < 3:
                raise ValueError(f"line {number}: want FILE KIND REASON")
            head = (parts[0], parts[1], parts[2])
    if head is not None:
        raise ValueError("last entry without its '-' and '+' lines")
    return known


def known_reason(m: Mutant, known: list[Known]) -> Known | None:
    for k in known:
        if k.file == m.file and k.before == m.before.strip() and k.after == m.after.strip():
            return k
    return None


def format_known(m: Mutant, kind: str, reason: str) -> str:
    return f"{m.file}  {kind}  {reason}\n- {m.before.strip()}\n+ {m.after.strip()}\n"


def known_line(k: Known) -> str:
    return f"  {k.file} [{k.kind}] {k.reason}\n    - {k.before}\n    + {k.after}"


def stale_entries(root: Path, known: list[Known],
                  files: set[str] | None = None) -> list[tuple[Known, str]]:
    """The entries (of `files`, or all) that can match no mutant of the
    tree as it is: their file or their line is gone, or the tool makes no
    such mutant of the line. Every branch of an #if counts, so that an
    entry for another machine's code is not taken for a stale one."""
    stale = []
    for k in known:
        if files is not None and k.file not in files:
            continue
        try:
            text = (root / k.file).read_text()
        except OSError:
            stale.append((k, "its file is gone"))
            continue
        lines = [ln for ln in text.splitlines() if ln.strip() == k.before]
        if not lines:
            stale.append((k, "its line is gone"))
            continue
        afters = {m.after.strip() for ln in lines
                  for m in line_mutants(k.file, Line(0, ln, mask_line(ln, False)[0]), True)}
        if k.after not in afters:
            stale.append((k, "the tool makes no such mutant of its line"))
    return stale


def contradicted(mutants: list[Mutant], results: dict[str, dict],
                 known: list[Known]) -> list[tuple[Mutant, str]]:
    """The listed mutants whose entries a run contradicts, each with why:
    caught after all (in whichever build or run), not built at all, or
    listed as one the sanitizer stops yet surviving its build. One line may
    stand in several places: an entry that some survivor bears out stays."""
    def rec(m: Mutant) -> dict:
        return results.get(m.key, {})

    def borne_out(k: Known, r: dict) -> bool:
        return r.get("result") == "survived" and not (k.kind == "sanitizer" and
                                                      r.get("sanitized"))
    listed = [(m, k) for m in mutants if (k := known_reason(m, known)) is not None]
    still = {id(k) for m, k in listed if borne_out(k, rec(m))}
    wrong = []
    for m, k in listed:
        r = rec(m)
        if r.get("result") == "caught" and id(k) not in still:
            tests = f": {', '.join(r['tests'])}" if r.get("tests") else ""
            wrong.append((m, f"caught ({r.get('stage', 'release')}, by {r.get('by')}){tests}"))
        elif r.get("result") == "unbuilt" and id(k) not in still:
            wrong.append((m, "it does not build"))
        elif r.get("result") == "survived" and k.kind == "sanitizer" and r.get("sanitized"):
            wrong.append((m, f"listed as stopped by the sanitizer, it survives ({r['stage']})"))
    return wrong


# --------------------------------------------------------------------------
# The build: which macros each translation unit sees


def compile_commands(build: Path) -> list[dict]:
    path = build / "compile_commands.json"
    return json.loads(path.read_text()) if path.exists() else []


def tu_macros(entry: dict) -> dict[str, str]:
    """The macros predefined for one compile command, with its -D."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    keep = [args[0]]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = a != "-c"
            continue
        if a == entry["file"] or a.endswith((".cpp", ".cc", ".o")):
            continue
        if a.startswith(("-D", "-U", "-m", "-std", "-f", "-O")):
            keep.append(a)
    res = subprocess.run(keep + ["-x", "c++", "-dM", "-E", "-"], input="", text=True,
                         capture_output=True, cwd=entry.get("directory", "."), check=False)
    macros = {}
    for line in res.stdout.splitlines():
        m = re.match(r"#define (\w+)(?:\(.*?\))?\s*(.*)", line)
        if m:
            macros[m.group(1)] = m.group(2)
    return macros


AVX512_MACROS = ("__AVX512F__", "__AVX512BW__", "__AVX512VBMI__")


def cpu_has_avx512() -> bool:
    try:
        flags = Path("/proc/cpuinfo").read_text()
    except OSError:
        return False
    return all(f in flags for f in ("avx512f", "avx512bw", "avx512vbmi"))


def tree_emulates_avx512(tree: Path) -> bool:
    for name in ("CMakeLists.txt", "CMakePresets.json"):
        p = tree / name
        if p.exists() and "SKORVEL_EMULATE_AVX512" in p.read_text():
            return True
    return False


_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def included_headers(root: Path, units: set[str]) -> set[str]:
    """The project's headers that the given units include, directly or
    through another header (quoted includes, found beside the including
    file, in src/ or at the top of the tree)."""
    seen: set[str] = set()
    todo = list(units)
    while todo:
        f = todo.pop()
        try:
            text = (root / f).read_text()
        except OSError:
            continue
        for name in _INCLUDE.findall(text):
            for base in (Path(f).parent, Path("src"), Path(".")):
                cand = os.path.normpath(base / name)
                if (root / cand).is_file():
                    if cand not in seen and cand not in units:
                        seen.add(cand)
                        todo.append(cand)
                    break
    return seen


def needs_avx512(m: Mutant, source: str, plain_sets: list[dict[str, str]],
                 tu_file: bool) -> bool:
    """Whether the mutant's line is compiled only with AVX-512: in a file
    only AVX-512 units compile, or in a branch no other unit takes."""
    if tu_file:
        return True
    return all(ln.number != m.line for ln in mutable_lines(source, plain_sets))


# --------------------------------------------------------------------------
# Judging as CI does: the sanitizer build, and the CPU models


@dataclasses.dataclass
class Preset:
    """A configure preset as cache variables, and the environment its
    test preset runs the tests in. ${sourceDir} stands in the values."""
    name: str
    cache: dict[str, str]
    env: dict[str, str]

    def cmake_args(self) -> list[str]:
        return [f"-D{k}={v}" for k, v in self.cache.items()]


def _preset_values(presets: dict[str, dict], name: str, key: str,
                   seen: tuple[str, ...] = ()) -> dict[str, str]:
    """A preset's `key` (cacheVariables, environment) with what it
    inherits; as in CMake, its own values win, then its first parent's."""
    preset = presets.get(name)
    if preset is None or name in seen:
        return {}
    parents = preset.get("inherits", [])
    values: dict[str, str] = {}
    for parent in reversed([parents] if isinstance(parents, str) else parents):
        values.update(_preset_values(presets, parent, key, (*seen, name)))
    for k, v in preset.get(key, {}).items():
        if isinstance(v, dict):
            v = v.get("value", "")
        values[k] = ("ON" if v else "OFF") if isinstance(v, bool) else str(v)
    return values


def read_preset(tree: Path, name: str) -> Preset | None:
    """The configure preset `name` of the tree's CMakePresets.json, with
    the environment of the test preset that runs its tests; None if there
    is no such preset."""
    try:
        data = json.loads((tree / "CMakePresets.json").read_text())
    except (OSError, ValueError):
        return None
    configure = {p["name"]: p for p in data.get("configurePresets", []) if "name" in p}
    if name not in configure:
        return None
    tests = {p["name"]: p for p in data.get("testPresets", []) if "name" in p}
    test = next((n for n, p in tests.items() if p.get("configurePreset") == name), None)
    return Preset(name, _preset_values(configure, name, "cacheVariables"),
                  _preset_values(tests, test, "environment") if test else {})


# The files whose mutants a survivor runs again through the CPU models of
# .ci/cpu-models: the CPU probe and the kernel choice, which can only be
# wrong on a CPU unlike this one.
CPU_MODEL_FILES = ("src/kernels/cpu*.cpp", "src/kernels/dispatch.cpp")
CPU_MODEL_SCRIPT = ".ci/cpu-models"


def on_cpu_models(file: str) -> bool:
    return any(fnmatch.fnmatch(file, p) for p in CPU_MODEL_FILES)


def failed_models(out: str) -> list[str]:
    """The models that .ci/cpu-models says failed."""
    return re.findall(r"^cpu-models: (\S+)\s+FAILED", out, re.M)


@dataclasses.dataclass
class Pool:
    """One build of the tree, its workers' tag, and the mutants to run in
    it: the plain build, the emulated one, and the sanitizer's."""
    tag: str
    stage: str  # as a result names it
    cmake: list[str]
    env: dict[str, str]
    todo: list[Mutant]
    sanitized: bool = False


# --------------------------------------------------------------------------
# Running


@dataclasses.dataclass
class Config:
    root: Path
    work: Path
    jobs: int
    timeout: float
    unit_target: str
    unit_binary: str
    unit_args: list[str]
    unit_runner: list[str]
    cmake_args: list[str]
    ctest_args: list[str]
    verbose: bool
    cpu_model_cases: int = 20
    cpu_models_timeout: float = 3600


def _run(cmd: list[str], cwd: Path, timeout: float, env: dict | None = None) -> tuple[str, str]:
    """('ok' | 'fail' | 'timeout', output) of a command, killed with its
    whole process group on timeout."""
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace", start_new_session=True, env=env)
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        return "timeout", out
    return ("ok" if proc.returncode == 0 else "fail"), out


def tracked_files(root: Path) -> list[str]:
    res = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         cwd=root, capture_output=True, check=True)
    return [f for f in res.stdout.decode().split("\0") if f and (root / f).is_file()]


def tree_digest(root: Path, files: list[str]) -> str:
    h = hashlib.sha1()
    for f in sorted(files):
        if f.startswith("tools/"):
            continue
        h.update(f.encode() + b"\0" + (root / f).read_bytes() + b"\0")
    return h.hexdigest()


def sync_tree(root: Path, files: list[str], dest: Path) -> None:
    """Copies the files into dest, touching only those that differ, so
    that the build there stays incremental."""
    for f in files:
        src, dst = root / f, dest / f
        data = src.read_bytes()
        if dst.exists() and dst.read_bytes() == data:
            continue
        dst.parent.mkdir(parents=True, exist_ok=True)
        dst.write_bytes(data)
        shutil.copymode(src, dst)


class Worker:
    def __init__(self, cfg: Config, index: int, extra_cmake: list[str], tag: str,
                 extra_env: dict[str, str] | None = None):
        self.cfg = cfg
        self.dir = cfg.work / f"{tag}{index}"
        self.tree = self.dir / "tree"
        self.build = self.dir / "build"
        # ${sourceDir}, as a preset writes it, is this worker's tree.
        self.extra = [a.replace("${sourceDir}", str(self.tree)) for a in extra_cmake]
        self.ready = False
        self.unit_tests: list[str] = []
        self.timeout = cfg.timeout
        self.env = {k: v for k, v in os.environ.items() if k != "CI"}
        self.env["CMAKE_BUILD_PARALLEL_LEVEL"] = "1"
        self.env.update(extra_env or {})

    def prepare(self, files: list[str], build: bool = True, parallel: int = 1) -> str:
        sync_tree(self.cfg.root, files, self.tree)
        if not (self.build / "CMakeCache.txt").exists():
            gen = ["-G", "Ninja"] if shutil.which("ninja") else []
            status, out = _run(["cmake", "-S", str(self.tree), "-B", str(self.build), *gen,
                                "-DCMAKE_BUILD_TYPE=Release", "-DSKORVEL_WERROR=ON",
                                "-DSKORVEL_BENCH=OFF", *self.cfg.cmake_args, *self.extra],
                               self.dir, 600, self.env)
            if status != "ok":
                return "configure failed:\n" + out
        if not build:
            return ""
        status, out = _run(["cmake", "--build", str(self.build), "-j", str(parallel)], self.dir,
                           3600, self.env)
        if status != "ok":
            return "build failed:\n" + out
        self.ready = True
        return ""

    def suite(self, skip_unit: bool = False) -> tuple[str, str]:
        skip = []
        if skip_unit and self.unit_tests:
            skip = ["--exclude-regex", "^(" + "|".join(map(re.escape, self.unit_tests)) + ")$"]
        return _run(["ctest", "--test-dir", str(self.build), "--stop-on-failure",
                     "--timeout", str(int(self.timeout)), *skip, *self.cfg.ctest_args],
                    self.dir, self.timeout * 20, self.env)

    def cpu_models(self) -> tuple[str, str]:
        """The build run as .ci/cpu-models runs it in CI, on qemu's models of
        other x86-64 CPUs, with fewer random cases."""
        env = dict(self.env, SKORVEL_CPU_MODEL_CASES=str(self.cfg.cpu_model_cases))
        return _run(["bash", str(self.tree / CPU_MODEL_SCRIPT), str(self.build)], self.tree,
                    self.cfg.cpu_models_timeout, env)

    def list_unit_tests(self) -> None:
        """The names of the unit binary's tests, as ctest knows them when
        the build discovers them one by one (GoogleTest's Suite.Name)."""
        status, out = _run([*self.runner(), str(self.build / self.cfg.unit_binary),
                            "--gtest_list_tests"], self.build, 60, self.env)
        self.unit_tests = []
        if status != "ok":
            return
        suite = ""
        for line in out.splitlines():
            if not line.strip() or line.startswith(("Running", "Note")):
                continue
            if not line.startswith(" "):
                suite = line.split()[0]
            elif suite:
                self.unit_tests.append(suite + line.split()[0])

    def runner(self) -> list[str]:
        """What the unit binary runs under (--unit-runner): an emulator for
        a cross build's binary, as ctest runs the tests there."""
        return self.cfg.unit_runner

    def unit(self) -> tuple[str, str]:
        return _run([*self.runner(), str(self.build / self.cfg.unit_binary), *self.cfg.unit_args],
                    self.build, self.timeout, self.env)

    def try_mutant(self, m: Mutant, in_unit: bool, unit_only: bool = False,
                   models: bool = False) -> dict:
        path = self.tree / m.file
        original = path.read_text()
        lines = original.split("\n")
        assert lines[m.line - 1] == m.before, f"{m.file}:{m.line} is not what it was"
        lines[m.line - 1] = m.after
        path.write_text("\n".join(lines))
        try:
            return self._run_mutant(in_unit, unit_only, models)
        finally:
            path.write_text(original)

    def _run_mutant(self, in_unit: bool, unit_only: bool = False, models: bool = False) -> dict:
        t0 = time.monotonic()
        if in_unit:
            status, out = _run(["cmake", "--build", str(self.build), "--target",
                                self.cfg.unit_target], self.dir, 1800, self.env)
            if status != "ok":
                return {"result": "unbuilt", "seconds": time.monotonic() - t0}
            status, out = self.unit()
            if status != "ok":
                return {"result": "caught", "by": "unit" if status == "fail" else "hang",
                        "seconds": time.monotonic() - t0}
            if unit_only:
                return {"result": "survived", "suite": "not run",
                        "seconds": time.monotonic() - t0}
        status, out = _run(["cmake", "--build", str(self.build)], self.dir, 1800, self.env)
        if status != "ok":
            return {"result": "unbuilt", "seconds": time.monotonic() - t0}
        # What the unit binary ran and passed is not run again.
        status, out = self.suite(skip_unit=in_unit)
        if status != "ok":
            hang = status == "timeout" or "***Timeout" in out
            failed = [ln.split(" - ", 1)[-1].strip() for ln in out.splitlines()
                      if re.match(r"\s*\d+ - ", ln)]
            return {"result": "caught", "by": "hang" if hang else "suite",
                    "tests": failed[:3], "seconds": time.monotonic() - t0}
        if models:
            status, out = self.cpu_models()
            if status != "ok":
                return {"result": "caught", "by": "hang" if status == "timeout" else "models",
                        "stage": "cpu models", "tests": failed_models(out)[:3],
                        "seconds": time.monotonic() - t0}
        return {"result": "survived", "seconds": time.monotonic() - t0}


class State:
    """Results by mutant key, appended to a JSON-lines file as they come."""

    def __init__(self, path: Path, digest: str, fresh: bool, keep_caught: bool = False):
        self.path = path
        self.lock = threading.Lock()
        self.results: dict[str, dict] = {}
        self.previous: dict[str, dict] = {}  # of another tree
        # The runs without a mutant that passed, by build (this tree's only).
        self.baselines: dict[str, dict] = {}
        same_tree = False
        if path.exists() and not fresh:
            lines = path.read_text().splitlines()
            same_tree = bool(lines) and json.loads(lines[0]).get("tree") == digest
            for line in lines[1:]:
                try:
                    rec = json.loads(line)
                except json.JSONDecodeError:  # a line cut by an interruption
                    continue
                if "baseline" in rec:
                    if same_tree:
                        self.baselines[rec["baseline"]] = rec
                    continue
                if same_tree or (keep_caught and rec.get("result") != "survived"):
                    self.results[rec["key"]] = rec
                elif keep_caught:
                    self.previous[rec["key"]] = rec
            if not same_tree:
                print("mutate: the tree changed since the last pass; " +
                      ("running its survivors again" if keep_caught else "starting afresh"))
        path.parent.mkdir(parents=True, exist_ok=True)
        if not same_tree:
            with path.open("w") as f:
                f.write(json.dumps({"tree": digest}) + "\n")
                for rec in self.results.values():
                    f.write(json.dumps(rec) + "\n")

    def record(self, m: Mutant, rec: dict) -> None:
        rec = dict(rec, key=m.key, file=m.file, line=m.line)
        with self.lock:
            self.results[m.key] = rec
            with self.path.open("a") as f:
                f.write(json.dumps(rec) + "\n")

    def record_baseline(self, name: str, seconds: float) -> None:
        rec = {"baseline": name, "seconds": seconds}
        with self.lock:
            self.baselines[name] = rec
            with self.path.open("a") as f:
                f.write(json.dumps(rec) + "\n")


def diff_line(m: Mutant) -> str:
    return f"  {m.file}:{m.line} [{m.kind}]\n    - {m.before.strip()}\n    + {m.after.strip()}"


def summary_table(files: list[str], mutants: list[Mutant], results: dict[str, dict],
                  known: list[Known]) -> str:
    """Per file: the mutants that built and ran; of them caught, of those by
    hanging and only when run again as CI runs them (the sanitizer build,
    the CPU models); survived, and of those listed as known; and the
    mutants that did not build or were not run."""
    rows = [("file", "made", "caught", "hang", "rerun", "survived", "known", "unbuilt",
             "not run")]
    totals = [0] * 8
    for f in files:
        ms = [m for m in mutants if m.file == f]
        counts = [0] * 8
        for m in ms:
            rec = results.get(m.key, {})
            r = rec.get("result")
            if r is None:
                continue
            counts[0] += r != "unbuilt" and r != "not-run"
            if r == "caught":
                counts[1] += 1
                counts[2] += rec.get("by") == "hang"
                counts[3] += bool(rec.get("sanitized")) or rec.get("stage") == "cpu models"
            elif r == "survived":
                counts[4] += 1
                counts[5] += known_reason(m, known) is not None
            elif r == "unbuilt":
                counts[6] += 1
            elif r == "not-run":
                counts[7] += 1
        totals = [a + b for a, b in zip(totals, counts)]
        rows.append((f, *map(str, counts)))
    rows.append(("total", *map(str, totals)))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    return "\n".join("  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                               for i, (c, w) in enumerate(zip(r, widths))) for r in rows)


def run_pass(args: argparse.Namespace) -> int:
    root = Path(args.root).resolve()
    files = []
    given: list[Path] = []
    for f in args.files:  # a directory stands for the files in it
        p = Path(f)
        given += sorted(x for x in p.rglob("*") if x.is_file()) if p.is_dir() else [p]
    for p in given:
        try:
            rel = (Path.cwd() / p).resolve().relative_to(root)
        except ValueError:
            rel = p
        files.append(str(rel))
    files = list(dict.fromkeys(files))
    known_path = Path(args.known) if args.known else root / "tools" / "mutants-known.txt"
    known = parse_known(known_path.read_text()) if known_path.exists() else []

    work = Path(args.work).resolve() if args.work else root / "build-mutants"
    cfg = Config(root=root, work=work, jobs=args.jobs, timeout=args.timeout or 600,
                 unit_target=args.unit_target, unit_binary=args.unit_binary,
                 unit_args=shlex.split(args.unit_args),
                 unit_runner=shlex.split(args.unit_runner),
                 cmake_args=args.cmake_arg,
                 ctest_args=shlex.split(args.ctest_args), verbose=args.verbose,
                 cpu_model_cases=args.cpu_model_cases)
    tracked = tracked_files(root)
    digest = (tree_digest(root, tracked) + f":{args.seed}:{args.cap}:{' '.join(args.cmake_arg)}"
              f":{args.sanitizer_preset}:{args.cpu_models and args.cpu_model_cases}")

    # The macros of each unit, from a configured reference build.
    ref = Worker(cfg, 0, [], "w")
    print(f"mutate: preparing {args.jobs} build(s) in {work}", flush=True)
    err = ref.prepare(tracked, build=not args.list, parallel=args.jobs)
    if err:
        print(err, file=sys.stderr)
        return 2
    entries = compile_commands(ref.build)
    tu_sets = []
    for e in entries:
        rel = os.path.relpath(e["file"], ref.tree)
        if not rel.startswith(".."):
            tu_sets.append((rel, True, tu_macros(e)))
    all_sets = [s for _, _, s in tu_sets]
    plain_sets = [s for s in all_sets if not any(k in s for k in AVX512_MACROS)]
    avx512_tus = {rel for rel, _, s in tu_sets if any(k in s for k in AVX512_MACROS)}
    avx512_only_tus = avx512_tus - {rel for rel, _, s in tu_sets if s in plain_sets}
    outside_unit = set()
    if (ref.build / "build.ninja").exists():
        res = subprocess.run(["ninja", "-C", str(ref.build), "-t", "inputs", cfg.unit_binary],
                             capture_output=True, text=True, check=False)
        if res.returncode == 0:
            inputs = {os.path.normpath(os.path.join(ref.build, x)) for x in res.stdout.split()}
            outside_unit = {rel for rel, _, _ in tu_sets
                            if os.path.normpath(ref.tree / rel) not in inputs}

    # AVX-512 code runs, natively or emulated, only in a build for x86.
    x86 = any("__x86_64__" in s or "__i386__" in s for s in all_sets)
    emulate = x86 and tree_emulates_avx512(root)
    runs_avx512 = x86 and cpu_has_avx512()
    # A header that the AVX-512 units include also holds their code (an
    # `if constexpr` branch, a template they instantiate): the plain build
    # compiles it, but runs none of that on a CPU without AVX-512. The
    # emulated build runs the plain tiers as well, so such a header's
    # mutants go there.
    avx512_headers = included_headers(root, avx512_only_tus)
    mutants: list[Mutant] = []
    avx512_keys: set[str] = set()
    shared_keys: set[str] = set()
    compiled = {rel for rel, _, _ in tu_sets}
    unbuilt_here = set()
    for f in files:
        if entries and f.endswith((".cpp", ".cc")) and f not in compiled:
            unbuilt_here.add(f)  # a unit of another architecture
        source = (root / f).read_text()
        made = sample(file_mutants(f, source, all_sets), f, args.seed, args.cap)
        for m in made:
            if needs_avx512(m, source, plain_sets, f in avx512_only_tus):
                avx512_keys.add(m.key)
            elif f in avx512_headers:
                shared_keys.add(m.key)
        mutants.extend(made)
    if args.list:
        for m in mutants:
            print(diff_line(m))
        print(f"{len(mutants)} mutants")
        return 0

    state = State(work / "state.jsonl", digest, args.fresh, args.survivors_only)
    if args.survivors_only:
        # A survivor listed as known stays one; the others run again.
        for m in mutants:
            if m.key in state.previous and known_reason(m, known) is not None:
                state.record(m, state.previous[m.key])
    todo = [m for m in mutants if m.key not in state.results]
    if args.report:
        todo = []
    for m in todo:
        if m.file in unbuilt_here:
            state.record(m, {"result": "not-run", "why": "not compiled in this build"})
    todo = [m for m in todo if m.file not in unbuilt_here]
    if avx512_keys and not runs_avx512 and not emulate:
        for m in todo:
            if m.key in avx512_keys:
                state.record(m, {"result": "not-run", "why": "no AVX-512 here, no emulated build"})
        todo = [m for m in todo if m.key not in avx512_keys]
    print(f"mutate: {len(mutants)} mutants, {len(mutants) - len(todo)} done before, "
          f"{len(todo)} to run", flush=True)

    def emulated(m: Mutant) -> bool:
        if runs_avx512:
            return False
        return m.key in avx512_keys or (emulate and m.key in shared_keys)

    # What survives the plain build may still be code the AVX-512 tiers
    # use (a table only they read): it runs once more in the emulated one.
    retry_emulated = emulate and not runs_avx512
    # Only code beside the AVX-512 units (their folder, the headers they
    # include) can hold something only they use; elsewhere the emulated
    # build runs the same code under the same tests.
    avx512_dirs = {os.path.dirname(rel) for rel in avx512_tus}

    def beside_avx512(m: Mutant) -> bool:
        return os.path.dirname(m.file) in avx512_dirs or m.file in avx512_headers

    # CI runs the suite again in the sanitizer preset's build, and the CPU
    # probe and the kernel choice on qemu's models of other CPUs: a survivor
    # runs there too before it is called one. Both are native builds.
    native = not cfg.unit_runner and not any(a.startswith("-DCMAKE_TOOLCHAIN_FILE")
                                             for a in cfg.cmake_args)
    preset = read_preset(root, args.sanitizer_preset) if args.sanitizer_preset and native else None
    models = (args.cpu_models and x86 and native and (root / CPU_MODEL_SCRIPT).is_file()
              and any(on_cpu_models(m.file) for m in todo))
    # The emulated build as CI makes it: its preset, when the tree has one.
    emulated_preset = read_preset(root, "emulated")
    emulate_args = (emulated_preset.cmake_args() if emulated_preset is not None
                    else ["-DSKORVEL_EMULATE_AVX512=ON"])
    pools = {"w": Pool("w", "release", [], {}, [m for m in todo if not emulated(m)]),
             "e": Pool("e", "emulated", emulate_args, {}, [m for m in todo if emulated(m)])}
    if preset is not None:
        pools["a"] = Pool("a", preset.name, preset.cmake_args(), preset.env, [], True)

    def next_pool(tag: str, m: Mutant, rec: dict) -> Pool | None:
        """Where a mutant runs next, if it survived where it ran. The
        sanitizer's build is native, as CI's is (SIMDe's own code breaks
        UBSan's rules): code that only the AVX-512 tiers run goes there
        only on a CPU that runs them."""
        if rec["result"] != "survived" or rec.get("suite") == "not run" or tag == "a":
            return None
        if tag == "w" and retry_emulated and beside_avx512(m):
            return pools["e"]
        if m.key in avx512_keys and not runs_avx512:
            return None
        return pools.get("a")

    def baseline(pool: Pool, workers: list[Worker]) -> str:
        """Runs the tests without a mutant in the pool's build, and sets the
        timeouts from them; an error message if they fail."""
        t0 = time.monotonic()
        status, out = workers[0].unit()
        timeout = args.timeout if args.timeout is not None else max(
            30.0, 6 * (time.monotonic() - t0))
        for w in workers:
            w.timeout = timeout
        # The whole suite once, unless an earlier run of this pass did.
        if status == "ok" and pool.tag not in state.baselines:
            t0 = time.monotonic()
            status, out = workers[0].suite()
            if status == "ok":
                state.record_baseline(pool.tag, time.monotonic() - t0)
        if status != "ok":
            return f"mutate: the tests fail without any mutant ({pool.stage}):\n" + out[-3000:]
        if models and pool.tag == "w" and any(on_cpu_models(m.file) for m in pool.todo):
            if "cpu models" not in state.baselines:
                t0 = time.monotonic()
                status, out = workers[0].cpu_models()
                if status != "ok":
                    return (f"mutate: {CPU_MODEL_SCRIPT} fails without any mutant:\n" +
                            out[-3000:])
                state.record_baseline("cpu models", time.monotonic() - t0)
            cfg.cpu_models_timeout = max(600.0, 4 * state.baselines["cpu models"]["seconds"])
        print(f"mutate: the tests pass without a mutant ({pool.stage}); timeout {timeout:.0f} s",
              flush=True)
        return ""

    done = 0
    total = len(todo)
    lock = threading.Lock()
    interrupted = False
    for pool in pools.values():
        if not pool.todo:
            continue
        jobs = min(args.jobs, len(pool.todo))
        workers = [Worker(cfg, i, pool.cmake, pool.tag, pool.env) for i in range(jobs)]
        with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
            errors = [e for e in ex.map(lambda w: w.prepare(tracked), workers) if e]
        if errors:
            print(errors[0], file=sys.stderr)
            return 2
        for w in workers:
            w.list_unit_tests()
        error = baseline(pool, workers)
        if error:
            print(error, file=sys.stderr)
            return 2
        free = list(workers)
        free_lock = threading.Lock()

        def job(m: Mutant, pool: Pool = pool) -> None:
            nonlocal done, total
            with free_lock:
                w = free.pop()
            try:
                rec = w.try_mutant(m, m.file not in outside_unit,
                                   args.known_unit_only and known_reason(m, known) is not None,
                                   models and pool.tag == "w" and on_cpu_models(m.file))
            finally:
                with free_lock:
                    free.append(w)
            if pool.sanitized and rec["result"] == "unbuilt":  # it built without
                rec = dict(rec, result="caught", by="build")
            rec.setdefault("stage", pool.stage)
            if pool.sanitized:
                rec["sanitized"] = True
            after = next_pool(pool.tag, m, rec)
            with lock:
                done += 1
                if after is not None:
                    after.todo.append(m)
                    total += 1
                    return
            state.record(m, rec)
            with lock:
                if args.verbose or rec["result"] == "survived":
                    tag_ = rec["result"] + (f" ({rec['by']}, {rec['stage']})" if "by" in rec
                                            else "")
                    print(f"[{done}/{total}] {tag_}: {m.file}:{m.line} {m.after.strip()}",
                          flush=True)
                elif done % 25 == 0:
                    print(f"[{done}/{total}]", flush=True)

        # Mutants of one file go to the workers together, so that each
        # rebuilds as little as it can.
        # The files given first go first.
        order = {f: i for i, f in enumerate(files)}
        pool.todo.sort(key=lambda m: (order[m.file], m.line))
        ex = concurrent.futures.ThreadPoolExecutor(jobs)
        futures = [ex.submit(job, m) for m in pool.todo]
        try:
            for fu in concurrent.futures.as_completed(futures):
                fu.result()
        except KeyboardInterrupt:
            interrupted = True
            for fu in futures:
                fu.cancel()
            ex.shutdown(wait=True, cancel_futures=True)
            break
        ex.shutdown(wait=True)

    print()
    print(summary_table(files, mutants, state.results, known))
    new = [m for m in mutants if state.results.get(m.key, {}).get("result") == "survived"
           and known_reason(m, known) is None]
    if new:
        print(f"\n{len(new)} survivor(s) not in tools/mutants-known.txt:")
        for m in new:
            print(diff_line(m))
    else:
        print("\nno new survivors")
    wrong = contradicted(mutants, state.results, known)
    if wrong:
        print(f"\n{len(wrong)} listed in tools/mutants-known.txt, but a run contradicts "
              "the entry:")
        for m, why in wrong:
            print(diff_line(m) + f"\n    {why}")
    gone = stale_entries(root, known, set(files))
    if gone:
        print(f"\n{len(gone)} entries of tools/mutants-known.txt that match no mutant "
              "of the tree:")
        for k, why in gone:
            print(known_line(k) + f"\n    {why}")
    left = sum(1 for m in mutants if m.key not in state.results)
    if left:
        print(f"mutate: {left} mutants not run yet; run the same command to resume")
    if interrupted:
        print("mutate: interrupted; run the same command again to resume")
        return 130
    return 1 if new or wrong or gone else 0


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("files", nargs="*", help="source files to mutate, relative to the tree")
    ap.add_argument("--seed", type=int, default=1, help="the sampling seed (1)")
    ap.add_argument("--cap", type=int, default=40, help="the most mutants per file (40)")
    ap.add_argument("-j", "--jobs", type=int, default=4, help="parallel workers (4)")
    ap.add_argument("--timeout", type=float, default=None,
                    help="seconds a test run may take before it counts as a hang "
                         "(default: six times the unit binary's time without a mutant, in "
                         "each build, at least 30)")
    ap.add_argument("--root", default=str(ROOT), help="the source tree (this script's)")
    ap.add_argument("--work", default=None,
                    help="the workers' trees and builds, and the state file "
                         "(build-mutants/ in the tree)")
    ap.add_argument("--known", default=None,
                    help="the known survivors (tools/mutants-known.txt in the tree)")
    ap.add_argument("--fresh", action="store_true", help="forget the results of earlier runs")
    ap.add_argument("--known-unit-only", action="store_true",
                    help="a survivor listed as known that passes the unit binary is not run "
                         "against the whole suite, nor again as CI runs it (quicker, for a "
                         "pass after one that ran them: an entry that only those would now "
                         "catch goes unseen)")
    ap.add_argument("--survivors-only", action="store_true",
                    help="after a change that only adds tests: keep what an earlier pass "
                         "caught and the survivors listed as known, run only the other "
                         "survivors again")
    ap.add_argument("--report", action="store_true",
                    help="print the table of the results so far, run nothing")
    ap.add_argument("--list", action="store_true", help="print the mutants, run nothing")
    ap.add_argument("--cmake-arg", action="append", default=[],
                    help="an extra argument to the workers' cmake, e.g. "
                         "-DSKORVEL_DIFFERENTIAL_CASES=200 (repeatable)")
    ap.add_argument("--unit-target", default="skorvel_tests")
    ap.add_argument("--unit-binary", default="tests/skorvel_tests")
    ap.add_argument("--unit-args", default="--gtest_fail_fast --gtest_brief=1")
    ap.add_argument("--unit-runner", default="",
                    help="a command the unit binary runs under: the emulator, in a cross build")
    ap.add_argument("--ctest-args", default="", help="extra arguments to ctest")
    ap.add_argument("--sanitizer-preset", default="asan",
                    help="the configure preset whose build a survivor runs in again, as CI "
                         "runs the suite there (asan; empty: none)")
    ap.add_argument("--no-cpu-models", dest="cpu_models", action="store_false",
                    help=f"do not run the survivors of {', '.join(CPU_MODEL_FILES)} again "
                         f"through {CPU_MODEL_SCRIPT}")
    ap.add_argument("--cpu-model-cases", type=int, default=20,
                    help=f"random cases per run in {CPU_MODEL_SCRIPT} (20; CI runs 200)")
    ap.add_argument("--check-known", action="store_true",
                    help="print the entries of the known-survivors file that match no mutant "
                         "of the tree, build and run nothing")
    ap.add_argument("-v", "--verbose", action="store_true", help="print every result")
    ap.add_argument("--self-test", action="store_true", help="run the tool's own tests")
    args = ap.parse_args(argv)
    if args.self_test:
        import unittest
        sys.path.insert(0, str(Path(__file__).resolve().parent))
        import mutate_test
        suite = unittest.defaultTestLoader.loadTestsFromModule(mutate_test)
        return 0 if unittest.TextTestRunner(verbosity=1).run(suite).wasSuccessful() else 1
    if args.check_known:
        root = Path(args.root).resolve()
        known_path = Path(args.known) if args.known else root / "tools" / "mutants-known.txt"
        gone = stale_entries(root, parse_known(known_path.read_text()))
        for k, why in gone:
            print(known_line(k) + f"\n    {why}")
        print(f"{len(gone)} entries of {known_path.name} match no mutant of the tree")
        return 1 if gone else 0
    if not args.files:
        ap.error("no files given")
    return run_pass(args)


if __name__ == "__main__":
    sys.exit(main())
