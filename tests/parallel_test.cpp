// SPDX-License-Identifier: MIT
// The parallel pass: the same ranking as one straight pass for every
// thread count, wherever the cuts fall, and a read error in any range.
#include "parallel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "kernels/internal.hpp"
#include "model.hpp"
#include "support.hpp"
#include "word.hpp"

namespace skorvel {
namespace {

using testing::fd_with;

std::string printed(const Ranking& rank) {
  std::string out;
  for (int i = 0; i < kSlots && rank.points[i] >= 0; ++i) {
    out += std::string(rank.res[i]) + " " + std::to_string(rank.points[i]) + "\n";
  }
  return out;
}

struct Outcome {
  std::string out;
  bool ok = false;
  int threads = 0;
};

Outcome scan(std::string_view text, std::string_view letters, std::int32_t maxsize, int threads,
             RangeRanker ranker = rank_range) {
  Query query;
  query.maxsize = maxsize;
  EXPECT_TRUE(fillrack(letters, query.have));
  Ranking rank;
  PassOptions options;
  options.kernel = kernel_choice().kernel;
  options.threads.threads = threads;
  options.ranker = ranker;
  const int fd = fd_with(text);
  const PassResult pass = rank_pass(fd, query, rank, options);
  ::close(fd);
  return {printed(rank), pass.read.ok(), pass.threads.threads};
}

// The even share of cut i of n, where the cuts would fall if every byte
// were white space.
std::size_t even_cut(std::size_t size, int i, int n) {
  return size * static_cast<std::size_t>(i) / static_cast<std::size_t>(n);
}

// Short filler words from the rack and a few other bytes, with `what`
// written across every even cut of every count from 2 to 16, so that the
// cuts fall inside it.
std::string straddled(std::mt19937& rng, std::size_t size, const std::string& what) {
  const std::string alphabet = "aetrsqAETRSQbx'\xe9";
  const std::string spaces = " \n\t\r\v\f";
  std::string text;
  while (text.size() < size) {
    for (auto len = 1 + rng() % 5; len > 0; --len) text += alphabet[rng() % alphabet.size()];
    text += spaces[rng() % (rng() % 4 == 0 ? spaces.size() : 1)];
  }
  for (int n = 2; n <= 16; ++n) {
    for (int i = 1; i < n; ++i) {
      const std::size_t at = even_cut(size, i, n) - std::min(even_cut(size, i, n), rng() % 4 + 1);
      text.replace(at, what.size(), what);
    }
  }
  return text;
}

// Every permutation of "qatser" scores 20, more than any filler word.
std::string best_word(std::mt19937& rng) {
  std::string w = "qatser";
  std::shuffle(w.begin(), w.end(), rng);
  return " " + w + "\n";
}

TEST(Parallel, EveryThreadCountRanksAsOnePass) {
  std::mt19937 rng(2026);
  // 41 of each letter of "qatser": any piece of a run of them up to 249
  // bytes long fits, and outscores every filler word.
  std::string long_rack;
  while (long_rack.size() + 6 <= kMaxLetters) long_rack += "qatser";
  const auto rack_run = [&long_rack](std::size_t len) {
    std::string s;
    while (s.size() < len) s += long_rack;
    return s.substr(0, len);
  };
  struct Fixture {
    const char* name;
    std::string text;
    std::string letters;
    std::int32_t maxsize;
  };
  std::vector<Fixture> fixtures;
  // Tied best words scattered through the file, one across each cut.
  for (int k = 0; k < 3; ++k) {
    std::string text = straddled(rng, 96 << 10, best_word(rng));
    for (int i = 0; i < 30; ++i) {
      const std::string w = best_word(rng);
      text.replace(rng() % (text.size() - w.size()), w.size(), w);
    }
    fixtures.push_back({"tied words across the cuts", text, "aetrsq", 7});
  }
  // Over-long runs of rack letters across every cut: a piece of one would
  // outscore every word of the file.
  for (const std::size_t len : {250, 300, 1000}) {
    fixtures.push_back(
        {"runs across the cuts", straddled(rng, 96 << 10, " " + rack_run(len)), long_rack, 300});
  }
  // A run longer than a cut looks for white space: its cut is left out.
  fixtures.push_back({"runs longer than the probe",
                      straddled(rng, 256 << 10, " " + rack_run(kCutProbe + 100)), long_rack, 249});
  fixtures.push_back({"no white space at all", std::string(40 << 10, 'a'), "a", 249});
  fixtures.push_back({"long words across the cuts",
                      straddled(rng, 96 << 10, " " + long_rack + "\n"), long_rack, 249});

  for (const Fixture& f : fixtures) {
    const Outcome one = scan(f.text, f.letters, f.maxsize, 1);
    ASSERT_TRUE(one.ok);
    std::string model;
    for (const auto& [word, points] : testing::model_ranking(f.text, f.letters, f.maxsize)) {
      model += word + " " + std::to_string(points) + "\n";
    }
    ASSERT_EQ(one.out, model) << f.name;
    for (int threads = 2; threads <= 16; ++threads) {
      const Outcome many = scan(f.text, f.letters, f.maxsize, threads);
      EXPECT_TRUE(many.ok);
      EXPECT_EQ(many.out, one.out) << f.name << ", " << threads << " threads";
      EXPECT_LE(many.threads, threads);
    }
  }
}

TEST(Parallel, CutsFallJustAfterWhiteSpace) {
  std::mt19937 rng(5);
  const std::string text = straddled(rng, 200 << 10, " " + std::string(kCutProbe + 1, 'e'));
  const int fd = fd_with(text);
  for (int n = 1; n <= 16; ++n) {
    std::uint64_t cuts[kMaxThreads + 1];
    const int count = cut_ranges(fd, text.size(), n, cuts);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, n);
    EXPECT_EQ(cuts[0], 0u);
    EXPECT_EQ(cuts[count], text.size());
    for (int i = 1; i <= count; ++i) EXPECT_LT(cuts[i - 1], cuts[i]) << n << " " << i;
    for (int i = 1; i < count; ++i) {
      EXPECT_TRUE(is_space(static_cast<unsigned char>(text[static_cast<std::size_t>(cuts[i] - 1)])))
          << n << " " << i;
    }
  }
  ::close(fd);
  // The only white space past the even share is the last byte: a cut there
  // would leave the last range empty, so there is none.
  const std::string ends_spaced = std::string(6000, 'e') + " ";
  const int ends_fd = fd_with(ends_spaced);
  {
    std::uint64_t cuts[kMaxThreads + 1];
    EXPECT_EQ(cut_ranges(ends_fd, ends_spaced.size(), 2, cuts), 1);
    EXPECT_EQ(cuts[1], ends_spaced.size());
  }
  ::close(ends_fd);
  // White space everywhere: as many ranges as asked for, one for one, each
  // cut within a word of its even share.
  std::string spaced;
  for (int i = 0; i < 100001; ++i) spaced += "ab ";
  const int spaced_fd = fd_with(spaced);
  for (const int n : {1, 2, 7}) {
    std::uint64_t cuts[kMaxThreads + 1];
    ASSERT_EQ(cut_ranges(spaced_fd, spaced.size(), n, cuts), n);
    for (int i = 1; i < n; ++i) {
      const std::uint64_t even =
          spaced.size() * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(n);
      EXPECT_GE(cuts[i], even) << n << " " << i;
      EXPECT_LE(cuts[i], even + 2) << n << " " << i;
    }
  }
  // A descriptor that cannot be read gives no ranges at all.
  const std::string path = "/proc/self/fd/" + std::to_string(spaced_fd);
  const int write_only = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  std::uint64_t cuts[kMaxThreads + 1];
  EXPECT_EQ(cut_ranges(write_only, spaced.size(), 4, cuts), 0);
  ::close(write_only);
  ::close(spaced_fd);
}

// Fails the range that holds a given offset with a read error.
std::uint64_t fail_at = 0;
ReadResult failing_ranker(int fd, std::uint64_t from, std::uint64_t to, const Query& query,
                          Ranking& rank, const ReadOptions& options) {
  if (from <= fail_at && fail_at < to) return {ReadStatus::read_error, EIO, false};
  return rank_range(fd, from, to, query, rank, options);
}

TEST(Parallel, ReadErrorInAnyRangeFailsThePass) {
  std::mt19937 rng(9);
  const std::string text = straddled(rng, 64 << 10, best_word(rng));
  for (int threads = 2; threads <= 16; ++threads) {
    for (const std::uint64_t at :
         {std::uint64_t{0}, std::uint64_t{40000}, std::uint64_t{text.size() - 1}}) {
      fail_at = at;
      EXPECT_FALSE(scan(text, "aetrsq", 7, threads, failing_ranker).ok) << threads << " " << at;
    }
  }
  fail_at = UINT64_MAX;  // no range holds it
  EXPECT_TRUE(scan(text, "aetrsq", 7, 4, failing_ranker).ok);
  // A descriptor that cannot be read fails before any range is cut.
  const int fd = fd_with(text);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int write_only = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  Query query;
  query.maxsize = 7;
  ASSERT_TRUE(fillrack("aetrsq", query.have));
  Ranking rank;
  PassOptions options;
  options.threads.threads = 4;
  EXPECT_FALSE(rank_pass(write_only, query, rank, options).read.ok());
  ::close(write_only);
  ::close(fd);
}

// Fails the range that holds fail_at the first time it is asked for, with
// `first_failure`: no memory, as when its buffer cannot be had while the
// other threads hold theirs, or a read error that would not come again.
int failures_left = 0;
ReadStatus first_failure = ReadStatus::no_memory;
ReadResult failing_once_ranker(int fd, std::uint64_t from, std::uint64_t to, const Query& query,
                               Ranking& rank, const ReadOptions& options) {
  if (from <= fail_at && fail_at < to && failures_left > 0) {
    --failures_left;
    offer(rank, "partial", 99);  // what a failed range ranked is not kept
    return {first_failure, first_failure == ReadStatus::no_memory ? ENOMEM : EIO, false};
  }
  return rank_range(fd, from, to, query, rank, options);
}

// Only a range that had no memory is ranked again; a read error stands.
TEST(Parallel, OnlyARangeWithoutMemoryIsRankedAgain) {
  std::mt19937 rng(10);
  const std::string text = straddled(rng, 64 << 10, best_word(rng));
  const Outcome one = scan(text, "aetrsq", 7, 1);
  for (const ReadStatus failure : {ReadStatus::no_memory, ReadStatus::read_error}) {
    first_failure = failure;
    const bool ranked_again = failure == ReadStatus::no_memory;
    for (int threads = 2; threads <= 16; ++threads) {
      for (const std::uint64_t at :
           {std::uint64_t{0}, std::uint64_t{40000}, std::uint64_t{text.size() - 1}}) {
        fail_at = at;
        failures_left = 1;
        const Outcome got = scan(text, "aetrsq", 7, threads, failing_once_ranker);
        EXPECT_EQ(got.ok, ranked_again) << threads << " " << at;
        if (ranked_again) {
          EXPECT_EQ(got.out, one.out) << threads << " " << at;
        }
      }
    }
  }
  // No memory even once the other threads are done fails the pass.
  fail_at = 40000;
  first_failure = ReadStatus::no_memory;
  failures_left = 2;
  EXPECT_FALSE(scan(text, "aetrsq", 7, 4, failing_once_ranker).ok);
  fail_at = UINT64_MAX;
}

// The range that holds ends_at stops there, as if the file ended there
// (it shrank while being read); the ranges after it are read whole, as
// when they were read before it shrank.
std::uint64_t ends_at = 0;
ReadResult shrinking_ranker(int fd, std::uint64_t from, std::uint64_t to, const Query& query,
                            Ranking& rank, const ReadOptions& options) {
  if (from <= ends_at && ends_at < to) {
    ReadResult r = rank_range(fd, from, ends_at, query, rank, options);
    r.ended_early = true;
    return r;
  }
  return rank_range(fd, from, to, query, rank, options);
}

// shrinking_ranker, with a read error in the range that holds fail_at.
ReadResult shrinking_failing_ranker(int fd, std::uint64_t from, std::uint64_t to,
                                    const Query& query, Ranking& rank, const ReadOptions& options) {
  if (from <= fail_at && fail_at < to) return {ReadStatus::read_error, EIO, false};
  return shrinking_ranker(fd, from, to, query, rank, options);
}

// What a file ranks when it shrinks while read on threads: what the single
// pass ranks of the file up to where it ended, nothing after it.
TEST(Parallel, FileThatShrinksRanksAsOnePassToItsNewEnd) {
  std::mt19937 rng(12);
  std::string text = straddled(rng, 64 << 10, best_word(rng));
  // Better words past every point where the file ends, which must not count.
  for (std::size_t at = 48 << 10; at + 16 < text.size(); at += 1500) {
    text.replace(at, 8, " jazz\n  ");
  }
  for (int threads = 2; threads <= 8; ++threads) {
    for (const std::size_t end : {std::size_t{0}, std::size_t{20000}, std::size_t{40001}}) {
      // The file's new end, just after white space.
      const std::size_t new_end = text.find_first_of(" \n\t\r\v\f", end) + 1;
      ends_at = new_end;
      const Outcome want = scan(text.substr(0, new_end), "ajzz", 7, 1);
      const Outcome got = scan(text, "ajzz", 7, threads, shrinking_ranker);
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.out, want.out) << threads << " threads, the file ending at " << ends_at;
      // A read error past the new end is still one: it is never hidden.
      fail_at = text.size() - 1;
      EXPECT_FALSE(scan(text, "ajzz", 7, threads, shrinking_failing_ranker).ok) << threads;
      fail_at = UINT64_MAX;
    }
  }
  ends_at = UINT64_MAX;
}

