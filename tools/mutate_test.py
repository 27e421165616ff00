#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of tools/mutate.py: which lines it mutates, the mutants it makes,
the sampling, the known-survivors file, the state file and, where cmake
and a C++ compiler are at hand, a whole pass over a small project.

    python3 tools/mutate_test.py      (or: python3 tools/mutate.py --self-test)
"""

import json
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import mutate  # noqa: E402


def afters(source: str, macros=None, kind=None) -> list[str]:
    ms = mutate.file_mutants("f.cpp", textwrap.dedent(source), [macros or {}])
    return [m.after.strip() for m in ms if kind is None or m.kind == kind]


class LinesLeftAlone(unittest.TestCase):
    def test_comments_strings_directives_and_asserts(self):
        source = """\
            // a < b in a comment
            /* a + b
               a - b */
            #define TWICE(x) ((x) + \\
                              (x))
            static_assert(1 + 1 == 2,
                          "one and one");
            const char* s = "a < b";
            char c = '+';
            int x = y /* + 1 */;
            """
        self.assertEqual(afters(source), [])

    def test_code_after_a_block_comment_closes(self):
        self.assertEqual(afters("/* note */ x = y + z;\n", kind="arithmetic"),
                         ["/* note */ x = y - z;"])

    def test_only_the_branches_some_unit_compiles(self):
        source = """\
            #if defined(__AVX512BW__)
            a = b + c;
            #elif defined(__x86_64__)
            a = b - c;
            #else
            a = b * c;
            #endif
            #ifdef NOT_DEFINED
            a = b / c;
            #endif
            """
        plain = {"__x86_64__": "1"}
        wide = {"__x86_64__": "1", "__AVX512BW__": "1"}
        lines = [ln.number for ln in mutate.mutable_lines(textwrap.dedent(source), [plain])]
        self.assertEqual(lines, [4])
        lines = [ln.number for ln in mutate.mutable_lines(textwrap.dedent(source), [plain, wide])]
        self.assertEqual(lines, [2, 4])
        lines = [ln.number for ln in mutate.mutable_lines(textwrap.dedent(source), [{}])]
        self.assertEqual(lines, [6])

    def test_a_define_in_the_file_counts(self):
        source = """\
            #if 1
            #define HAVE_IT 1
            #endif
            #ifdef HAVE_IT
            a = b + c;
            #endif
            """
        self.assertEqual([ln.number for ln in mutate.mutable_lines(textwrap.dedent(source), [{}])],
                         [5])

    def test_conditions(self):
        m = {"A": "1", "B": "0", "V": "12"}
        for expr, want in [("defined(A)", True), ("!defined(C)", True), ("A && B", False),
                           ("A || B", True), ("V >= 12", True), ("defined A && V < 3", False),
                           ("__has_include(<x.h>)", True)]:
            self.assertEqual(mutate.eval_condition(expr, m), want, expr)


class Mutants(unittest.TestCase):
    def test_kinds(self):
        cases = [
            ("if (a < b) f();", "relational", ["if (a <= b) f();", "if (a > b) f();"]),
            ("x = a + b;", "arithmetic", ["x = a - b;"]),
            ("++i;", "arithmetic", ["--i;"]),
            ("x = y << 3;", "constant", ["x = y << 4;", "x = y << 2;"]),
            ("x = 0x10u;", "constant", ["x = 0x11u;", "x = 0xfu;"]),
            ("ok = a && b;", "logical", ["ok = a || b;"]),
            ("m = a | b << 2 | c;", "mask-term", ["m = a | c;", "m = a | b << 2;"]),
            ("if (x && (b & k) != 0) f();", "mask-term", ["if (x) f();", "if (x && (b) != 0) f();"]),
            ("v = _mm256_adds_epu8(a, b);", "wrapping", ["v = _mm256_add_epi8(a, b);"]),
            ("v = vqaddq_u8(a, b);", "wrapping", ["v = vaddq_u8(a, b);"]),
            ("return true;", "constant", ["return false;"]),
            ("f(x);", "statement", [";"]),
        ]
        for line, kind, want in cases:
            self.assertEqual(afters(line + "\n", kind=kind), want, line)

    def test_no_templates_pointers_references_or_declarations(self):
        source = """\
            std::array<std::uint8_t, N> t{};
            const char* p = q;
            void f(const T& a, T&& b);
            int n = 0;
            """
        self.assertEqual(afters(source, kind="relational"), [])
        self.assertEqual(afters(source, kind="arithmetic"), [])
        self.assertEqual(afters(source, kind="statement"), [])

    def test_a_statement_continued_on_the_next_line_is_not_deleted(self):
        source = """\
            f(a,
              b);
            g();
            """
        self.assertEqual(afters(source, kind="statement"), [";"])

    def test_sampling_is_fixed_by_seed_and_capped(self):
        source = "".join(f"x{i} = a + {i};\n" for i in range(50))
        ms = mutate.file_mutants("f.cpp", source, [{}])
        one = mutate.sample(ms, "f.cpp", 1, 10)
        self.assertEqual(len(one), 10)
        self.assertEqual(one, mutate.sample(ms, "f.cpp", 1, 10))
        self.assertNotEqual(one, mutate.sample(ms, "f.cpp", 2, 10))
        self.assertEqual([m.line for m in one], sorted(m.line for m in one))
        self.assertEqual(mutate.sample(ms[:5], "f.cpp", 1, 10), ms[:5])


class KnownSurvivors(unittest.TestCase):
    TEXT = """\
        # a comment
        src/a.cpp  equivalent  the loop below refuses it anyway
        - if (x >= y) return;
        + if (x > y) return;
        """

    def test_parse_and_match(self):
        known = mutate.parse_known(textwrap.dedent(self.TEXT))
        self.assertEqual(len(known), 1)
        self.assertEqual(known[0].kind, "equivalent")
        m = mutate.Mutant("src/a.cpp", 7, "relational", "  if (x >= y) return;",
                          "  if (x > y) return;")
        self.assertIs(mutate.known_reason(m, known), known[0])
        other = mutate.Mutant("src/b.cpp", 7, "relational", m.before, m.after)
        self.assertIsNone(mutate.known_reason(other, known))
        again = mutate.parse_known(mutate.format_known(m, "equivalent", "the loop"))
        self.assertIsNotNone(mutate.known_reason(m, again))

    def test_malformed(self):
        for text in ["src/a.cpp equivalent\n- a\n+ b\n", "src/a.cpp x y\n+ b\n",
                     "src/a.cpp x y\n- a\n"]:
            with self.assertRaises(ValueError, msg=text):
                mutate.parse_known(text)

    def test_entries_that_match_no_mutant_of_the_tree(self):
        with tempfile.TemporaryDirectory() as d:
            root = Path(d)
            (root / "src").mkdir()
            (root / "src" / "a.cpp").write_text(
                "#if defined(ELSEWHERE)\n  if (x >= y) return;\n#endif\n")
            known = mutate.parse_known(textwrap.dedent("""\
                src/a.cpp  equivalent  in a branch this build does not take: still a mutant
                - if (x >= y) return;
                + if (x > y) return;
                src/a.cpp  equivalent  its line changed
                - if (x >= z) return;
                + if (x > z) return;
                src/a.cpp  equivalent  no mutant the tool makes
                - if (x >= y) return;
                + if (y >= x) return;
                src/b.cpp  equivalent  its file is gone
                - a = b;
                + ;
                """))
            stale = mutate.stale_entries(root, known)
            self.assertEqual([(k.reason, why) for k, why in stale], [
                ("its line changed", "its line is gone"),
                ("no mutant the tool makes", "the tool makes no such mutant of its line"),
                ("its file is gone", "its file is gone")])
            self.assertEqual(mutate.stale_entries(root, known, {"src/b.cpp"}), stale[2:])

    def test_entries_that_a_run_contradicts(self):
        known = mutate.parse_known(textwrap.dedent("""\
            src/a.cpp  equivalent  caught after all
            - a = b + c;
            + a = b - c;
            src/a.cpp  sanitizer  out of bounds, yet the sanitizer lets it by
            - a = t[i];
            + a = t[i + 1];
            src/a.cpp  sanitizer  out of bounds, and no sanitizer build ran it
            - a = u[i];
            + a = u[i + 1];
            src/a.cpp  equivalent  does not build
            - f(x);
            + ;
            src/a.cpp  equivalent  two places, one of them a survivor
            - x = y * 2;
            + x = y * 3;
            """))
        rows = [  # line, before, after, result
            (1, "a = b + c;", "a = b - c;",
             {"result": "caught", "by": "suite", "stage": "asan", "tests": ["t1"]}),
            (2, "a = t[i];", "a = t[i + 1];",
             {"result": "survived", "stage": "asan", "sanitized": True}),
            (3, "a = u[i];", "a = u[i + 1];", {"result": "survived", "stage": "release"}),
            (4, "f(x);", ";", {"result": "unbuilt"}),
            (5, "x = y * 2;", "x = y * 3;", {"result": "caught", "by": "unit"}),
            (9, "x = y * 2;", "x = y * 3;", {"result": "survived"}),
        ]
        mutants = [mutate.Mutant("src/a.cpp", n, "k", b, a) for n, b, a, _ in rows]
        results = {m.key: r for m, (_, _, _, r) in zip(mutants, rows)}
        wrong = mutate.contradicted(mutants, results, known)
        self.assertEqual([(m.line, why) for m, why in wrong], [
            (1, "caught (asan, by suite): t1"),
            (2, "listed as stopped by the sanitizer, it survives (asan)"),
            (4, "it does not build")])

    def test_the_projects_list_parses(self):
        path = mutate.ROOT / "tools" / "mutants-known.txt"
        if path.exists():
            for k in mutate.parse_known(path.read_text()):
                self.assertTrue((mutate.ROOT / k.file).exists(), k.file)


class Presets(unittest.TestCase):
    def test_what_a_preset_inherits_and_its_tests_environment(self):
        with tempfile.TemporaryDirectory() as d:
            root = Path(d)
            self.assertIsNone(mutate.read_preset(root, "asan"))
            (root / "CMakePresets.json").write_text(json.dumps({
                "version": 6,
                "configurePresets": [
                    {"name": "base", "hidden": True,
                     "cacheVariables": {"A": "1", "B": {"type": "BOOL", "value": "OFF"}}},
                    {"name": "other", "hidden": True, "cacheVariables": {"A": "3", "D": "4"}},
                    {"name": "asan", "inherits": ["base", "other"],
                     "cacheVariables": {"C": True, "E": "${sourceDir}/x"}}],
                "testPresets": [
                    {"name": "tbase", "hidden": True, "environment": {"X": "1", "Y": "0"}},
                    {"name": "asan", "inherits": "tbase", "configurePreset": "asan",
                     "environment": {"Y": "2"}}]}))
            p = mutate.read_preset(root, "asan")
            self.assertEqual(p.cache, {"A": "1", "B": "OFF", "C": "ON", "D": "4",
                                       "E": "${sourceDir}/x"})
            self.assertEqual(p.env, {"X": "1", "Y": "2"})
            self.assertIn("-DC=ON", p.cmake_args())
            self.assertIsNone(mutate.read_preset(root, "tsan"))


class StateFile(unittest.TestCase):
    def test_resumes_for_the_same_tree_only(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "state.jsonl"
            m = mutate.Mutant("f.cpp", 1, "arithmetic", "a + b;", "a - b;")
            mutate.State(path, "tree1", False).record(m, {"result": "caught"})
            with path.open("a") as f:
                f.write('{"key": "cut sh')  # an interrupted write
            self.assertEqual(mutate.State(path, "tree1", False).results[m.key]["result"],
                             "caught")
            survivor = mutate.Mutant("f.cpp", 2, "arithmetic", "c + d;", "c - d;")
            mutate.State(path, "tree1", False).record(survivor, {"result": "survived"})
            # Tests added: what was caught stays caught, survivors run again.
            kept = mutate.State(path, "tree2", False, keep_caught=True).results
            self.assertEqual(list(kept), [m.key])
            self.assertEqual(list(mutate.State(path, "tree2", False).results), [m.key])
            self.assertEqual(mutate.State(path, "tree3", False).results, {})
            self.assertEqual(json.loads(path.read_text().splitlines()[0]), {"tree": "tree3"})


class Avx512Headers(unittest.TestCase):
    def test_the_headers_an_avx512_unit_includes_run_emulated(self):
        with tempfile.TemporaryDirectory() as d:
            root = Path(d)
            files = {
                "src/kernels/wide.cpp": '#include "kernels/generic/body.hpp"\n',
                "src/kernels/generic/body.hpp": '#include "sums.hpp"\n#include <vector>\n',
                "src/kernels/generic/sums.hpp": '#include "word.hpp"\n',
                "src/word.hpp": "int word();\n",
                "src/plain.hpp": "int plain();\n",
            }
            for name, text in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            self.assertEqual(mutate.included_headers(root, {"src/kernels/wide.cpp"}),
                             {"src/kernels/generic/body.hpp", "src/kernels/generic/sums.hpp",
                              "src/word.hpp"})


TOY_CMAKE = """\
cmake_minimum_required(VERSION 3.16)
project(toy CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
enable_testing()
add_library(toy_core STATIC src/toy.cpp)
add_executable(skorvel_tests tests/unit.cpp)
target_link_libraries(skorvel_tests PRIVATE toy_core)
add_test(NAME unit COMMAND skorvel_tests)
add_executable(edge tests/edge.cpp)
target_link_libraries(edge PRIVATE toy_core)
add_test(NAME edge COMMAND edge)
"""

TOY_SOURCE = """\
// The larger of two, and a loop that ends.
int larger(int a, int b) { return a > b ? a : b; }
int count_to(int n) {
  int i = 0;
  while (i < n) ++i;
  return i;
}
"""

TOY_UNIT = """\
int larger(int, int);
int count_to(int);
int main() { return larger(1, 2) == 2 && count_to(3) == 3 ? 0 : 1; }
"""

# Only the whole suite tells larger(2, 2) from its mutants.
TOY_EDGE = """\
int larger(int, int);
int main() { return larger(2, 3) == 3 && larger(3, 2) == 3 ? 0 : 1; }
"""


@unittest.skipUnless(shutil.which("cmake") and shutil.which("git") and
                     (shutil.which("c++") or shutil.which("g++")), "needs cmake, git and c++")
class WholePass(unittest.TestCase):
    def test_a_pass_over_a_small_project(self):
        with tempfile.TemporaryDirectory() as d:
            root = Path(d) / "toy"
            for rel, text in [("CMakeLists.txt", TOY_CMAKE), ("src/toy.cpp", TOY_SOURCE),
                              ("tests/unit.cpp", TOY_UNIT), ("tests/edge.cpp", TOY_EDGE)]:
                (root / rel).parent.mkdir(parents=True, exist_ok=True)
                (root / rel).write_text(text)
            (root / "tools").mkdir()
            (root / "tools" / "mutants-known.txt").write_text(
                "src/toy.cpp  equivalent  equal values make either the larger\n"
                "- int larger(int a, int b) { return a > b ? a : b; }\n"
                "+ int larger(int a, int b) { return a >= b ? a : b; }\n"
                "\n"
                "src/toy.cpp  equivalent  an entry out of date: the unit test catches it\n"
                "- while (i < n) ++i;\n"
                "+ while (i <= n) ++i;\n")
            subprocess.run(["git", "init", "-q"], cwd=root, check=True)
            subprocess.run(["git", "add", "-A"], cwd=root, check=True)
            work = Path(d) / "work"
            args = [sys.executable, str(Path(mutate.__file__).resolve()), "--root", str(root),
                    "--work", str(work), "-j", "2", "--timeout", "5", "--unit-args", "",
                    "--unit-binary", "skorvel_tests",
                    "src/toy.cpp"]
            first = subprocess.run(args, capture_output=True, text=True, timeout=600)
            out = first.stdout
            self.assertIn("total", out, first.stderr)
            row = next(ln for ln in out.splitlines() if ln.startswith("src/toy.cpp"))
            made, caught, hang, rerun, survived, known, unbuilt, not_run = map(
                int, row.split()[1:])
            self.assertGreater(made, 5)
            self.assertEqual(made, caught + survived)
            self.assertGreaterEqual(hang, 1)  # count_to with the loop's ++i as --i
            self.assertEqual(rerun, 0)  # no sanitizer preset, no CPU models
            self.assertEqual(known, 1)
            self.assertEqual(not_run, 0)
            wrong = out.split("1 listed in tools/mutants-known.txt, but a run contradicts", 1)
            self.assertEqual(len(wrong), 2, out)
            self.assertIn("+ while (i <= n) ++i;\n    caught (release, by unit)", wrong[1])
            self.assertEqual(first.returncode, 1)
            # Resumed: nothing is run again, the same table is printed.
            again = subprocess.run(args, capture_output=True, text=True, timeout=600)
            self.assertIn("0 to run", again.stdout)
            self.assertEqual(again.stdout.split("\n\n", 1)[-1], out.split("\n\n", 1)[-1])
            self.assertEqual(again.returncode, first.returncode)


# A toy that CI judges as the project's CI does: its suite again in an
# AddressSanitizer build (the "asan" preset), and its CPU probe on a model
# of a CPU without the feature (.ci/cpu-models).
TOY_CI = {
    "CMakeLists.txt": """\
cmake_minimum_required(VERSION 3.16)
project(toy CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
enable_testing()
add_library(toy_core STATIC src/toy.cpp src/kernels/cpu.cpp)
add_executable(skorvel_tests tests/unit.cpp)
target_link_libraries(skorvel_tests PRIVATE toy_core)
add_test(NAME unit COMMAND skorvel_tests)
add_executable(models tests/models.cpp)
target_link_libraries(models PRIVATE toy_core)
""",
    "CMakePresets.json": json.dumps({
        "version": 6,
        "configurePresets": [
            {"name": "base", "hidden": True, "cacheVariables": {"CMAKE_BUILD_TYPE": "Release"}},
            {"name": "asan", "inherits": "base",
             "cacheVariables": {"CMAKE_BUILD_TYPE": "RelWithDebInfo",
                                "CMAKE_CXX_FLAGS": "-fsanitize=address -D_GLIBCXX_ASSERTIONS"}}],
        "testPresets": [{"name": "asan", "configurePreset": "asan",
                         "environment": {"ASAN_OPTIONS": "detect_leaks=0"}}]}),
    # A write past the vector that lands in the slack of its allocation, and
    # is seen only by the sanitizer.
    "src/toy.cpp": """\
#include <vector>
// The sum of 1 to 4, kept in a vector of four.
int tenth() {
  std::vector<int> v(4);
  for (int i = 0; i < 4; ++i) v[i] = i + 1;
  return v[0] + v[1] + v[2] + v[3];
}
""",
    "src/kernels/cpu.cpp": """\
// Whether a feature word has bit 2.
bool has_feature(unsigned word) { return (word & 4) != 0; }
""",
    # As on a CPU that has the feature: a claim of it always passes.
    "tests/unit.cpp": """\
int tenth();
bool has_feature(unsigned);
int main() { return tenth() == 10 && has_feature(4) && has_feature(7) ? 0 : 1; }
""",
    "tests/models.cpp": """\
bool has_feature(unsigned);
// Feature words of CPUs without the feature.
int main() { return has_feature(0) || has_feature(1) || has_feature(3) ? 1 : 0; }
""",
    ".ci/cpu-models": """\
#!/usr/bin/env bash
# The toy's one CPU model, which lacks the feature.
if "$1/models"; then echo "cpu-models: bare  ok"; else echo "cpu-models: bare  FAILED"; exit 1; fi
""",
    "tools/mutants-known.txt": """\
src/toy.cpp  equivalent  listed wrongly: the sanitizer stops it
- for (int i = 0; i < 4; ++i) v[i] = i + 1;
+ for (int i = 0; i <= 4; ++i) v[i] = i + 1;

src/toy.cpp  sanitizer  listed wrongly: a fifth place is never touched
- std::vector<int> v(4);
+ std::vector<int> v(5);

src/toy.cpp  equivalent  its line is gone
- int gone = 1;
+ int gone = 2;

src/toy.cpp  equivalent  no such mutant
- return v[0] + v[1] + v[2] + v[3];
+ return 10;
""",
}


def sanitizer_builds() -> bool:
    cxx = shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        return False
    with tempfile.TemporaryDirectory() as d:
        res = subprocess.run([cxx, "-fsanitize=address", "-x", "c++", "-", "-o",
                              str(Path(d) / "a.out")], input="int main() { return 0; }\n",
                             capture_output=True, text=True, check=False)
        return res.returncode == 0 and subprocess.run([str(Path(d) / "a.out")],
                                                      check=False).returncode == 0


@unittest.skipUnless(shutil.which("cmake") and shutil.which("git") and shutil.which("bash") and
                     sanitizer_builds(), "needs cmake, git, bash and c++ with AddressSanitizer")
class PassJudgedAsCiJudges(unittest.TestCase):
    def test_survivors_run_again_with_the_sanitizer_and_on_the_cpu_models(self):
        with tempfile.TemporaryDirectory() as d:
            root = Path(d) / "toy"
            for rel, text in TOY_CI.items():
                (root / rel).parent.mkdir(parents=True, exist_ok=True)
                (root / rel).write_text(text)
            subprocess.run(["git", "init", "-q"], cwd=root, check=True)
            subprocess.run(["git", "add", "-A"], cwd=root, check=True)
            args = [sys.executable, str(Path(mutate.__file__).resolve()), "--root", str(root),
                    "--work", str(Path(d) / "work"), "-j", "2", "--timeout", "5",
                    "--unit-args", "", "--unit-binary", "skorvel_tests", "-v",
                    "src/toy.cpp", "src/kernels/cpu.cpp"]
            first = subprocess.run(args, capture_output=True, text=True, timeout=600)
            out = first.stdout
            self.assertIn("total", out, first.stderr)
            rows = {ln.split()[0]: list(map(int, ln.split()[1:])) for ln in out.splitlines()
                    if ln.startswith("src/")}
            # made, caught, hang, rerun, survived, known, unbuilt, not run
            made, caught, _, rerun, survived, known, _, _ = rows["src/toy.cpp"]
            self.assertEqual((rerun, survived, known), (3, 1, 1), out)
            self.assertEqual(made, caught + survived)
            # The sanitizer stops the writes past the end, and a read of one.
            for after in ["std::vector<int> v(3);", "for (int i = 0; i <= 4; ++i)",
                          "for (int i = 0; i < 5; ++i)"]:
                self.assertRegex(out, r"caught \(unit, asan\): src/toy.cpp:\d+ " +
                                 re.escape(after))
            # Claims of the feature pass here, and fail on the model.
            self.assertEqual(rows["src/kernels/cpu.cpp"][:5], [6, 6, 0, 4, 0])
            self.assertIn("caught (models, cpu models): src/kernels/cpu.cpp:2 bool "
                          "has_feature(unsigned word) { return (word | 4) != 0; }", out)
            self.assertIn("no new survivors", out)
            wrong = out.split("2 listed in tools/mutants-known.txt, but a run contradicts", 1)
            self.assertEqual(len(wrong), 2, out)
            self.assertIn("+ std::vector<int> v(5);\n"
                          "    listed as stopped by the sanitizer, it survives (asan)", wrong[1])
            self.assertIn("+ for (int i = 0; i <= 4; ++i) v[i] = i + 1;\n"
                          "    caught (asan, by unit)", wrong[1])
            stale = out.split("2 entries of tools/mutants-known.txt that match no mutant", 1)
            self.assertEqual(len(stale), 2, out)
            self.assertIn("+ int gone = 2;\n    its line is gone", stale[1])
            self.assertIn("+ return 10;\n    the tool makes no such mutant of its line",
                          stale[1])
            self.assertEqual(first.returncode, 1)
            # Resumed: nothing is run again, not even the runs without a mutant.
            again = subprocess.run(args, capture_output=True, text=True, timeout=600)
            self.assertIn("0 to run", again.stdout)
            self.assertNotIn("without a mutant", again.stdout)
            self.assertEqual(again.stdout.split("\n\n", 1)[-1], out.split("\n\n", 1)[-1])


if __name__ == "__main__":
    unittest.main()
