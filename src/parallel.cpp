// SPDX-License-Identifier: MIT
#include "parallel.hpp"

// WASI has no threads (wasi-libc has no <pthread.h>): a pass there is one
// straight pass, and none of the thread code below is compiled.
#if defined(__wasi__)
#define SKORVEL_HAVE_THREADS 0
#else
#define SKORVEL_HAVE_THREADS 1
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace skorvel {

namespace {

// A thread count as SKORVEL_THREADS gives it: decimal digits only, 1 to
// kMaxThreads; 0 for anything else.
int parse_count(std::string_view text) {
  if (text.empty() || text.size() > 2) return 0;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxThreads ? n : 0;
}

}  // namespace

ThreadChoice choose_threads(bool regular, std::uint64_t size, int cpus, std::string_view forced) {
  ThreadChoice choice;
  choice.forced = forced;
  const int asked = parse_count(forced);
  if (!forced.empty() && asked == 0) choice.refused = "not a thread count";
  if (asked == 1) return choice;
  if (!regular) {
    if (asked > 1) choice.refused = "not a regular file";
    return choice;
  }
  if (asked > 1) {
    const std::uint64_t fit = size / kMinRange;
    choice.threads = static_cast<int>(std::min<std::uint64_t>(std::max<std::uint64_t>(fit, 1),
                                                              static_cast<std::uint64_t>(asked)));
    if (choice.threads < asked) choice.refused = "file too small";
    return choice;
  }
  if (size < kParallelSize) return choice;
  const std::uint64_t by_size = size / kBytesPerThread;
  choice.threads = static_cast<int>(std::min<std::uint64_t>(
      by_size, static_cast<std::uint64_t>(std::clamp(cpus, 1, kDefaultMaxThreads))));
  return choice;
}

ThreadChoice thread_choice(int fd) {
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const auto size = static_cast<std::uint64_t>(regular && st.st_size > 0 ? st.st_size : 0);
  int cpus = 1;  // without threads, one is all a pass can use
#if SKORVEL_HAVE_THREADS && defined(CPU_COUNT)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
#elif SKORVEL_HAVE_THREADS
  cpus = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
#endif
  const char* const forced = std::getenv("SKORVEL_THREADS");
  return choose_threads(regular, size, cpus, forced != nullptr ? forced : "");
}

int cut_ranges(int fd, std::uint64_t size, int n, std::uint64_t (&cuts)[kMaxThreads + 1]) {
  n = std::clamp(n, 1, kMaxThreads);
  int count = 0;
  cuts[0] = 0;
  char probe[kCutProbe];
  for (int i = 1; i < n; ++i) {
    // The even share, without overflow for any size.
    const auto k = static_cast<std::uint64_t>(i);
    const auto parts = static_cast<std::uint64_t>(n);
    const std::uint64_t even = size / parts * k + size % parts * k / parts;
    // The cut goes just after the first white space at or after byte
    // even - 1, so that byte cut - 1 is white space.
    const std::uint64_t look = std::max(even, cuts[count] + 1) - 1;
    if (look >= size) break;
    // The whole probe, however many reads the file system takes for it.
    const ssize_t got = read_at(fd, probe, sizeof probe, look);
    if (got < 0) return 0;
    const char* const begin = probe;
    const char* const end = begin + got;
    const char* const space =
        std::find_if(begin, end, [](char c) { return is_space(static_cast<unsigned char>(c)); });
    if (space == end) continue;
    const std::uint64_t cut = look + static_cast<std::uint64_t>(space - begin) + 1;
    if (cut >= size) break;
    cuts[++count] = cut;
  }
  cuts[++count] = size;
  return count;
}

#if SKORVEL_HAVE_THREADS

namespace {

struct Pass {
  int fd;
  const Query* query;
  ReadOptions read;
  RangeRanker ranker;
};

struct Worker {
  const Pass* pass = nullptr;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  Ranking rank;
  ReadResult result;
  bool started = false;
  void* stack = nullptr;  // the mapping that holds the thread's stack
  pthread_t thread{};
};

void* run_worker(void* arg) {
  auto& w = *static_cast<Worker*>(arg);
  const Pass& p = *w.pass;
  w.result = p.ranker(p.fd, w.from, w.to, *p.query, w.rank, p.read);
  return nullptr;
}

// The workers' memory, freed on every way out.
class Workers {
 public:
  explicit Workers(int n)
      : w_(static_cast<Worker*>(std::malloc(sizeof(Worker) * static_cast<std::size_t>(n)))) {
    if (w_ != nullptr) {
      for (int i = 0; i < n; ++i) new (&w_[i]) Worker();
    }
  }
  ~Workers() { std::free(w_); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  bool ok() const { return w_ != nullptr; }
  Worker& operator[](int i) const { return w_[i]; }

 private:
  Worker* w_;
};
static_assert(std::is_trivially_destructible_v<Worker>);

// Enough for the kernels' frames and a WordFinder; far below the default,
// so that many threads fit a 32-bit address space.
constexpr std::size_t kStackSize = std::size_t{512} * 1024;

// Each thread's stack is mapped here, with a guard page below it, and
// unmapped as soon as the thread is joined. A stack that the thread
// library made would be kept in its cache after the join, and so would the
// address space it holds, which a range ranked once more on this thread
// may need: under a limit on its address space where one pass fits, a run
// on threads must fit too.
std::size_t stack_mapping_size() {
  return kStackSize + static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void* map_stack() {
  void* const mem = ::mmap(nullptr, stack_mapping_size(), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  // Stacks grow down: the guard is the lowest page.
  if (::mprotect(mem, stack_mapping_size() - kStackSize, PROT_NONE) != 0) {
    (void)::munmap(mem, stack_mapping_size());
    return nullptr;
  }
  return mem;
}

void unmap_stack(Worker& w) {
  if (w.stack != nullptr) (void)::munmap(w.stack, stack_mapping_size());
  w.stack = nullptr;
}

// Starts `w` on a thread of its own; false if it cannot be started.
bool start(Worker& w) {
  w.stack = map_stack();
  if (w.stack == nullptr) return false;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) {
    unmap_stack(w);
    return false;
  }
  char* const base = static_cast<char*>(w.stack) + (stack_mapping_size() - kStackSize);
  const bool ok = ::pthread_attr_setstack(&attr, base, kStackSize) == 0 &&
                  ::pthread_create(&w.thread, &attr, run_worker, &w) == 0;
  (void)::pthread_attr_destroy(&attr);
  if (!ok) unmap_stack(w);
  return ok;
}

}  // namespace

PassResult rank_pass(int fd, const Query& query, Ranking& rank, const PassOptions& options) {
  PassResult out{{}, options.threads};
  ThreadChoice& choice = out.threads;
  const ReadOptions single{options.kernel, options.blocksize};
  if (choice.threads <= 1) {
    choice.threads = 1;
    out.read = rank_words(fd, query, rank, single);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.read = {ReadStatus::read_error, errno, false, options.kernel};
    return out;
  }
  std::uint64_t cuts[kMaxThreads + 1];
  const int n = cut_ranges(fd, static_cast<std::uint64_t>(st.st_size), choice.threads, cuts);
  if (n == 0) {
    out.read = {ReadStatus::read_error, errno, false, options.kernel};
    return out;
  }
  if (n < choice.threads && !choice.forced.empty()) {
    choice.refused = "no white space near a cut point";
  }
  const Workers workers(n);
  if (!workers.ok()) {
    if (!choice.forced.empty()) choice.refused = "cannot start a thread";
    choice.threads = 1;
    out.read = rank_words(fd, query, rank, single);
    return out;
  }
  const Pass pass{fd, &query, {options.kernel, thread_block_size(n)}, options.ranker};
  for (int i = 0; i < n; ++i) {
    workers[i].pass = &pass;
    workers[i].from = cuts[i];
    // The last range reads on to the end, should the file have grown.
    workers[i].to = i + 1 < n ? cuts[i + 1] : UINT64_MAX;
  }

  int running = 1;
  for (int i = 1; i < n; ++i) {
    workers[i].started = start(workers[i]);
    running += workers[i].started ? 1 : 0;
  }
  // Range 0, and any range whose thread did not start, on this thread.
  for (int i = 0; i < n; ++i) {
    if (i == 0 || !workers[i].started) (void)run_worker(&workers[i]);
  }
  for (int i = 0; i < n; ++i) {
    if (!workers[i].started) continue;
    (void)::pthread_join(workers[i].thread, nullptr);
    unmap_stack(workers[i]);
  }
  if (running < n && !choice.forced.empty()) choice.refused = "cannot start a thread";
  choice.threads = running;

  // A read error in any range fails the pass, as it fails the single pass:
  // the range is not read again, whatever a second read would give.
  for (int i = 0; i < n; ++i) {
    if (workers[i].result.status == ReadStatus::read_error) {
      out.read = workers[i].result;
      return out;
    }
  }
  // The rankings in file order, up to the range where the file ended, if it
  // shrank: the single pass would have stopped there too. A range whose
  // buffer could not be had while the other threads held theirs is ranked
  // once more on this thread, now that their buffers and stacks are free.
  // Every range runs the kernel that the first ran: the same filter.
  out.read.kernel = workers[0].result.kernel;
  for (int i = 0; i < n; ++i) {
    Worker& w = workers[i];
    if (w.result.status == ReadStatus::no_memory) {
      w.rank = Ranking{};
      (void)run_worker(&w);
      if (!w.result.ok()) {
        out.read = w.result;
        return out;
      }
    }
    merge(rank, w.rank);
    if (w.result.ended_early) break;
  }
  return out;
}

#else

PassResult rank_pass(int fd, const Query& query, Ranking& rank, const PassOptions& options) {
  PassResult out{{}, options.threads};
  if (out.threads.threads > 1 && !out.threads.forced.empty()) {
    out.threads.refused = "no threads on this system";
  }
  out.threads.threads = 1;
  out.read = rank_words(fd, query, rank, {options.kernel, options.blocksize});
  return out;
}

#endif

}  // namespace skorvel