// Appends `growth` to the file before the last range is read, as when the
// file grows while it is read.
std::string growth;
ReadResult growing_ranker(int fd, std::uint64_t from, std::uint64_t to, const Query& query,
                          Ranking& rank, const ReadOptions& options) {
  if (to == UINT64_MAX) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(::pwrite(fd, growth.data(), growth.size(), st.st_size),
              static_cast<ssize_t>(growth.size()));
  }
  return rank_range(fd, from, to, query, rank, options);
}

// A file that grows while it is read on threads: the last range reads on to
// its new end, as the single pass would.
TEST(Parallel, FileThatGrowsRanksAsOnePassToItsNewEnd) {
  std::mt19937 rng(13);
  const std::string text = straddled(rng, 64 << 10, best_word(rng));
  growth = " jazz\nqatser\njazz";  // the last word without white space after it
  const Outcome want = scan(text + growth, "ajzzqtesr", 7, 1);
  ASSERT_NE(want.out.find("jazz"), std::string::npos);
  for (int threads = 2; threads <= 8; ++threads) {
    const Outcome got = scan(text, "ajzzqtesr", 7, threads, growing_ranker);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.out, want.out) << threads << " threads";
  }
}

// Faults put into every read of the dictionary, through read_calls(): a
// read error (once, or on every read) at a given byte, in a cut point's
// probe or in a range's reads; reads that return at most a few bytes; and
// reads cut off by a signal.
enum class Fault : std::uint8_t { none, eio_once, eio_always, short_reads, eintr };
enum class Where : std::uint8_t { any, probe, range };

