// SPDX-License-Identifier: MIT
// skorvel: the best-scoring words that can be spelled from a set of letters.
//
//   skorvel letters max-word-size
//
// Reads words-en.txt from the current directory once and prints the ten
// words of highest letter-value total that use no letter more often than
// `letters` gives it and are at most max-word-size bytes long, best first.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <stdio_ext.h>

#include "kernels/kernels.hpp"
#include "letters.hpp"
#include "messages.hpp"
#include "parallel.hpp"
#include "ranking.hpp"
#include "reader.hpp"
#include "solve.hpp"

namespace {

// Output errors stick to the stream; finish() reports them.
void say(const char* line) {
  (void)std::fputs(line, stdout);
  (void)std::fputc('\n', stdout);
}

// Flushes and closes standard output. A write that failed anywhere along
// the way is reported here and makes the exit status 1. Closing a standard
// output that was never open is no error when nothing was to be written.
int finish() {
  const bool pending = __fpending(stdout) != 0;
  const bool failed = std::ferror(stdout) != 0;
  errno = 0;
  const bool close_failed = std::fclose(stdout) != 0;
  if (failed || (close_failed && (pending || errno != EBADF))) {
    const int err = close_failed && errno != 0 ? errno : EIO;
    (void)std::fprintf(stderr, "skorvel: write error: %s\n", std::strerror(err));
    return 1;
  }
  return 0;
}

// " (NAME=forced: refused)" on standard error when a forced choice was
// not taken.
void print_refusal(const char* name, std::string_view forced, std::string_view refused) {
  if (refused.empty()) return;
  (void)std::fprintf(stderr, " (%s=%.*s: %.*s)", name, static_cast<int>(forced.size()),
                     forced.data(), static_cast<int>(refused.size()), refused.data());
}

bool debugging() {
  const char* const debug = std::getenv("SKORVEL_DEBUG");
  return debug != nullptr && std::strcmp(debug, "1") == 0;
}

// With SKORVEL_DEBUG=1, why the dictionary could not be opened or read,
// with its full path:
//   skorvel: cannot open /home/me/words/words-en.txt: No such file or directory
//   skorvel: cannot read /home/me/words/words-en.txt: Input/output error
void debug_failure(const char* what, const char* path, int error) {
  if (!debugging()) return;
  char cwd[PATH_MAX];
  const char* dir = ::getcwd(cwd, sizeof cwd);
  const char* sep = "/";
  if (dir == nullptr) {
    dir = "";  // a folder since removed, say: the path alone
    sep = "";
  } else if (dir[std::strlen(dir) - 1] == '/') {
    sep = "";
  }
  (void)std::fprintf(stderr, "skorvel: cannot %s %s%s%s: %s\n", what, dir, sep, path,
                     std::strerror(error));
}

// With SKORVEL_DEBUG=1, one line on standard error says how the words
// were found: the kernel and the number of threads that ran, and why a
// kernel or a thread count that was asked for was not taken:
//   skorvel: kernel avx2:auto (SKORVEL_KERNEL=x: no such kernel), 8 threads
void debug_line(const skorvel::KernelChoice& k, const skorvel::PassResult& pass) {
  if (!debugging()) return;
  const skorvel::ThreadChoice& threads = pass.threads;
  const std::string_view name = skorvel::kernel_name(pass.read.kernel);
  (void)std::fprintf(stderr, "skorvel: kernel %.*s", static_cast<int>(name.size()), name.data());
  print_refusal("SKORVEL_KERNEL", k.forced, k.refused);
  (void)std::fprintf(stderr, ", %d thread%s", threads.threads, threads.threads == 1 ? "" : "s");
  print_refusal("SKORVEL_THREADS", threads.forced, threads.refused);
  (void)std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace skorvel;

  if (argc <= 2) {
    say(msg::title);
    say(msg::usage);
    return finish();
  }
  static Ranking rank;  // empty; too big for a small stack

  const char* const letters = argv[1];
  const std::size_t nletters = strnlen(letters, kMaxLetters + 1);
  if (nletters > kMaxLetters) {
    say(msg::too_many_letters);
    return finish();
  }
  const char* const path = "words-en.txt";
  const int dict = open_dictionary(path);
  if (dict < 0) {
    debug_failure("open", path, errno);
    say(msg::cannot_open);
    return finish();
  }
  Query query;
  query.maxsize = read_size(argv[2]);
  if (query.maxsize <= 0) {
    say(msg::size_too_small);
    return finish();
  }
  if (!fillrack({letters, nletters}, query.have)) {
    say(msg::illegal_letter);
    return finish();
  }

  const KernelChoice kernel = kernel_choice();
  const PassResult pass = rank_pass(dict, query, rank, {kernel.kernel, thread_choice(dict)});
  ::close(dict);
  debug_line(kernel, pass);
  if (!pass.read.ok()) {
    debug_failure("read", path, pass.read.error);
    say(msg::cannot_read);
    return finish();
  }
  (void)report(rank, stdout);  // a failed write is reported by finish()
  return finish();
}
