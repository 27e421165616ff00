// SPDX-License-Identifier: MIT
// The reader: every word once, in order, whatever the block edges.
#include "reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model.hpp"
#include "support.hpp"

namespace skorvel {
namespace {

using testing::fd_with;
using testing::ReadsThrough;
using Words = std::vector<std::string>;

void collect(void* ctx, const char* word, std::size_t len) {
  static_cast<Words*>(ctx)->emplace_back(word, len);
}

WordFilter keep_everything(std::size_t maxlen) {
  WordFilter f;
  f.maxlen = maxlen;
  for (int c = 0; c < 256; ++c) f.keep[c] = !is_space(static_cast<unsigned char>(c));
  return f;
}

Words read_all(std::string_view text, const WordFilter& filter, std::size_t blocksize,
               Kernel kernel = Kernel::scalar_mask) {
  Words words;
  const int fd = fd_with(text);
  EXPECT_TRUE(read_words(fd, filter, WordSink{collect, &words}, {kernel, blocksize}).ok());
  ::close(fd);
  return words;
}

// The reference: split on the six white-space bytes, keep the runs that
// are short enough and made of kept bytes only.
Words reference(std::string_view text, const WordFilter& filter) {
  Words words;
  for (const std::string_view word : testing::split_words(text)) {
    const bool kept = std::all_of(word.begin(), word.end(), [&filter](char c) {
      return filter.keep[static_cast<unsigned char>(c)];
    });
    if (kept && word.size() <= filter.maxlen) words.emplace_back(word);
  }
  return words;
}

// 0 asks for as little as can be read: one byte at a time, as 1 does.
const std::size_t kBlockSizes[] = {0, 1, 2, 3, 5, 16, 63, 64, 65, 249, 250, 251, 4096, kBlockSize};

TEST(Reader, EverySeparatorAndNoFinalSeparator) {
  const std::string text = "one two\tthree\nfour\vfive\fsix\rseven\r\n\n  eight";
  const Words expected = {"one", "two", "three", "four", "five", "six", "seven", "eight"};
  for (const std::size_t bs : kBlockSizes) {
    EXPECT_EQ(read_all(text, keep_everything(249), bs), expected) << "block " << bs;
  }
}

TEST(Reader, EmptyAndBlankInputsGiveNoWords) {
  for (const std::string_view text : {"", " ", "\n\n\n", " \t\n\v\f\r"}) {
    for (const std::size_t bs : kBlockSizes) {
      EXPECT_TRUE(read_all(text, keep_everything(249), bs).empty());
    }
  }
}

TEST(Reader, RunsAroundTheLongestWord) {
  // 248 and 249 bytes are words; 250 and 251 are skipped whole, with no
  // piece of them handed on, wherever the block edges fall, whatever the
  // filter's length.
  for (const std::size_t len : {248u, 249u, 250u, 251u}) {
    const std::string run(len, 'q');
    // "ab RUN\ncd RUNef\ngh RUN", the last run at the end of the input.
    std::string text;
    Words expected;
    for (const auto& [word, suffix] : {std::pair{"ab", ""}, {"cd", "ef"}, {"gh", ""}}) {
      const std::string after = run + suffix;
      text += (text.empty() ? "" : "\n") + std::string(word) + " " + after;
      expected.emplace_back(word);
      if (after.size() <= 249) expected.push_back(after);
    }
    // A filter that would let longer words through changes nothing.
    for (const std::size_t maxlen : {std::size_t{249}, std::size_t{250}, SIZE_MAX}) {
      for (const std::size_t bs : kBlockSizes) {
        EXPECT_EQ(read_all(text, keep_everything(maxlen), bs), expected)
            << "run " << len << " block " << bs << " maxlen " << maxlen;
      }
    }
  }
}

TEST(Reader, LongRunThenWord) {
  const std::string text = std::string(249, 'q') + "tea rat";
  for (const std::size_t bs : kBlockSizes) {
    EXPECT_EQ(read_all(text, keep_everything(249), bs), Words{"rat"}) << bs;
  }
}

TEST(Reader, NulIsAnOrdinaryByte) {
  const std::string text("ab\0cd ef\0 \0 gh", 14);
  const Words expected = {std::string("ab\0cd", 5), std::string("ef\0", 3), std::string(1, '\0'),
                          "gh"};
  for (const std::size_t bs : kBlockSizes) {
    EXPECT_EQ(read_all(text, keep_everything(249), bs), expected) << bs;
  }
  WordFilter letters_only = keep_everything(249);
  letters_only.keep[0] = false;
  EXPECT_EQ(read_all(text, letters_only, 3), Words{"gh"});
}

TEST(Reader, LengthAndKeepSetFilter) {
  WordFilter f;
  f.maxlen = 3;
  for (const char c : std::string("aetAET")) f.keep[static_cast<unsigned char>(c)] = true;
  const std::string text = "tea teat eat Ate at a tease tax T aet-\n";
  for (const std::size_t bs : kBlockSizes) {
    EXPECT_EQ(read_all(text, f, bs), (Words{"tea", "eat", "Ate", "at", "a", "T"})) << bs;
  }
  f.maxlen = 0;
  EXPECT_TRUE(read_all(text, f, 7).empty());
}

TEST(Reader, WordsArriveOnceInOrderAcrossEveryBlockSize) {
  std::mt19937 rng(2026);
  const std::string alphabet = std::string("aAbBzZ\0\x80\xff-'", 11) + " \t\n\v\f\r";
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const auto size = std::uniform_int_distribution<std::size_t>(0, 3000)(rng);
    while (text.size() < size) {
      const auto kind = rng() % 8;
      if (kind == 0)
        text.append(240 + rng() % 20, "ab"[rng() % 2]);  // around the limit
      else
        text += alphabet[rng() % alphabet.size()];
    }
    WordFilter f = keep_everything(rng() % 250);
    if (round % 2 != 0) {
      for (int c = 0; c < 256; ++c) f.keep[c] = f.keep[c] && rng() % 3 != 0;
    }
    const Words expected = reference(text, f);
    for (const std::size_t bs :
         {std::size_t{1}, std::size_t{7}, std::size_t{250}, std::size_t{1000}, kBlockSize}) {
      ASSERT_EQ(read_all(text, f, bs), expected) << "round " << round << " block " << bs;
    }
  }
}

TEST(Reader, StreamFedPiecesOfAnySizeGivesTheSameWords) {
  // A stream fed from outside gets pieces of whatever size its source
  // has, often shorter than its block: the words must not depend on them.
  std::mt19937 rng(18);
  for (int round = 0; round < 100; ++round) {
    std::string text;
    const auto size = std::uniform_int_distribution<std::size_t>(0, 2000)(rng);
    while (text.size() < size) {
      text.append(rng() % 30 == 0 ? 245 + rng() % 10 : 1 + rng() % 9, "qz\x80"[rng() % 3]);
      text += " \n\r"[rng() % 3];
    }
    if (rng() % 2 != 0) text.append(1 + rng() % 5, 'q');  // no final white space
    const WordFilter f = keep_everything(rng() % 250);
    const Words expected = reference(text, f);
    for (const std::size_t bs : {std::size_t{1}, std::size_t{5}, std::size_t{256}}) {
      Words words;
      WordStream stream(f, WordSink{collect, &words}, {Kernel::scalar_mask, bs});
      ASSERT_TRUE(stream.ok());
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min(text.size() - at, 1 + rng() % stream.blocksize());
        std::memcpy(stream.block(), text.data() + at, n);
        stream.take(n);
        at += n;
      }
      stream.finish();
      ASSERT_EQ(words, expected) << "round " << round << " block " << bs;
    }
  }
}

