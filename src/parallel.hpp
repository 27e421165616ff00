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
// bytes of the file. On the 1.07 GB list (16-vCPU AMD EPYC, median of 15
// interleaved runs against `cat`) a typical rack took 0.38x on 8 threads,
// 0.34x on 12 and 0.37x on 16, bound by memory; every word examined, bound
// by the processor, took 0.60x, 0.48x and 0.47x.
inline constexpr int kDefaultMaxThreads = 16;
inline constexpr std::uint64_t kBytesPerThread = std::uint64_t{8} << 20;

// The least a range may hold when a count is forced, so that small test
// files can be cut too.
inline constexpr std::uint64_t kMinRange = 4096;

// How far past its even share a cut point looks for white space; a cut
// with none there is left out, and its two ranges are read as one.
inline constexpr std::size_t kCutProbe = 4096;

// The read block of each of `threads` threads: a share of 512 KiB, so that
// memory stays flat however many run. On the 1.07 GB list at 8 threads
// (16-vCPU AMD EPYC, auto kernel, median of 9 interleaved runs against
// `cat`), 64 KiB blocks ran fastest (0.44x typical, 0.64x every word),
// ahead of 32 KiB (0.48x, 0.65x) and 128 KiB (0.47x, 0.70x); peak RSS was
// about 400 KiB above a run on a 10-word list, whichever of the three.
// Measured again with page-aligned reads and the AVX2 column screen (15-vCPU
// EPYC Zen 3, 8 threads, median of 15 paired runs): 32 KiB took 1.13x the
// time of 64 KiB (typical) and 1.21x (every word), 128 KiB 1.00x and 0.99x.
// Once 32 KiB reads were screened by columns too (median of 25 paired
// runs): at 8 threads 32 KiB took 1.12x (typical) and 1.06x (every word)
// the time of 64 KiB; at 15 threads, 64 KiB took 0.97x and 0.91x the time
// of 32 KiB (0.89x and 0.84x the processor time, most of it saved on
// system calls), but peaked at 1,816 to 2,052 KiB against 1,356 to 1,556
// KiB for the 10-word run. So 15 or 16 threads, held to 32 KiB by the
// share, pay for the flat memory.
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

// How one range is ranked; rank_range unless a test says otherwise.
using RangeRanker = ReadResult (*)(int fd, std::uint64_t from, std::uint64_t to,
                                   const LetterTally& have, std::int32_t maxsize, Ranking& rank,
                                   std::size_t blocksize, Kernel kernel);

// rank_words, on `choice.threads` threads when that is more than one.
// Afterwards `choice.threads` is the number that ran; when fewer ran than
// a forced count asked for, `choice.refused` says why. Fails as the
// single pass does: on a read error in any range (the range is never read
// again), and when a range's buffer cannot be had even once the other
// threads are done; `rank` is then incomplete. If the file shrinks while it
// is read, the words up to where the range that found its new end stopped
// are ranked, as the single pass would rank them.
ReadResult rank_words_parallel(int fd, const LetterTally& have, std::int32_t maxsize, Ranking& rank,
                               ThreadChoice& choice, Kernel kernel = kernel_choice().kernel,
                               RangeRanker ranker = rank_range);

}  // namespace skorvel
