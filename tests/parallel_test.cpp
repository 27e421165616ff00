// SPDX-License-Identifier: MIT
// The parallel pass: the same ranking as one straight pass for every
// thread count, wherever the cuts fall, and a read error in any range.
#include "parallel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "model.hpp"
#include "support.hpp"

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
  LetterTally have;
  EXPECT_TRUE(fillrack(letters, have));
  Ranking rank;
  ThreadChoice choice;
  choice.threads = threads;
  const int fd = fd_with(text);
  Outcome r;
  r.ok = rank_words_parallel(fd, have, maxsize, rank, choice, kernel_choice().kernel, ranker);
  ::close(fd);
  r.out = printed(rank);
  r.threads = choice.threads;
  return r;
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
    for (int i = 1; i < count; ++i) {
      EXPECT_LT(cuts[i - 1], cuts[i]);
      EXPECT_TRUE(is_space(static_cast<unsigned char>(text[static_cast<std::size_t>(cuts[i] - 1)])))
          << n << " " << i;
    }
  }
  ::close(fd);
  // White space everywhere: as many ranges as asked for, and one for one.
  std::string spaced;
  for (int i = 0; i < 100000; ++i) spaced += "ab ";
  const int spaced_fd = fd_with(spaced);
  for (const int n : {1, 2, 7}) {
    std::uint64_t cuts[kMaxThreads + 1];
    EXPECT_EQ(cut_ranges(spaced_fd, spaced.size(), n, cuts), n);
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

// Fails the range that holds a given offset.
std::uint64_t fail_at = 0;
bool failing_ranker(int fd, std::uint64_t from, std::uint64_t to, const LetterTally& have,
                    std::int32_t maxsize, Ranking& rank, std::size_t blocksize, Kernel kernel) {
  if (from <= fail_at && fail_at < to) return false;
  return rank_range(fd, from, to, have, maxsize, rank, blocksize, kernel);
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
  LetterTally have;
  ASSERT_TRUE(fillrack("aetrsq", have));
  Ranking rank;
  ThreadChoice choice;
  choice.threads = 4;
  EXPECT_FALSE(rank_words_parallel(write_only, have, 7, rank, choice));
  ::close(write_only);
  ::close(fd);
}

// Fails the range that holds fail_at the first time it is asked for, as
// when its buffer cannot be had while the other threads hold theirs.
int failures_left = 0;
bool failing_once_ranker(int fd, std::uint64_t from, std::uint64_t to, const LetterTally& have,
                         std::int32_t maxsize, Ranking& rank, std::size_t blocksize,
                         Kernel kernel) {
  if (from <= fail_at && fail_at < to && failures_left > 0) {
    --failures_left;
    offer(rank, "partial", 99);  // what a failed range ranked is not kept
    return false;
  }
  return rank_range(fd, from, to, have, maxsize, rank, blocksize, kernel);
}

TEST(Parallel, RangeThatFailsOnceIsRankedAgain) {
  std::mt19937 rng(10);
  const std::string text = straddled(rng, 64 << 10, best_word(rng));
  const Outcome one = scan(text, "aetrsq", 7, 1);
  for (int threads = 2; threads <= 16; ++threads) {
    for (const std::uint64_t at :
         {std::uint64_t{0}, std::uint64_t{40000}, std::uint64_t{text.size() - 1}}) {
      fail_at = at;
      failures_left = 1;
      const Outcome got = scan(text, "aetrsq", 7, threads, failing_once_ranker);
      EXPECT_TRUE(got.ok) << threads << " " << at;
      EXPECT_EQ(got.out, one.out) << threads << " " << at;
    }
  }
  fail_at = UINT64_MAX;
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
      // With nothing forced: threads only for a big regular file.
      {true, 3 * MiB, 16, "", 1, ""},
      {true, kParallelSize - 1, 16, "", 1, ""},
      {true, kParallelSize, 16, "", 8, ""},
      {true, 1024 * MiB, 16, "", kDefaultMaxThreads, ""},
      {true, 1024 * MiB, 64, "", kDefaultMaxThreads, ""},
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
      {true, 8191, 16, "4", 1, "file too small"},
      {true, 0, 16, "4", 1, "file too small"},  // a procfs file
      {false, 0, 16, "4", 1, "not a regular file"},
      {false, 0, 16, "2", 1, "not a regular file"},
      // Not a count: as if nothing were forced.
      {true, 1024 * MiB, 16, "0", kDefaultMaxThreads, "not a thread count"},
      {true, 1024 * MiB, 64, "65", kDefaultMaxThreads, "not a thread count"},
      {true, 3 * MiB, 16, "-2", 1, "not a thread count"},
      {true, 3 * MiB, 16, "4x", 1, "not a thread count"},
      {true, 3 * MiB, 16, " 4", 1, "not a thread count"},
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