TEST(Reader, WordsAcrossTheEndOfTheSmallFirstReads) {
  // The first kRampBytes are read in smaller blocks than the rest.
  std::mt19937 rng(4);
  std::string text;
  while (text.size() < kRampBytes + 3 * kBlockSize) {
    text.append(rng() % 40 == 0 ? 250 + rng() % 10 : 1 + rng() % 12, "ab"[rng() % 2]);
    text += " \n"[rng() % 2];
  }
  const WordFilter f = keep_everything(249);
  const Words expected = reference(text, f);
  EXPECT_EQ(read_all(text, f, kBlockSize), expected);
  for (const std::size_t shift : {std::size_t{1}, std::size_t{100}, std::size_t{255}}) {
    const std::string moved = std::string(shift, ' ') + text;
    EXPECT_EQ(read_all(moved, f, kBlockSize), expected) << shift;
  }
}

TEST(Reader, RangeIsReadAloneAndLeavesTheFilePosition) {
  const std::string text = "one two three\nfour " + std::string(300, 'q') + " five six";
  const int fd = fd_with(text);
  const auto range = [&](std::uint64_t from, std::uint64_t to, std::size_t bs) {
    Words words;
    EXPECT_TRUE(read_range(fd, from, to, keep_everything(249), WordSink{collect, &words},
                           {Kernel::scalar_mask, bs})
                    .ok());
    return words;
  };
  const auto four = text.find("four");
  const auto five = text.find("five");
  for (const std::size_t bs : kBlockSizes) {
    EXPECT_EQ(range(0, text.size(), bs), (Words{"one", "two", "three", "four", "five", "six"}));
    EXPECT_EQ(range(4, four, bs), (Words{"two", "three"})) << bs;
    EXPECT_EQ(range(four, five, bs), Words{"four"}) << bs;
    EXPECT_EQ(range(five, UINT64_MAX, bs), (Words{"five", "six"})) << bs;
    EXPECT_TRUE(range(four, four, bs).empty());
    EXPECT_TRUE(range(five, four, bs).empty());
  }
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  ::close(fd);
}