struct Injected {
  Fault fault = Fault::none;
  std::uint64_t byte = 0;  // the byte a failing read covers
  Where where = Where::any;
  std::size_t most = 0;  // for short reads
};

Injected injected;
std::atomic<bool> ranges_started{false};
std::atomic<bool> fired{false};
std::atomic<unsigned> calls{0};

ssize_t faulty(int fd, void* into, std::size_t n, std::uint64_t at, bool positional) {
  const Injected& f = injected;
  switch (f.fault) {
    case Fault::none:
      break;
    case Fault::eio_once:
    case Fault::eio_always: {
      // The probes are read before any range is.
      const bool in_probe = !ranges_started.load();
      const bool aimed = f.where == Where::any || (f.where == Where::probe) == in_probe;
      const bool covers = at <= f.byte && f.byte - at < n;
      if (aimed && covers && (f.fault == Fault::eio_always || !fired.exchange(true))) {
        errno = EIO;
        return -1;
      }
      break;
    }
    case Fault::short_reads:
      n = std::min(n, f.most);
      break;
    case Fault::eintr:
      if (calls.fetch_add(1) % 2 == 0) {
        errno = EINTR;
        return -1;
      }
      break;
  }
  return positional ? ::pread(fd, into, n, static_cast<off_t>(at)) : ::read(fd, into, n);
}

