// SPDX-License-Identifier: MIT
// One pass over a big regular file on several threads: the file is cut
// into ranges at white space, each range is ranked on its own thread with
// its own buffer and its own ten best, and the rankings are merged in file
// order. The result is the one pass's, ties included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kernels/kernels.hpp"
#include "letters.hpp"
#include "ranking.hpp"
#include "solve.hpp"

namespace skorvel {

// The most ranges a pass is cut into.
inline constexpr int kMaxThreads = 64;

// A regular file smaller than this is read in one straight pass unless a
// thread count is forced: threads only cost on a word list of a few MB.
inline constexpr std::uint64_t kParallelSize = std::uint64_t{64} << 20;

// With no count forced, at most this many threads, and one per this many
// bytes of the file: past 16, a pass gains nothing, bound by the memory
// for a typical rack and by the processor with every word examined
// (doc/performance.md).
inline constexpr int kDefaultMaxThreads = 16;
inline constexpr std::uint64_t kBytesPerThread = std::uint64_t{8} << 20;

// The least a range may hold when a count is forced, so that small test
// files can be cut too.
inline constexpr std::uint64_t kMinRange = 4096;

// How far past its even share a cut point looks for white space; a cut
// with none there is left out, and its two ranges are read as one.
inline constexpr std::size_t kCutProbe = 4096;

// The read block of each of `threads` threads: a share of 512 KiB, so that
// memory stays flat however many run, from 32 to 128 KiB. At 8 threads
// 64 KiB reads run fastest; 15 or 16 threads, held to 32 KiB by the share,
// pay a little for the flat memory (doc/performance.md).
constexpr std::size_t thread_block_size(int threads) {
  constexpr std::size_t kAll = std::size_t{512} * 1024;
  constexpr std::size_t kLeast = std::size_t{32} * 1024;
  constexpr std::size_t kMost = std::size_t{128} * 1024;
  const std::size_t share = kAll / static_cast<std::size_t>(threads > 0 ? threads : 1);
  return share < kLeast ? kLeast : share > kMost ? kMost : share;
}

// How many threads a pass runs, and why a count that was asked for was
// not taken.
struct ThreadChoice {
  int threads = 1;
  std::string_view forced;   // SKORVEL_THREADS as given, or empty
  std::string_view refused;  // why it was not taken, or empty
};

// The choice for a dictionary of `size` bytes (`regular` when it is a
// regular file), on a process that may run on `cpus` processors, with
// `forced` the SKORVEL_THREADS text (empty when unset). A pipe, a device,
// a file that reports no size and a small file get one thread.
ThreadChoice choose_threads(bool regular, std::uint64_t size, int cpus, std::string_view forced);

// choose_threads for the open dictionary `fd`, with SKORVEL_THREADS from
// the environment and the processors this process may run on.
ThreadChoice thread_choice(int fd);

// Cuts [0, size) of `fd` into at most `n` ranges (n <= kMaxThreads):
// range i is [cuts[i], cuts[i + 1]), cuts[0] is 0 and the last cut is
// `size`; every other cut is just after a white-space byte, so that no
// word or run crosses it. Each cut reads up to kCutProbe bytes from its
// even share, all of them however short the file system's reads are.
// Returns the number of ranges, or 0 on a read error (errno says which).
int cut_ranges(int fd, std::uint64_t size, int n, std::uint64_t (&cuts)[kMaxThreads + 1]);

// How one range is ranked: rank_range, unless a test puts faults there.
using RangeRanker = ReadResult (*)(int fd, std::uint64_t from, std::uint64_t to, const Query& query,
                                   Ranking& rank, const ReadOptions& options);

// How a pass runs: the kernel (chosen once per run), the threads (as
// thread_choice() makes the choice), the single pass's read block (each of
// n threads reads thread_block_size(n)), and how a range is ranked.
struct PassOptions {
  Kernel kernel = Kernel::scalar_mask;
  ThreadChoice threads;
  std::size_t blocksize = kBlockSize;
  RangeRanker ranker = rank_range;
};

// How a pass went: as one straight pass's read (read.kernel the kernel
// that ran), and the threads that ran, with the reason when fewer ran than
// a forced count asked for.
struct PassResult {
  ReadResult read;
  ThreadChoice threads;
};

// rank_words, on `options.threads.threads` threads when that is more than
// one. Fails as the single pass does: on a read error in any range (the
// range is never read again), and when a range's buffer cannot be had
// even once the other threads are done; `rank` is then incomplete. If the
// file shrinks while it is read, the words up to where the range that
// found its new end stopped are ranked, as the single pass would rank them.
PassResult rank_pass(int fd, const Query& query, Ranking& rank, const PassOptions& options);

}  // namespace skorvel