// A range that reaches past the end of the file, as when the file shrank
// after it was cut, says so; one that ends where the file does, does not.
TEST(Reader, RangeSaysWhenTheFileEndsBeforeIt) {
  const std::string text = "one two three\n";
  const int fd = fd_with(text);
  struct Case {
    std::uint64_t from, to;
    bool ended_early;
  };
  const Case cases[] = {{0, text.size(), false},    {4, text.size(), false},
                        {0, text.size() + 1, true}, {4, UINT64_MAX, true},
                        {text.size(), 100, true},   {200, 300, true}};
  for (const Case& c : cases) {
    Words words;
    const ReadResult r = read_range(fd, c.from, c.to, keep_everything(249),
                                    WordSink{collect, &words}, {Kernel::scalar_mask, 4});
    EXPECT_TRUE(r.ok()) << c.from << " " << c.to;
    EXPECT_EQ(r.ended_early, c.ended_early) << c.from << " " << c.to;
  }
  ::close(fd);
}

// pread() that returns at most `most` bytes, and is cut off by a signal
// before every other read when `interrupt` is set.
std::size_t most = 0;
bool interrupt = false;
int reads = 0;
ssize_t stingy_pread(int fd, void* into, std::size_t n, off_t at) {
  if (interrupt && reads++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::pread(fd, into, std::min(n, most), at);
}

// pread() that returns one byte, then fails once with EIO, then reads.
int flaky_calls = 0;
ssize_t flaky_pread(int fd, void* into, std::size_t n, off_t at) {
  if (++flaky_calls == 2) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, into, flaky_calls == 1 ? 1 : n, at);
}

// read_at reads all it is asked for, or up to the end of the file, however
// little each read returns.
TEST(Reader, ReadAtFillsItsSpanOverShortReads) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  const int fd = fd_with(text);
  {
    const ReadsThrough through({read_calls().read, stingy_pread});
    for (const bool signals : {false, true}) {
      for (const std::size_t cap :
           {std::size_t{1}, std::size_t{3}, std::size_t{255}, text.size()}) {
        most = cap;
        interrupt = signals;
        std::string got(4096, '\0');
        EXPECT_EQ(read_at(fd, got.data(), got.size(), 100), 4096) << cap;
        EXPECT_EQ(got, text.substr(100, 4096)) << cap;
        // Past the end: what there is.
        EXPECT_EQ(read_at(fd, got.data(), got.size(), text.size() - 10), 10) << cap;
        EXPECT_EQ(got.substr(0, 10), text.substr(text.size() - 10)) << cap;
        EXPECT_EQ(read_at(fd, got.data(), got.size(), text.size() + 10), 0) << cap;
      }
    }
  }
  // A read error, with its errno.
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  char byte = 0;
  EXPECT_EQ(read_at(dir, &byte, 1, 0), -1);
  EXPECT_EQ(errno, EISDIR);
  ::close(dir);
  // A read error part of the way fails the span, though a read after it
  // would succeed.
  {
    const ReadsThrough through({read_calls().read, flaky_pread});
    std::string got(64, '\0');
    EXPECT_EQ(read_at(fd, got.data(), got.size(), 0), -1);
    EXPECT_EQ(errno, EIO);
  }
  ::close(fd);
}

TEST(Reader, ReadErrorIsReported) {
  // A directory opens, then fails every read with EISDIR.
  const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  Words words;
  EXPECT_FALSE(read_words(fd, keep_everything(249), WordSink{collect, &words}, {}).ok());
  EXPECT_FALSE(read_range(fd, 0, 100, keep_everything(249), WordSink{collect, &words},
                          {Kernel::scalar_mask, 64})
                   .ok());
  ::close(fd);
}

// A file past 4 GiB, opened and read through the reader's own calls, from
// the start and by range: a 32-bit build needs a 64-bit off_t for each.
// Its first 4 GiB are a hole, which reads as NUL bytes, one over-long run,
// and its only words come after. The file is in memory (a memfd, opened
// again by its /proc path), where a hole takes no room and reads fast,
// even when first read.
TEST(Reader, WordsPastFourGibibytes) {
  const int fd = fd_with("");
  const std::string words = "\ntea at\n";
  ASSERT_EQ(::pwrite(fd, words.data(), words.size(), off_t{1} << 32),
            static_cast<ssize_t>(words.size()))
      << std::strerror(errno);
  const int rd = open_dictionary(("/proc/self/fd/" + std::to_string(fd)).c_str());
  ::close(fd);
  ASSERT_GE(rd, 0) << "open_dictionary refused a file of 4 GiB";
  Words got;
  EXPECT_TRUE(read_words(rd, keep_everything(249), WordSink{collect, &got}, {}).ok());
  EXPECT_EQ(got, (Words{"tea", "at"}));
  // A range past 4 GiB, as a thread reads it.
  const std::uint64_t at = std::uint64_t{1} << 32;
  Words range;
  EXPECT_TRUE(
      read_range(rd, at, at + words.size(), keep_everything(249), WordSink{collect, &range}, {})
          .ok());
  EXPECT_EQ(range, (Words{"tea", "at"}));
  ::close(rd);
}

TEST(Reader, OpenRefusesMissingFilesAndDirectories) {
  EXPECT_LT(open_dictionary("/nonexistent/words-en.txt"), 0);
  EXPECT_LT(open_dictionary("/"), 0);
  const int fd = open_dictionary("/dev/null");
  EXPECT_GE(fd, 0);
  ::close(fd);
}

}  // namespace
}  // namespace skorvel