ssize_t faulty_read(int fd, void* into, std::size_t n) {
  return faulty(fd, into, n, static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_CUR)), false);
}

ssize_t faulty_pread(int fd, void* into, std::size_t n, off_t at) {
  return faulty(fd, into, n, static_cast<std::uint64_t>(at), true);
}

ReadResult marking_ranker(int fd, std::uint64_t from, std::uint64_t to, const Query& query,
                          Ranking& rank, const ReadOptions& options) {
  ranges_started = true;
  return rank_range(fd, from, to, query, rank, options);
}

// The reads go through `faulty` while one of these lives.
class FaultyReads {
 public:
  // A pass on `threads` threads with `fault`.
  Outcome scan(std::string_view text, std::string_view letters, std::int32_t maxsize, int threads,
               const Injected& fault) const {
    injected = fault;
    ranges_started = false;
    fired = false;
    calls = 0;
    return ::skorvel::scan(text, letters, maxsize, threads, marking_ranker);
  }

 private:
  testing::ReadsThrough through_{{faulty_read, faulty_pread}};
};

std::string describe(const Injected& f) {
  const char* const what[] = {"no fault", "EIO once", "EIO always", "short reads", "EINTR"};
  const char* const where[] = {"", " in a probe", " in a range"};
  std::string s = what[static_cast<int>(f.fault)];
  if (f.fault == Fault::short_reads) return s + " of " + std::to_string(f.most);
  if (f.fault == Fault::eintr) return s;
  return s + " at byte " + std::to_string(f.byte) + where[static_cast<int>(f.where)];
}

