// SPDX-License-Identifier: MIT
// End-to-end tests: the built program run in a scratch directory, through
// the launcher (an emulator, say) named by SKORVEL_LAUNCHER or the build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernels/kernels.hpp"
#include "letters.hpp"
#include "messages.hpp"
#include "model.hpp"
#include "parallel.hpp"

namespace skorvel {
void PrintTo(Kernel k, std::ostream* os) { *os << kernel_name(k); }
}  // namespace skorvel

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Standard output: captured, /dev/full (ENOSPC), closed (EBADF), or a file
// sealed against writes (EPERM).
enum class Out { capture, full, closed, sealed };
enum class In { inherited, closed };

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

// The words to put before the program's path: SKORVEL_LAUNCHER from the
// environment if it is set, else the build's emulator, if any.
std::vector<std::string> launcher() {
  const char* const env = std::getenv("SKORVEL_LAUNCHER");
  std::istringstream words(env != nullptr ? env : SKORVEL_DEFAULT_LAUNCHER);
  std::vector<std::string> out;
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "skorvel-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    cwd_ = dir_;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path dictionary() const { return dir_ / "words-en.txt"; }
  // Where the program runs (the scratch directory unless this says else),
  // entered a folder at a time, so that it may be longer than a path can
  // be; `removed`: the folder is removed once the program is in it.
  void run_in(const fs::path& dir, bool removed = false) {
    cwd_ = dir;
    remove_cwd_ = removed;
  }
  // The program may run only on the first `cpus` processors that this
  // process may run on; false if it has fewer.
  bool run_on(int cpus) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) < cpus) return false;
    CPU_ZERO(&cpus_);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
      if (CPU_ISSET(c, &mine)) {
        CPU_SET(c, &cpus_);
        ++taken;
      }
    }
    pinned_ = true;
    return true;
  }

  void write_dictionary(std::string_view bytes) const {
    std::ofstream(dictionary(), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Runs the program with `args` and `env`, its address space limited to
  // `address_space` bytes if that is given, its standard input closed if
  // `in` says so.
  Result run(const Args& args, Out out = Out::capture, const std::vector<std::string>& env = {},
             std::optional<rlim_t> address_space = std::nullopt, In in = In::inherited) const {
    const fs::path out_file = dir_ / ".stdout";
    const fs::path err_file = dir_ / ".stderr";
    const int sealed = out == Out::sealed ? sealed_file() : -1;
    const pid_t pid = fork();
    if (pid == 0) {
      if (cwd_.has_root_directory() && chdir("/") != 0) _exit(127);
      for (const fs::path& part : cwd_.relative_path()) {
        if (chdir(part.c_str()) != 0) _exit(127);
      }
      if (remove_cwd_ && rmdir(("../" + cwd_.filename().string()).c_str()) != 0) _exit(127);
      if (pinned_ && sched_setaffinity(0, sizeof cpus_, &cpus_) != 0) _exit(127);
      if (in == In::closed) close(0);
      const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(e, 2);
      close(e);
      if (out == Out::closed) {
        close(1);
      } else {
        int o = sealed;
        if (out == Out::full) o = open("/dev/full", O_WRONLY);
        if (out == Out::capture) o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0) _exit(127);  // never onto the test's own output
        dup2(o, 1);
        close(o);
      }
      for (const char* knob : {"SKORVEL_KERNEL", "SKORVEL_THREADS", "SKORVEL_DEBUG"}) {
        unsetenv(knob);
      }
      for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
      if (address_space) {
        const rlimit limit{*address_space, *address_space};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
      }
      static const std::vector<std::string> prefix = launcher();
      std::vector<char*> argv;
      for (const std::string& w : prefix) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(const_cast<char*>(SKORVEL_BINARY));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (sealed >= 0) close(sealed);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (out == Out::capture) r.out = slurp(out_file);
    r.err = slurp(err_file);
    return r;
  }

  // A file that refuses every write with EPERM, as a memfd sealed against
  // writes does; -1 where there is no such thing.
  static int sealed_file() {
    const int fd = memfd_create("sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }

 private:
  fs::path dir_;
  fs::path cwd_;
  bool remove_cwd_ = false;
  bool pinned_ = false;
  cpu_set_t cpus_{};
};

// Whether a file can be sealed against writes here (Out::sealed).
bool sealing_works() {
  const int fd = Scratch::sealed_file();
  if (fd >= 0) close(fd);
  return fd >= 0;
}

std::string line(const char* text) { return std::string(text) + "\n"; }

const std::string kWords =
    "tea\nqats\nseat\nrate\nquest\ntsar\nstar\nat\nEAST\nta-s\ndon't\nsat2\nTreas\n";

struct Case {
  const char* name;
  Args args;
  std::optional<std::string> dictionary;  // none: no words-en.txt at all
  std::string out;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Whether the program, run as the tests run it, takes the kernel when it
// is forced: it says which kernel ran under SKORVEL_DEBUG=1, on a line
// that goes on with the thread count.
bool program_runs(skorvel::Kernel kernel) {
  const std::string name(skorvel::kernel_name(kernel));
  Scratch s;
  s.write_dictionary("a\n");
  const Result r = s.run({"a", "1"}, Out::capture, {"SKORVEL_DEBUG=1", "SKORVEL_KERNEL=" + name});
  return r.err.rfind("skorvel: kernel " + name + ", ", 0) == 0;
}

// Each case runs once per kernel, forced through the environment.
class Cli : public ::testing::TestWithParam<std::tuple<Case, skorvel::Kernel>> {};

TEST_P(Cli, PrintsExactlyAndExitsZero) {
  const auto& [c, kernel] = GetParam();
  static std::map<skorvel::Kernel, bool> runs;
  if (runs.count(kernel) == 0) runs[kernel] = program_runs(kernel);
  if (!runs[kernel]) GTEST_SKIP() << "the program does not run this kernel here";
  Scratch s;
  if (c.dictionary) s.write_dictionary(*c.dictionary);
  const Result r =
      s.run(c.args, Out::capture, {"SKORVEL_KERNEL=" + std::string(skorvel::kernel_name(kernel))});
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

const std::string kUsage = line(skorvel::msg::title) + line(skorvel::msg::usage);
const std::string kLong(250, 'a');
const std::string k249(249, 'a');

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Sixteen 64-byte chunks, each of one "jq" (30 points) and white space,
// then eight of a word of 270 points, more than a byte holds, across each
// 16-byte boundary of a chunk and across chunks.
const std::string kHeavy = "jjjjjjjjjqqqqqqqqq";
const std::string kJqThenHeavy = [] {
  std::string heavy(9 * 64, ' ');
  const std::size_t at[] = {4, 64 + 20, 128 + 36, 192 + 52, 256 + 12, 320 + 28, 384 + 44, 448 + 56};
  for (const std::size_t a : at) heavy.replace(a, kHeavy.size(), kHeavy);
  return repeated("jq" + std::string(61, ' ') + "\n", 16) + heavy;
}();

const Case kCases[] = {
    // The order of the checks.
    {"no_arguments", {}, kWords, kUsage},
    {"one_argument", {"aetrsq"}, kWords, kUsage},
    {"one_argument_no_dictionary", {"aetrsq"}, std::nullopt, kUsage},
    {"too_many_letters", {kLong, "4"}, kWords, line(skorvel::msg::too_many_letters)},
    {"too_many_letters_before_dictionary",
     {kLong, "0"},
     std::nullopt,
     line(skorvel::msg::too_many_letters)},
    {"too_many_letters_before_size",
     {kLong + "1", "0"},
     kWords,
     line(skorvel::msg::too_many_letters)},
    {"letters_249_accepted", {k249, "3"}, "aaa aaaa baa a\n", "aaa 3\na 1\n"},
    {"missing_dictionary_before_size",
     {"aetrsq", "0"},
     std::nullopt,
     line(skorvel::msg::cannot_open)},
    {"missing_dictionary_before_letters",
     {"a1", "4"},
     std::nullopt,
     line(skorvel::msg::cannot_open)},
    {"size_before_letters", {"a1", "0"}, kWords, line(skorvel::msg::size_too_small)},
    {"illegal_letter", {"ae1", "4"}, kWords, line(skorvel::msg::illegal_letter)},
    {"illegal_letter_non_ascii", {"ae\xc3\xa9", "4"}, kWords, line(skorvel::msg::illegal_letter)},
    {"illegal_letter_space", {"a e", "4"}, kWords, line(skorvel::msg::illegal_letter)},
    // max-word-size is read like strtol in base 10.
    {"size_zero", {"aetrsq", "0"}, kWords, line(skorvel::msg::size_too_small)},
    {"size_negative", {"aetrsq", "-3"}, kWords, line(skorvel::msg::size_too_small)},
    {"size_not_a_number", {"aetrsq", "abc"}, kWords, line(skorvel::msg::size_too_small)},
    {"size_empty", {"aetrsq", ""}, kWords, line(skorvel::msg::size_too_small)},
    {"size_below_int32",
     {"aetrsq", "-99999999999999999999"},
     kWords,
     line(skorvel::msg::size_too_small)},
    {"size_below_int32_wraps_not",
     {"aetrsq", "-4294967295"},
     kWords,
     line(skorvel::msg::size_too_small)},
    {"size_wraps_not",
     {"aetrsq", "4294967296"},
     kWords,
     "qats 18\nTreas 6\nrate 5\ntsar 5\nstar 5\nseat 4\nEAST 4\ntea 3\nat 2\n"},
    {"size_leading_space", {"aetrsq", " 3"}, kWords, "tea 3\nat 2\n"},
    {"size_plus_sign", {"aetrsq", "+3"}, kWords, "tea 3\nat 2\n"},
    {"size_trailing_text", {"aetrsq", "3xyz"}, kWords, "tea 3\nat 2\n"},
    {"size_huge",
     {"aetrsq", "10000000000"},
     kWords,
     "qats 18\nTreas 6\nrate 5\ntsar 5\nstar 5\nseat 4\nEAST 4\ntea 3\nat 2\n"},
    {"extra_arguments_ignored", {"aetrsq", "3", "x", "0"}, kWords, "tea 3\nat 2\n"},
    // The run.
    {"typical",
     {"aetrsq", "4"},
     kWords,
     "qats 18\nrate 5\ntsar 5\nstar 5\nseat 4\nEAST 4\ntea 3\nat 2\n"},
    {"letters_any_case",
     {"AeTrSq", "4"},
     kWords,
     "qats 18\nrate 5\ntsar 5\nstar 5\nseat 4\nEAST 4\ntea 3\nat 2\n"},
    {"exact_length_is_examined",
     {"aetrsq", "5"},
     kWords,
     "qats 18\nTreas 6\nrate 5\ntsar 5\nstar 5\nseat 4\nEAST 4\ntea 3\nat 2\n"},
    {"empty_letters", {"", "5"}, kWords, ""},
    {"empty_dictionary", {"aetrsq", "4"}, "", ""},
    {"blank_dictionary", {"aetrsq", "4"}, " \n\t\r\n\v\f ", ""},
    {"one_line",
     {"aetrsq", "4"},
     "tea qats seat rate quest tsar star at EAST ta-s",
     "qats 18\nrate 5\ntsar 5\nstar 5\nseat 4\nEAST 4\ntea 3\nat 2\n"},
    {"crlf",
     {"aetrsq", "4"},
     "tea\r\nqats\r\nseat\r\nrate\r\nat\r\n",
     "qats 18\nrate 5\nseat 4\ntea 3\nat 2\n"},
    {"tabs_vt_ff",
     {"aetrsq", "4"},
     "tea\tqats\vseat\frate\t\tat",
     "qats 18\nrate 5\nseat 4\ntea 3\nat 2\n"},
    {"duplicates_kept", {"aetrsq", "4"}, "tea tea at", "tea 3\ntea 3\nat 2\n"},
    {"ten_at_most",
     {"a", "1"},
     "a A a A a A a A a A x a",
     "a 1\nA 1\na 1\nA 1\na 1\nA 1\na 1\nA 1\na 1\nA 1\n"},
    // 1,024 bytes of one-letter words: 32 words in each of 16 chunks.
    {"every_chunk_full_of_words", {"a", "1"}, repeated("a ", 512), repeated("a 1\n", 10)},
    // The ten places are full of 30s before the heavy words come.
    {"heavy_words_after_a_full_ranking",
     {kHeavy, "18"},
     kJqThenHeavy,
     repeated(kHeavy + " 270\n", 8) + repeated("jq 30\n", 2)},
    {"non_ascii_and_punctuation_skipped",
     {"aetrsq", "9"},
     "t\xc3\xa9 tea's t.a 't tea\xff at",
     "at 2\n"},
    // An over-long run is skipped whole, no piece of it ranked.
    {"over_long_run_skipped", {"tear", "300"}, std::string(249, 'q') + "tea\nrat\n", "rat 4\n"},
    {"run_of_300_skipped",
     {std::string(249, 'e'), "300"},
     std::string(300, 'e') + " ee\n",
     "ee 2\n"},
    {"run_of_249_kept",
     {std::string(249, 'e'), "300"},
     std::string(249, 'e') + " ee\n",
     std::string(249, 'e') + " 249\nee 2\n"},
    // NUL is an ordinary byte: it is part of a word, never ends one.
    {"nul_in_word", {"aetrsq", "9"}, std::string("te\0a at\0 \0 seat", 15), "seat 4\n"},
    {"nul_does_not_truncate", {"aetrsq", "9"}, std::string("rate\0zzz sat\0 tea", 17), "tea 3\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Cli,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(skorvel::kAllKernels)),
                         [](const auto& param_info) {
                           return std::string(std::get<0>(param_info.param).name) + "_" +
                                  std::string(
                                      skorvel::kernel_info(std::get<1>(param_info.param)).id);
                         });

// Each kernel forced in turn: the program takes it, or runs its best and
// says why not. The kernels before the best in the table are taken (each
// tier's needs hold the tiers' before it), those after are refused, and
// those of another machine are not built here.
TEST(CliKernels, ForcedKernelIsTakenOrRefusedWithTheReason) {
  Scratch s;
  s.write_dictionary("zebra\n");
  const auto forced = [&s](const std::string& name) {
    return s.run({"zebra", "5"}, Out::capture, {"SKORVEL_DEBUG=1", "SKORVEL_KERNEL=" + name});
  };
  const Result best_run = forced("");
  const std::string prefix = "skorvel: kernel ";
  const std::string suffix = ", 1 thread\n";
  ASSERT_EQ(best_run.err.rfind(prefix, 0), 0U) << best_run.err;
  ASSERT_GT(best_run.err.size(), prefix.size() + suffix.size());
  const std::string best =
      best_run.err.substr(prefix.size(), best_run.err.size() - prefix.size() - suffix.size());
  const auto* const best_kernel =
      std::find_if(std::begin(skorvel::kAllKernels), std::end(skorvel::kAllKernels),
                   [&best](skorvel::Kernel k) { return skorvel::kernel_name(k) == best; });
  ASSERT_NE(best_kernel, std::end(skorvel::kAllKernels)) << best;
  const auto refused = [&](const std::string& name, const std::string& why) {
    return prefix + best + " (SKORVEL_KERNEL=" + name + ": " + why + ")" + suffix;
  };
  for (const skorvel::Kernel k : skorvel::kAllKernels) {
    const std::string name(skorvel::kernel_name(k));
    const std::string want = !skorvel::kernel_built(k) ? refused(name, "not built for this machine")
                             : k <= *best_kernel       ? prefix + name + suffix
                                                       : refused(name, "not supported by this CPU");
    const Result r = forced(name);
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "zebra 21\n") << name;
    EXPECT_EQ(r.status, 0) << name;
  }
  for (const std::string name : {"fastest", "scalar:screen", "screen_sse2", "avx2_auto"}) {
    EXPECT_EQ(forced(name).err, refused(name, "no such kernel"));
  }
  EXPECT_EQ(forced("scalar").err, prefix + "scalar:mask" + suffix);
}

TEST(CliFaults, DictionaryThatIsADirectory) {
  Scratch s;
  fs::create_directory(s.dictionary());
  const Result r = s.run({"aetrsq", "4"});
  EXPECT_EQ(r.out, line(skorvel::msg::cannot_open));
  EXPECT_EQ(r.status, 0);
}

// The fixed message on standard output whatever the reason; with
// SKORVEL_DEBUG=1 the reason and the full path on standard error.
TEST(CliFaults, DebugSaysWhyTheListCannotBeOpened) {
  struct OpenCase {
    const char* what;
    void (*make)(const fs::path& list);
    const char* reason;
  };
  const OpenCase cases[] = {
      {"missing", [](const fs::path&) {}, "No such file or directory"},
      {"a directory", [](const fs::path& list) { fs::create_directory(list); }, "Is a directory"},
      {"a dangling link",
       [](const fs::path& list) { fs::create_symlink(list.parent_path() / "gone", list); },
       "No such file or directory"},
      {"a link to itself", [](const fs::path& list) { fs::create_symlink(list, list); },
       "Too many levels of symbolic links"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    c.make(s.dictionary());
    const std::string path = (fs::canonical(s.dir()) / "words-en.txt").string();
    const Result debug = s.run({"aetrsq", "4"}, Out::capture, {"SKORVEL_DEBUG=1"});
    EXPECT_EQ(debug.out, line(skorvel::msg::cannot_open));
    EXPECT_EQ(debug.err, "skorvel: cannot open " + path + ": " + c.reason + "\n");
    EXPECT_EQ(debug.status, 0);
    const Result quiet = s.run({"aetrsq", "4"});
    EXPECT_EQ(quiet.out, line(skorvel::msg::cannot_open));
    EXPECT_EQ(quiet.err, "");
  }
}

// A folder under `top` (a new folder, whose parent exists) whose absolute
// path is `length` bytes long, made a folder at a time, since a path that
// long cannot be handed to the system whole.
fs::path deep_folder(const fs::path& top, std::size_t length) {
  const std::string start = fs::absolute(top).string();
  if (start.size() >= length) throw std::runtime_error("the folder is long already");
  // Folders of at most 200 bytes, each with its slash.
  const std::size_t rest = length - start.size();
  const std::size_t parts = (rest + 200) / 201;
  fs::path path = start;
  fs::create_directory(path);
  int fd = open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; i < parts; ++i) {
    const std::size_t name = (rest - parts) / parts + (i < (rest - parts) % parts ? 1 : 0);
    const std::string part(name, 'd');
    const int next = fd >= 0 && mkdirat(fd, part.c_str(), 0700) == 0
                         ? openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    if (fd >= 0) close(fd);
    fd = next;
    path /= part;
  }
  if (fd < 0) throw std::runtime_error("cannot make " + start + "/...");
  close(fd);
  return path;
}

// The full path joins the folder and the list's name with one slash: in a
// folder whose name is one letter, in the root, whose name ends in one, and
// in the longest folder a path can name (PATH_MAX less its NUL). A folder
// that has no path to give, being longer than that or removed, leaves the
// list's name alone.
TEST(CliFaults, DebugPathIsTheFolderThenTheName) {
  Scratch s;
  const fs::path top = fs::canonical(s.dir());
  fs::create_directory(top / "a");
  fs::create_directory(top / "gone");
  const fs::path longest = deep_folder(top / "longest", PATH_MAX - 1);
  const fs::path longer = deep_folder(top / "longer", PATH_MAX);
  ASSERT_EQ(longest.string().size(), std::size_t{PATH_MAX - 1});
  ASSERT_EQ(longer.string().size(), std::size_t{PATH_MAX});
  struct PathCase {
    const char* what;
    fs::path dir;
    bool removed;
    std::string path;  // as the line gives it
  };
  std::vector<PathCase> cases = {
      {"one letter", top / "a", false, (top / "a" / "words-en.txt").string()},
      {"the longest", longest, false, (longest / "words-en.txt").string()},
      {"one byte longer", longer, false, "words-en.txt"},
      {"removed", top / "gone", true, "words-en.txt"},
  };
  if (!fs::exists("/words-en.txt")) cases.push_back({"the root", "/", false, "/words-en.txt"});
  for (const PathCase& c : cases) {
    s.run_in(c.dir, c.removed);
    const Result r = s.run({"aetrsq", "4"}, Out::capture, {"SKORVEL_DEBUG=1"});
    EXPECT_EQ(r.out, line(skorvel::msg::cannot_open)) << c.what;
    EXPECT_EQ(r.err, "skorvel: cannot open " + c.path + ": No such file or directory\n") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
  }
}

TEST(CliFaults, ReadErrorIsNotEndOfFile) {
  Scratch s;
  fs::create_symlink("/proc/self/mem", s.dictionary());
  const Result r = s.run({"aetrsq", "4"});
  EXPECT_EQ(r.out, line(skorvel::msg::cannot_read));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// With SKORVEL_DEBUG=1, a list that fails part of the way says why, as
// one that cannot be opened does, after the line naming the kernel.
TEST(CliFaults, DebugSaysWhyTheListCannotBeRead) {
  Scratch s;
  fs::create_symlink("/proc/self/mem", s.dictionary());
  const std::string path = (fs::canonical(s.dir()) / "words-en.txt").string();
  const Result r = s.run({"aetrsq", "4"}, Out::capture, {"SKORVEL_DEBUG=1"});
  EXPECT_EQ(r.out, line(skorvel::msg::cannot_read));
  const std::string why = "skorvel: cannot read " + path + ": Input/output error\n";
  EXPECT_TRUE(r.err.size() > why.size() &&
              r.err.compare(r.err.size() - why.size(), why.size(), why) == 0)
      << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST(CliFaults, UnreadableDictionaryCannotBeOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Scratch s;
  s.write_dictionary("tea\n");
  fs::permissions(s.dictionary(), fs::perms::none);
  EXPECT_EQ(s.run({"aetrsq", "4"}).out, line(skorvel::msg::cannot_open));
}

// A standard output that refuses what is written to it: after the report,
// the usage or a message alike, the reason on standard error, as the
// system gives it, and exit status 1.
TEST(CliFaults, StandardOutputThatRefusesWritesFails) {
  struct WriteCase {
    Out out;
    const char* reason;
  };
  const WriteCase cases[] = {
      {Out::full, "No space left on device"},   // ENOSPC
      {Out::closed, "Bad file descriptor"},     // EBADF
      {Out::sealed, "Operation not permitted"}  // EPERM, whose number is 1
  };
  Scratch s;
  s.write_dictionary(kWords);
  for (const WriteCase& c : cases) {
    if (c.out == Out::sealed && !sealing_works()) {
      std::cout << "no file here can be sealed against writes: EPERM not tried\n";
      continue;
    }
    for (const Args& args : {Args{"aetrsq", "4"}, Args{}, Args{"a1", "4"}}) {
      const Result r = s.run(args, c.out);
      EXPECT_EQ(r.err, "skorvel: write error: " + std::string(c.reason) + "\n") << args.size();
      EXPECT_EQ(r.status, 1) << c.reason;
    }
  }
}

// With standard input closed, the dictionary is opened as descriptor 0,
// which is as good as any other.
TEST(CliFaults, DictionaryOpenedAsDescriptorZero) {
  Scratch s;
  s.write_dictionary("a\n");
  const Result r = s.run({"a", "1"}, Out::capture, {}, std::nullopt, In::closed);
  EXPECT_EQ(r.out, "a 1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The report a run should print, from the plain model.
std::string model_report(std::string_view dict, std::string_view letters, std::size_t maxsize) {
  std::string out;
  for (const auto& [word, total] :
       skorvel::testing::model_ranking(dict, letters, static_cast<std::int64_t>(maxsize))) {
    out += word + " " + std::to_string(total) + "\n";
  }
  return out;
}

TEST(CliFaults, DictionaryOfRandomBytes) {
  std::mt19937 rng(7);
  std::string dict(4 << 20, '\0');
  for (char& c : dict)
    c = static_cast<char>(rng() % 8 == 0 ? rng() % 256 : "aetrsqAETRSQ \n"[rng() % 14]);
  Scratch s;
  s.write_dictionary(dict);
  for (const Args& args : {Args{"aetrsq", "4"}, Args{"aaeettrrssqq", "249"}}) {
    const Result r = s.run(args);
    EXPECT_EQ(r.out, model_report(dict, args[0], std::stoul(args[1])));
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.status, 0);
  }
}

TEST(CliFaults, TwentyMegabyteRunWithoutWhiteSpace) {
  Scratch s;
  s.write_dictionary("at " + std::string(20 << 20, 'e') + " tea");
  const Result r = s.run({"aetrsq", "300"});
  EXPECT_EQ(r.out, "tea 3\nat 2\n");
  EXPECT_EQ(r.status, 0);
}

TEST(CliFaults, LettersOfOneHundredKilobytes) {
  Scratch s;
  s.write_dictionary(kWords);
  const Result r = s.run({std::string(100 << 10, 'a'), "4"});
  EXPECT_EQ(r.out, line(skorvel::msg::too_many_letters));
  EXPECT_EQ(r.status, 0);
}

TEST(CliFaults, DictionaryThroughANamedPipe) {
  Scratch s;
  ASSERT_EQ(mkfifo(s.dictionary().c_str(), 0600), 0);
  std::string dict;
  for (int i = 0; i < 20000; ++i) dict += kWords;  // larger than a pipe's buffer
  const pid_t writer = fork();
  if (writer == 0) {
    alarm(30);  // never outlive a reader that does not come
    const int fd = open(s.dictionary().c_str(), O_WRONLY);
    std::size_t done = 0;
    while (fd >= 0 && done < dict.size()) {
      const ssize_t n =
          write(fd, dict.data() + done, std::min<std::size_t>(4093, dict.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(done == dict.size() ? 0 : 1);
  }
  const Result r = s.run({"aetrsq", "4"});
  int wstatus = 0;
  waitpid(writer, &wstatus, 0);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_EQ(r.out,
            "qats 18\nqats 18\nqats 18\nqats 18\nqats 18\nqats 18\nqats 18\nqats 18\n"
            "qats 18\nqats 18\n");
  EXPECT_EQ(r.status, 0);
}

// A regular file big enough to be cut 16 ways, with tied words and
// over-long runs everywhere.
std::string cuttable_dictionary() {
  std::mt19937 rng(16);
  std::string dict;
  while (dict.size() < (160 << 10)) {
    if (rng() % 50 == 0) {
      dict.append(240 + rng() % 20, "qatser"[rng() % 6]);
    } else {
      std::string w = "qatser";
      std::shuffle(w.begin(), w.end(), rng);
      dict.append(w, 0, 1 + rng() % 6);
    }
    dict += " \n\t"[rng() % 3];
  }
  return dict;
}

TEST(CliThreads, EveryThreadCountPrintsTheSame) {
  Scratch s;
  const std::string dict = cuttable_dictionary();
  s.write_dictionary(dict);
  for (const Args& args : {Args{"aetrsq", "7"}, Args{std::string(240, 'q') + "aetrs", "249"}}) {
    const std::string want = model_report(dict, args[0], std::stoul(args[1]));
    for (int n = 1; n <= 16; ++n) {
      const std::string threads = std::to_string(n);
      const Result r = s.run(args, Out::capture, {"SKORVEL_THREADS=" + threads});
      EXPECT_EQ(r.out, want) << threads << " threads";
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

// Only SKORVEL_DEBUG=1 prints the line; it names a forced kernel that
// was refused, and why.
TEST(CliThreads, DebugLineOnlyForOneAndWithTheKernelRefused) {
  Scratch s;
  s.write_dictionary("tea at\n");
  struct DebugCase {
    std::vector<std::string> env;
    std::string tail;  // how the line ends; empty: no line at all
  };
  const DebugCase cases[] = {
      {{"SKORVEL_DEBUG=0"}, ""},
      {{"SKORVEL_DEBUG=yes"}, ""},
      {{"SKORVEL_DEBUG=1x"}, ""},
      {{"SKORVEL_DEBUG="}, ""},
      {{"SKORVEL_DEBUG=1", "SKORVEL_KERNEL=fastest"},
       " (SKORVEL_KERNEL=fastest: no such kernel), 1 thread\n"},
      {{"SKORVEL_DEBUG=1", "SKORVEL_KERNEL=scalar:mask"},
       "skorvel: kernel scalar:mask, 1 thread\n"},
  };
  for (const DebugCase& c : cases) {
    const Result r = s.run({"aetrsq", "4"}, Out::capture, c.env);
    EXPECT_EQ(r.out, "tea 3\nat 2\n");
    if (c.tail.empty()) {
      EXPECT_EQ(r.err, "") << c.env[0];
    } else {
      EXPECT_EQ(r.err.rfind("skorvel: kernel ", 0), 0u) << r.err;
      EXPECT_TRUE(r.err.size() >= c.tail.size() &&
                  r.err.compare(r.err.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
          << r.err;
    }
  }
}

// Faults in the program's reads of the list, put there by a library
// preloaded into it (faulty_reads.cpp), as a failing disk or a network file
// system would make them. On every thread count the program prints what the
// single pass prints with the same fault, with the same exit status; reads
// that are short or cut off by a signal cost no thread.
TEST(CliThreads, ReadFaultsGiveWhatOnePassGives) {
  if (!launcher().empty()) GTEST_SKIP() << "the library would be preloaded into the emulator";
  Scratch s;
  const std::string dict = cuttable_dictionary();
  s.write_dictionary(dict);
  std::vector<std::string> faults;
  // In each eighth of the file, at the first byte and at the last: in the
  // ranges and, for some counts, in a cut point's probe.
  for (const std::size_t at : {std::size_t{0}, dict.size() / 8, dict.size() * 3 / 8,
                               dict.size() * 5 / 8, dict.size() * 7 / 8, dict.size() - 1}) {
    faults.push_back("eio-once:" + std::to_string(at));
    faults.push_back("eio:" + std::to_string(at));
  }
  for (const char* fault : {"short:1", "short:3", "short:255", "eintr"}) faults.emplace_back(fault);
  const Args args{"aetrsq", "7"};
  const std::string report = model_report(dict, args[0], std::stoul(args[1]));
  const std::string preload = std::string("LD_PRELOAD=") + SKORVEL_FAULTY_READS;
  for (const std::string& fault : faults) {
    const std::vector<std::string> env = {preload, "FAULTY_READS=" + fault,
                                          "ASAN_OPTIONS=verify_asan_link_order=0"};
    const Result one = s.run(args, Out::capture, env);
    const bool fails = fault.rfind("eio", 0) == 0;
    EXPECT_EQ(one.out, fails ? line(skorvel::msg::cannot_read) : report) << fault;
    for (const int threads : {2, 4, 8}) {
      std::vector<std::string> threaded = env;
      threaded.push_back("SKORVEL_THREADS=" + std::to_string(threads));
      threaded.emplace_back("SKORVEL_DEBUG=1");
      const Result many = s.run(args, Out::capture, threaded);
      EXPECT_EQ(many.out, one.out) << fault << ", " << threads << " threads";
      EXPECT_EQ(many.status, one.status) << fault << ", " << threads << " threads";
      const std::string ran = ", " + std::to_string(threads) + " threads\n";
      const std::string why = "skorvel: cannot read " +
                              (fs::canonical(s.dir()) / "words-en.txt").string() + ": " +
                              std::string(strerror(EIO));
      EXPECT_NE(many.err.find(fails ? why : ran), std::string::npos)
          << fault << ", " << threads << " threads: " << many.err;
    }
  }
}

// A list as a test lays it out: `size` bytes, all NUL (a sparse file) but
// for the pieces written at their offsets; or a link to `link`.
struct List {
  std::uint64_t size = 0;
  std::vector<std::pair<std::uint64_t, std::string>> pieces;
  const char* link = nullptr;
};

List text(std::string bytes) { return {bytes.size(), {{0, std::move(bytes)}}, nullptr}; }

void lay_out(const List& list, const fs::path& path) {
  if (list.link != nullptr) {
    fs::create_symlink(list.link, path);
    return;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(list.size)), 0);
  for (const auto& [at, piece] : list.pieces) {
    ASSERT_EQ(pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(piece.size()));
  }
  close(fd);
}

TEST(CliThreads, DebugLineNamesTheThreadsThatRan) {
  constexpr std::uint64_t MiB = 1 << 20;
  const List small = text("tea at\n");
  const List spaces = text(std::string(10000, ' '));
  // `size` bytes with a line break at every even share of 2 to 16 threads.
  const auto spaced = [](std::uint64_t size) {
    List list{size, {}, nullptr};
    for (std::uint64_t n = 2; n <= 16; ++n) {
      for (std::uint64_t i = 1; i < n; ++i) {
        list.pieces.emplace_back(size / n * i + size % n * i / n, "\n");
      }
    }
    return list;
  };
  // 16 KiB whose one white space is `from` bytes into the probe of the cut
  // for two threads, which starts at the byte before the even share (8,192).
  const auto probed = [](int from) {
    return List{16384, {{static_cast<std::uint64_t>(8191 + from), "\n"}}, nullptr};
  };
  struct ThreadCase {
    List list;
    const char* threads;  // SKORVEL_THREADS, or null
    int cpus;             // the processors it may run on; 0: all of this test's
    std::string tail;     // how the debug line ends
  };
  const std::string no_cut = " (SKORVEL_THREADS=2: no white space near a cut point)\n";
  const ThreadCase cases[] = {
      {small, nullptr, 0, ", 1 thread\n"},
      {small, "1", 0, ", 1 thread\n"},
      {spaces, "2", 0, ", 2 threads\n"},
      {spaces, "2", 1, ", 2 threads\n"},  // a count forced, whatever the processors
      {small, "4", 0, ", 1 thread (SKORVEL_THREADS=4: file too small)\n"},
      {spaces, "4", 0, ", 2 threads (SKORVEL_THREADS=4: file too small)\n"},
      {small, "many", 0, ", 1 thread (SKORVEL_THREADS=many: not a thread count)\n"},
      {{0, {}, "/dev/null"}, "4", 0, ", 1 thread (SKORVEL_THREADS=4: not a regular file)\n"},
      {{0, {}, "/proc/self/status"}, "4", 0, ", 1 thread (SKORVEL_THREADS=4: file too small)\n"},
      {text("a " + std::string(20000, 'a')), "3", 0,
       ", 1 thread (SKORVEL_THREADS=3: no white space near a cut point)\n"},
      // The probe is 4,096 bytes, from the byte before the even share.
      {probed(-1), "2", 0, ", 1 thread" + no_cut},
      {probed(0), "2", 0, ", 2 threads\n"},
      {probed(4094), "2", 0, ", 2 threads\n"},
      {probed(4095), "2", 0, ", 2 threads\n"},
      {probed(4096), "2", 0, ", 1 thread" + no_cut},
      // Unasked, threads from 64 MiB on, one per 8 MiB, no more than the
      // processors the program may run on.
      {spaced(64 * MiB - 1), nullptr, 2, ", 1 thread\n"},
      {spaced(64 * MiB), nullptr, 2, ", 2 threads\n"},
      {spaced(64 * MiB + 1), nullptr, 2, ", 2 threads\n"},
      {spaced(64 * MiB), nullptr, 1, ", 1 thread\n"},
      {spaced(64 * MiB), nullptr, 3, ", 3 threads\n"},
  };
  for (const ThreadCase& c : cases) {
    const std::string what = std::to_string(c.list.size) + " bytes, " +
                             (c.threads != nullptr ? c.threads : "unset") + ", " +
                             std::to_string(c.cpus) + " processors";
    SCOPED_TRACE(what);
    Scratch s;
    if (c.cpus > 0 && !s.run_on(c.cpus)) {
      std::cout << "too few processors here for " << what << "\n";
      continue;
    }
    lay_out(c.list, s.dictionary());
    std::vector<std::string> env = {"SKORVEL_DEBUG=1"};
    if (c.threads != nullptr) env.push_back(std::string("SKORVEL_THREADS=") + c.threads);
    const Result r = s.run({"aetrsq", "4"}, Out::capture, env);
    EXPECT_EQ(r.err.rfind("skorvel: kernel ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.size() >= c.tail.size() &&
                r.err.compare(r.err.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
        << r.err;
    EXPECT_EQ(r.status, 0);
    // Without SKORVEL_DEBUG a thread count prints nothing.
    if (c.threads != nullptr) {
      EXPECT_EQ(s.run({"aetrsq", "4"}, Out::capture, {env[1]}).err, "");
    }
  }
}

// A list big enough for threads unasked, with no white space to cut it at:
// one thread, and no reason given, since no count was forced. The list is
// a sparse file of NUL bytes, one over-long run, with two words at its end.
TEST(CliThreads, UnforcedCountThatFindsNoCutGivesNoReason) {
  Scratch s;
  s.write_dictionary("");
  const std::string tail = " tea at\n";
  const auto size = static_cast<off_t>(skorvel::kParallelSize);
  const int fd = open(s.dictionary().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
            static_cast<ssize_t>(tail.size()));
  close(fd);
  const Result r = s.run({"aetrsq", "4"}, Out::capture, {"SKORVEL_DEBUG=1"});
  EXPECT_EQ(r.out, "tea 3\nat 2\n");
  EXPECT_EQ(r.err.rfind("skorvel: kernel ", 0), 0u) << r.err;
  const std::string want = ", 1 thread\n";
  EXPECT_TRUE(r.err.size() >= want.size() &&
              r.err.compare(r.err.size() - want.size(), want.size(), want) == 0)
      << r.err;
  EXPECT_EQ(r.status, 0);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Out of memory is a read error, never a crash: under every limit on its
// address space from the least that lets it start (and print its usage) to
// a little over what the run needs, the program prints either the report
// or the read error, with exit status 0.
TEST(CliFaults, AddressSpaceLimits) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  if (!launcher().empty()) GTEST_SKIP() << "an emulator's own memory needs differ";
  Scratch s;
  s.write_dictionary(kWords);
  const Args args{"aetrsq", "4"};
  const std::string report = "qats 18\nrate 5\ntsar 5\nstar 5\nseat 4\nEAST 4\ntea 3\nat 2\n";
  const std::string read_error = line(skorvel::msg::cannot_read);
  constexpr rlim_t kPage = 4096;
  // The least limit, to a page, at which `works` holds, between `lo` (where
  // it does not) and `hi` (where it does).
  const auto least = [](rlim_t lo, rlim_t hi, const auto& works) {
    while (hi - lo > kPage) {
      const rlim_t mid = (lo + hi) / 2 / kPage * kPage;
      (works(mid) ? hi : lo) = mid;
    }
    return hi;
  };
  const rlim_t unlimited = rlim_t{1} << 30;
  ASSERT_EQ(s.run(args, Out::capture, {}, unlimited).out, report);
  const rlim_t starts = least(0, unlimited, [&s](rlim_t limit) {
    const Result r = s.run({}, Out::capture, {}, limit);
    return r.out == kUsage && r.status == 0;
  });
  const rlim_t enough = least(starts, unlimited, [&](rlim_t limit) {
    return s.run(args, Out::capture, {}, limit).out == report;
  });
  std::cout << "the program starts in " << starts / 1024 << " KiB of address space and runs in "
            << enough / 1024 << " KiB\n";
  std::map<std::string, int> seen;
  for (rlim_t limit = starts; limit <= enough + 16 * kPage; limit += kPage) {
    const Result r = s.run(args, Out::capture, {}, limit);
    EXPECT_TRUE(r.out == report || r.out == read_error) << limit << " bytes: " << r.out;
    EXPECT_EQ(r.err, "") << limit << " bytes";
    EXPECT_EQ(r.status, 0) << limit << " bytes";
    ++seen[r.out];
  }
  EXPECT_GT(seen[read_error], 0);
  EXPECT_GT(seen[report], 0);

  // On threads, each with its own buffer and stack: once the single pass
  // has room, so has the threaded one, on however few threads fit. A range
  // that found no memory while the other threads ran is ranked again once
  // they are joined, which needs their stacks to be given back. Below that,
  // it prints the report or the read error: its buffers are smaller than
  // the single pass's, so it may get by where that does not. The debug
  // line names the threads that ran, one at least, and why fewer than were
  // asked for; the reason for a read error follows it. The limits go a
  // page at a time where the threads' memory starts to fit.
  std::string big;
  while (big.size() < (std::size_t{64} << 10)) big += kWords;
  s.write_dictionary(big);
  const std::string big_report = model_report(big, "aetrsq", 4);
  const std::string first = s.run(args, Out::capture, {"SKORVEL_DEBUG=1"}).err;
  ASSERT_EQ(first.rfind("skorvel: kernel ", 0), 0U) << first;
  const std::string debug = first.substr(0, first.find(','));
  const std::string no_memory = "skorvel: cannot read " +
                                (fs::canonical(s.dir()) / "words-en.txt").string() + ": " +
                                std::strerror(ENOMEM) + "\n";
  for (const int threads : {2, 4, 8}) {
    const std::string forced = "SKORVEL_THREADS=" + std::to_string(threads);
    const auto debug_line = [&](int ran) {
      return debug + ", " + std::to_string(ran) + (ran == 1 ? " thread" : " threads") +
             (ran < threads ? " (" + forced + ": cannot start a thread)" : "") + "\n";
    };
    bool some_not_all = false;  // at some limit, more than one thread and fewer than asked
    for (rlim_t limit = starts; limit <= enough + (8 << 20);
         limit += limit < starts + (1 << 20) ? kPage : 16 * kPage) {
      SCOPED_TRACE(forced + ", " + std::to_string(limit) + " bytes");
      const Result r = s.run(args, Out::capture, {forced, "SKORVEL_DEBUG=1"}, limit);
      if (limit >= enough || r.out != read_error) {
        EXPECT_EQ(r.out, big_report);
      }
      EXPECT_EQ(r.status, 0);
      const std::string why = r.out == read_error ? no_memory : "";
      int ran = 1;
      while (ran <= threads && r.err != debug_line(ran) + why) ++ran;
      EXPECT_LE(ran, threads) << r.err;
      some_not_all = some_not_all || (ran > 1 && ran < threads);
    }
    // Somewhere between, some threads' stacks fit and not all: the line
    // counts those that ran, not those asked for.
    EXPECT_TRUE(threads == 2 || some_not_all) << forced;
  }
}

TEST(CliFaults, NothingToPrintIsNoWriteError) {
  Scratch s;
  s.write_dictionary(kWords);
  for (const Out out : {Out::full, Out::closed, Out::sealed}) {
    if (out == Out::sealed && !sealing_works()) continue;
    const Result r = s.run({"zz", "4"}, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
