// SPDX-License-Identifier: MIT
// skorvel_floor: the least a run on words-en.txt in the current directory
// can cost, for bench/compare.py to time beside skorvel.
//
//   skorvel_floor read        one thread read()s the list through 256 KiB,
//                             loading every byte (the single pass's floor)
//   skorvel_floor pread N     N threads pread() disjoint ranges of it through
//                             64 KiB each, loading every byte (the floor of a
//                             run on N threads)
//   skorvel_floor open        open() and read() through 64 KiB, nothing else
//                             (the floor of a whole run on a small list)
//
// Each loads every byte it reads at the full width of the CPU, through
// independent accumulators (touch, below), so that the loads cost no more
// than the copy out of the page cache does: bench/compare.py checks that
// the read floor runs within 1.1x of `cat` in the same rounds.
//
// Like skorvel it loads libc alone: no exceptions, no RTTI, nothing of the
// C++ run-time library, POSIX threads. It prints nothing and exits 0, or 2
// with a message on standard error.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kSmallBlock = std::size_t{64} * 1024;
constexpr std::size_t kBigBlock = std::size_t{256} * 1024;
constexpr int kMaxThreads = 64;

// Where every byte's load ends, so that the loads are not optimised away.
volatile std::uint64_t sink;

// 32 bytes, a load of AVX2; the compiler makes it as many registers as the
// target needs.
using Wide = std::uint64_t __attribute__((vector_size(32)));

// Every byte of p[0, n) folded into one word, four vectors a step into four
// accumulators, so that no chain of dependent operations holds the loads
// back. A floor that folds every byte into one 8-byte word is one load a
// cycle, and one that loads 16 bytes at a time is held back too: on a Zen 5
// they ran 1.6 and 1.4 times as long as `cat` does, and flattered every
// ratio to them by as much; four 32-byte loads a step, as fast as `cat`.
// On x86-64 a copy is built with AVX2 and one without, and the CPU's own
// is chosen as the program starts.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
std::uint64_t
touch(const unsigned char* p, std::size_t n) {
  Wide a0{};
  Wide a1{};
  Wide a2{};
  Wide a3{};
  std::size_t i = 0;
  for (; i + 4 * sizeof(Wide) <= n; i += 4 * sizeof(Wide)) {
    Wide x;
    std::memcpy(&x, p + i, sizeof x);
    a0 ^= x;
    std::memcpy(&x, p + i + sizeof x, sizeof x);
    a1 ^= x;
    std::memcpy(&x, p + i + 2 * sizeof x, sizeof x);
    a2 ^= x;
    std::memcpy(&x, p + i + 3 * sizeof x, sizeof x);
    a3 ^= x;
  }
  std::uint64_t folded = 0;
  for (; i < n; ++i) folded ^= p[i];
  const Wide a = a0 ^ a1 ^ a2 ^ a3;
  for (std::size_t k = 0; k < sizeof a / sizeof a[0]; ++k) folded ^= a[k];
  return folded;
}

int fail(const char* what) {
  std::fprintf(stderr, "skorvel_floor: %s\n", what);
  return 2;
}

int read_all(int fd, std::size_t block, bool load) {
  auto* buf = static_cast<unsigned char*>(std::aligned_alloc(64, block));
  if (buf == nullptr) return fail("out of memory");
  std::uint64_t a = 0;
  ssize_t got = 0;
  while ((got = ::read(fd, buf, block)) > 0) {
    if (load) a ^= touch(buf, static_cast<std::size_t>(got));
  }
  std::free(buf);
  sink = a;
  return got < 0 ? fail("read failed") : 0;
}

struct Range {
  int fd = -1;
  off_t from = 0;
  off_t to = 0;
  std::uint64_t folded = 0;
  bool failed = false;
};

void* read_range(void* arg) {
  auto& r = *static_cast<Range*>(arg);
  auto* buf = static_cast<unsigned char*>(std::aligned_alloc(64, kSmallBlock));
  if (buf == nullptr) {
    r.failed = true;
    return nullptr;
  }
  std::uint64_t a = 0;
  for (off_t at = r.from; at < r.to;) {
    const auto left = static_cast<std::uint64_t>(r.to - at);
    const std::size_t n = left < kSmallBlock ? static_cast<std::size_t>(left) : kSmallBlock;
    const ssize_t got = ::pread(r.fd, buf, n, at);
    if (got <= 0) {
      r.failed = true;
      break;
    }
    a ^= touch(buf, static_cast<std::size_t>(got));
    at += got;
  }
  std::free(buf);
  r.folded = a;
  return nullptr;
}

int pread_all(int fd, int threads) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("cannot stat words-en.txt");
  static Range ranges[kMaxThreads];
  static pthread_t ids[kMaxThreads];
  const off_t size = st.st_size;
  for (int t = 0; t < threads; ++t) {
    // size * t / threads without overflow for any size.
    const off_t share = size / threads;
    const off_t rest = size % threads;
    ranges[t] = {fd, share * t + rest * t / threads, share * (t + 1) + rest * (t + 1) / threads};
  }
  int started = 0;
  for (; started < threads; ++started) {
    if (::pthread_create(&ids[started], nullptr, read_range, &ranges[started]) != 0) break;
  }
  std::uint64_t a = 0;
  bool failed = started < threads;
  for (int t = 0; t < started; ++t) {
    ::pthread_join(ids[t], nullptr);
    a ^= ranges[t].folded;
    failed |= ranges[t].failed;
  }
  sink = a;
  return failed ? fail("pread failed") : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const mode = argc > 1 ? argv[1] : "";
  const int fd = ::open("words-en.txt", O_RDONLY);
  if (fd < 0) return fail("cannot open words-en.txt");
  if (std::strcmp(mode, "read") == 0) return read_all(fd, kBigBlock, true);
  if (std::strcmp(mode, "open") == 0) return read_all(fd, kSmallBlock, false);
  if (std::strcmp(mode, "pread") == 0 && argc > 2) {
    const long n = std::strtol(argv[2], nullptr, 10);
    if (n >= 1 && n <= kMaxThreads) return pread_all(fd, static_cast<int>(n));
  }
  return fail("usage: skorvel_floor read | pread THREADS | open");
}