// The reads of the ranges, as the kernel sees them.
struct RangeRead {
  std::uintptr_t into;
  std::size_t n;
  std::uint64_t at;
};
std::mutex range_reads_lock;
std::vector<RangeRead> range_reads;

ssize_t recording_pread(int fd, void* into, std::size_t n, off_t at) {
  if (ranges_started.load()) {
    const std::lock_guard<std::mutex> hold(range_reads_lock);
    range_reads.push_back(
        {reinterpret_cast<std::uintptr_t>(into), n, static_cast<std::uint64_t>(at)});
  }
  return ::pread(fd, into, n, at);
}

// A range that starts anywhere is read a whole page at a time after its
// first read, into a block that starts on a cache line, which the page
// cache copies fastest: only a range's last read ends inside a page.
TEST(Parallel, RangesAreReadInWholePagesIntoAlignedBlocks) {
  std::mt19937 rng(4096);
  const std::string text = straddled(rng, std::size_t{3} << 20, best_word(rng));
  const Outcome one = scan(text, "qatser", 7, 1);
  for (const int threads : {2, 7, 8, 16}) {
    range_reads.clear();
    ranges_started = false;
    Outcome r;
    {
      const testing::ReadsThrough through({read_calls().read, recording_pread});
      r = scan(text, "qatser", 7, threads, marking_ranker);
    }
    EXPECT_EQ(r.out, one.out) << threads << " threads";
    ASSERT_EQ(r.threads, threads);
    int inside_a_page = 0;
    for (const RangeRead& rd : range_reads) {
      EXPECT_EQ(rd.into % 64, 0U) << threads << " threads, read at " << rd.at;
      inside_a_page += (rd.at + rd.n) % 4096 != 0 ? 1 : 0;
    }
    EXPECT_GT(range_reads.size(), static_cast<std::size_t>(2 * threads));
    EXPECT_LE(inside_a_page, threads) << threads << " threads";
  }
}

// Every read block, less the word it may carry out to the next, is long
// enough for a block of each column screen, on any number of threads: a
// read just short of one goes by the row screen, which with every word
// examined takes a fifth longer.
TEST(Parallel, EveryReadBlockMakesAColumnBlock) {
  int screens = 0;
  for (const Kernel k : kAllKernels) {
    const ColumnGeometry* const g = column_geometry(k);
    if (g == nullptr) continue;
    ++screens;
    for (int threads = 1; threads <= kMaxThreads; ++threads) {
      EXPECT_NE(column_stride(*g, thread_block_size(threads) - kMaxWord), 0U)
          << kernel_name(k) << ", " << threads << " threads";
    }
    EXPECT_NE(column_stride(*g, kRampBlock - kMaxWord), 0U) << kernel_name(k);
    EXPECT_NE(column_stride(*g, kBlockSize - kMaxWord), 0U) << kernel_name(k);
  }
  if (screens == 0) GTEST_SKIP() << "no kernel of this build screens by columns";
}

