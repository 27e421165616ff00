// SPDX-License-Identifier: MIT
// End-to-end tests: the built program run in a scratch directory, through
// the launcher (an emulator, say) named by SKORVEL_LAUNCHER or the build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

enum class Out { capture, full, closed };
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
  // Where the program runs (the scratch directory unless this says else).
  void run_in(const fs::path& dir) { cwd_ = dir; }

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
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(cwd_.c_str()) != 0) _exit(127);
      if (in == In::closed) close(0);
      const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(e, 2);
      close(e);
      if (out == Out::closed) {
        close(1);
      } else {
        const int o = out == Out::full ? open("/dev/full", O_WRONLY)
                                       : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (out == Out::capture) r.out = slurp(out_file);
    r.err = slurp(err_file);
    return r;
  }

 private:
  fs::path dir_;
  fs::path cwd_;
};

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

// The full path joins the folder and the list's name with one slash, in a
// folder whose name is one letter and in the root, whose name ends in one.
TEST(CliFaults, DebugPathHasOneSlashBeforeTheName) {
  Scratch s;
  const fs::path one_letter = s.dir() / "a";
  fs::create_directory(one_letter);
  std::vector<std::pair<fs::path, std::string>> cases = {
      {one_letter, (fs::canonical(one_letter) / "words-en.txt").string()}};
  if (!fs::exists("/words-en.txt")) cases.emplace_back("/", "/words-en.txt");
  for (const auto& [dir, path] : cases) {
    s.run_in(dir);
    const Result r = s.run({"aetrsq", "4"}, Out::capture, {"SKORVEL_DEBUG=1"});
    EXPECT_EQ(r.out, line(skorvel::msg::cannot_open));
    EXPECT_EQ(r.err, "skorvel: cannot open " + path + ": No such file or directory\n");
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

TEST(CliFaults, FullStandardOutputFails) {
  Scratch s;
  s.write_dictionary(kWords);
  for (const Args& args : {Args{"aetrsq", "4"}, Args{}, Args{"a1", "4"}}) {
    const Result r = s.run(args, Out::full);
    EXPECT_EQ(r.err, "skorvel: write error: No space left on device\n");
    EXPECT_EQ(r.status, 1);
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

TEST(CliFaults, ClosedStandardOutputFails) {
  Scratch s;
  s.write_dictionary(kWords);
  for (const Args& args : {Args{"aetrsq", "4"}, Args{}}) {
    const Result r = s.run(args, Out::closed);
    EXPECT_EQ(r.err, "skorvel: write error: Bad file descriptor\n");
    EXPECT_EQ(r.status, 1);
  }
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

TEST(CliThreads, DebugLineNamesTheThreadsThatRan) {
  const std::string small = "tea at\n";
  struct ThreadCase {
    std::optional<std::string> dictionary;  // none: a link to `link`
    const char* link;
    const char* threads;  // SKORVEL_THREADS, or null
    std::string tail;     // how the debug line ends
  };
  const ThreadCase cases[] = {
      {small, "", nullptr, ", 1 thread\n"},
      {small, "", "1", ", 1 thread\n"},
      {std::string(10000, ' '), "", "2", ", 2 threads\n"},
      {small, "", "4", ", 1 thread (SKORVEL_THREADS=4: file too small)\n"},
      {std::string(10000, ' '), "", "4", ", 2 threads (SKORVEL_THREADS=4: file too small)\n"},
      {small, "", "many", ", 1 thread (SKORVEL_THREADS=many: not a thread count)\n"},
      {std::nullopt, "/dev/null", "4", ", 1 thread (SKORVEL_THREADS=4: not a regular file)\n"},
      {std::nullopt, "/proc/self/status", "4", ", 1 thread (SKORVEL_THREADS=4: file too small)\n"},
      {"a " + std::string(20000, 'a'), "", "3",
       ", 1 thread (SKORVEL_THREADS=3: no white space near a cut point)\n"},
  };
  for (const ThreadCase& c : cases) {
    Scratch s;
    if (c.dictionary) {
      s.write_dictionary(*c.dictionary);
    } else {
      fs::create_symlink(c.link, s.dictionary());
    }
    std::vector<std::string> env = {"SKORVEL_DEBUG=1"};
    if (c.threads != nullptr) env.push_back(std::string("SKORVEL_THREADS=") + c.threads);
    const Result r = s.run({"aetrsq", "4"}, Out::capture, env);
    EXPECT_EQ(r.err.rfind("skorvel: kernel ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.size() >= c.tail.size() &&
                r.err.compare(r.err.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
        << r.err << " for " << (c.threads != nullptr ? c.threads : "unset");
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
  // the single pass's, so it may get by where that does not.
  std::string big;
  while (big.size() < (std::size_t{64} << 10)) big += kWords;
  s.write_dictionary(big);
  const std::string big_report = model_report(big, "aetrsq", 4);
  for (const char* threads : {"SKORVEL_THREADS=2", "SKORVEL_THREADS=4", "SKORVEL_THREADS=8"}) {
    for (rlim_t limit = starts; limit <= enough + (8 << 20); limit += 16 * kPage) {
      const Result r = s.run(args, Out::capture, {threads}, limit);
      if (limit >= enough || r.out != read_error) {
        EXPECT_EQ(r.out, big_report) << threads << ", " << limit << " bytes";
      }
      EXPECT_EQ(r.err, "") << threads << ", " << limit << " bytes";
      EXPECT_EQ(r.status, 0) << threads << ", " << limit << " bytes";
    }
  }
}

TEST(CliFaults, NothingToPrintIsNoWriteError) {
  Scratch s;
  s.write_dictionary(kWords);
  for (const Out out : {Out::full, Out::closed}) {
    const Result r = s.run({"zz", "4"}, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