// Whatever the reads do, the threaded pass prints what the single pass
// prints with the same fault, or fails where it fails; and a file system
// that returns short reads or is interrupted costs no thread.
TEST(ParallelFaults, EveryThreadCountFailsOrRanksAsOnePass) {
  std::mt19937 rng(20);
  std::string long_rack;
  while (long_rack.size() + 6 <= kMaxLetters) long_rack += "qatser";
  // Runs of 300 bytes across every cut: a probe must read past 255 bytes
  // to find its white space.
  const std::string text = straddled(rng, 64 << 10, " " + std::string(300, 'q'));
  const int fd = fd_with(text);
  const FaultyReads reads;
  for (const int threads : {1, 2, 4, 8}) {
    std::uint64_t cuts[kMaxThreads + 1];
    injected = Injected{};
    const int n = cut_ranges(fd, text.size(), threads, cuts);
    ASSERT_EQ(n, threads) << "the fixture has white space near every cut";
    std::vector<Injected> faults;
    for (const Fault fault : {Fault::eio_once, Fault::eio_always}) {
      for (int i = 0; i < n; ++i) {
        for (const std::uint64_t byte :
             {cuts[i], cuts[i] + (cuts[i + 1] - cuts[i]) / 2, cuts[i + 1] - 1}) {
          faults.push_back({fault, byte, Where::range, 0});
        }
        if (i > 0) faults.push_back({fault, cuts[i], Where::probe, 0});
      }
    }
    for (const std::size_t most : {1, 3, 255})
      faults.push_back({Fault::short_reads, 0, Where::any, most});
    faults.push_back({Fault::eintr, 0, Where::any, 0});
    for (const Injected& f : faults) {
      Injected in_one_pass = f;
      in_one_pass.where = Where::any;
      const Outcome one = reads.scan(text, long_rack, 300, 1, in_one_pass);
      const bool read_error = f.fault == Fault::eio_once || f.fault == Fault::eio_always;
      ASSERT_EQ(one.ok, !read_error) << describe(f);
      // One thread is the single pass, which reads no probe.
      const Outcome many =
          reads.scan(text, long_rack, 300, threads, threads == 1 ? in_one_pass : f);
      EXPECT_EQ(many.ok, one.ok) << threads << " threads, " << describe(f);
      if (one.ok) {
        EXPECT_EQ(many.out, one.out) << threads << " threads, " << describe(f);
        EXPECT_EQ(many.threads, threads) << describe(f);
      }
    }
  }
  ::close(fd);
}

TEST(ThreadChoice, ByFileAndEnvironment) {
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    bool regular;
    std::uint64_t size;
    int cpus;
    const char* forced;
    int threads;
    const char* refused;
  };
  const Case cases[] = {
      // With nothing forced: threads only for a regular file of 64 MiB or
      // more, one per 8 MiB, sixteen at most, no more than the processors.
      {true, 3 * MiB, 16, "", 1, ""},
      {true, 64 * MiB - 1, 16, "", 1, ""},
      {true, 64 * MiB, 16, "", 8, ""},
      {true, 64 * MiB + 1, 16, "", 8, ""},
      {true, 1024 * MiB, 16, "", 16, ""},
      {true, 1024 * MiB, 17, "", 16, ""},
      {true, 1024 * MiB, 15, "", 15, ""},
      {true, 1024 * MiB, 64, "", 16, ""},
      {true, 96 * MiB, 64, "", 12, ""},
      {true, 1024 * MiB, 2, "", 2, ""},
      {true, 1024 * MiB, 1, "", 1, ""},
      {true, 1024 * MiB, 0, "", 1, ""},
      {false, 0, 16, "", 1, ""},
      // A forced count, whatever the processors.
      {true, 1024 * MiB, 16, "1", 1, ""},
      {false, 0, 16, "1", 1, ""},
      {true, 1024 * MiB, 2, "16", 16, ""},
      {true, 64 * 1024, 1, "16", 16, ""},
      {true, 64 * 1024 - 1, 1, "16", 15, "file too small"},
      {true, 3 * MiB, 16, "64", 64, ""},
      {true, 3 * MiB, 16, "9", 9, ""},
      {true, 8191, 16, "4", 1, "file too small"},
      {true, 0, 16, "4", 1, "file too small"},  // a procfs file
      {false, 0, 16, "4", 1, "not a regular file"},
      {false, 0, 16, "2", 1, "not a regular file"},
      // Not a count: as if nothing were forced.
      {true, 1024 * MiB, 16, "0", 16, "not a thread count"},
      {true, 1024 * MiB, 64, "65", 16, "not a thread count"},
      {true, 3 * MiB, 16, "-2", 1, "not a thread count"},
      {true, 3 * MiB, 16, "4x", 1, "not a thread count"},
      {true, 3 * MiB, 16, " 4", 1, "not a thread count"},
      {true, 3 * MiB, 16, "4294967300", 1, "not a thread count"},  // 4 if it wrapped
  };
  for (const Case& c : cases) {
    const ThreadChoice t = choose_threads(c.regular, c.size, c.cpus, c.forced);
    EXPECT_EQ(t.threads, c.threads) << c.size << " " << c.forced;
    EXPECT_EQ(t.refused, c.refused) << c.size << " " << c.forced;
    EXPECT_EQ(t.forced, c.forced);
  }
}

}  // namespace
}  // namespace skorvel
