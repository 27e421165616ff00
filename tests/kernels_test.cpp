// SPDX-License-Identifier: MIT
// Every kernel this CPU can run must find exactly what the scalar kernel
// finds, on any input, with any filter and any block size.
#include "kernels/kernels.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernels/internal.hpp"
#include "letters.hpp"
#include "reader.hpp"
#include "support.hpp"

namespace skorvel {
namespace {

using Found = std::vector<std::string>;

struct Collector {
  Found words;
  // Raises the floor to the score of every word handed on, as the ranking
  // does, so that kernels are also compared while the floor moves.
  std::int32_t floor = kNoFloor;
  bool raise = false;
  const WordFilter* filter = nullptr;
};

std::int32_t score_of(const char* word, std::size_t len, const WordFilter& filter) {
  std::int32_t wordscore = 0;
  for (std::size_t i = 0; i < len; ++i)
    wordscore += filter.byte_score[static_cast<unsigned char>(word[i])];
  return wordscore;
}

void collect(void* ctx, const char* word, std::size_t len) {
  auto& c = *static_cast<Collector*>(ctx);
  c.words.emplace_back(word, len);
  if (c.raise) c.floor = std::max(c.floor, score_of(word, len, *c.filter) - 2);
}

Found run(Kernel k, std::string_view text, WordFilter filter, bool raise, std::size_t blocksize,
          std::int32_t floor = kNoFloor) {
  Collector c;
  c.floor = floor;
  c.raise = raise;
  c.filter = &filter;
  filter.floor = &c.floor;
  const int fd = testing::fd_with(text);
  EXPECT_TRUE(read_words(fd, filter, WordSink{collect, &c}, blocksize, k));
  ::close(fd);
  return c.words;
}

std::string random_text(std::mt19937& rng, std::size_t size) {
  static const std::vector<std::string> words = {
      "tea", "QATS", "rate", "Star", "at", "a", "quiz", "jazz", "don't", "x-ray", "caf\xc3\xa9"};
  static const std::string spaces = " \t\n\v\f\r";
  std::string text;
  while (text.size() < size) {
    switch (rng() % 6) {
      case 0:
        text += words[rng() % words.size()];
        break;
      case 1:
        text += static_cast<char>(rng() % 256);
        break;
      case 2:
        text.append(245 + rng() % 10, "aEz"[rng() % 3]);
        break;
      case 3:
        text += std::string(1 + rng() % 3, '\0');
        break;
      default:
        text += spaces[rng() % spaces.size()];
        break;
    }
    if (rng() % 2 != 0) text += spaces[rng() % spaces.size()];
  }
  return text;
}

WordFilter random_filter(std::mt19937& rng) {
  WordFilter f;
  f.maxlen = rng() % 4 == 0 ? 249 : rng() % 20;
  const int kind = static_cast<int>(rng() % 4);
  for (int c = 0; c < 256; ++c) {
    if (is_space(static_cast<unsigned char>(c))) continue;
    if (kind == 0)
      f.keep[c] = true;  // every byte
    else if (kind == 1)
      f.keep[c] = letter_index(static_cast<unsigned char>(c)) >= 0 && rng() % 2;
    else if (kind == 2)
      f.keep[c] = rng() % 3 != 0;  // any set, high bytes too
    else
      f.keep[c] = c < 128 && rng() % 3 != 0;  // any set of bytes 0-127, NUL too
  }
  // Scores by the low five bits of a byte, as the letters' are, or any
  // score for any byte; now and then heavy enough that running sums of a
  // few bytes pass 255.
  const unsigned top = rng() % 3 == 0 ? 64 : 16;
  std::array<std::uint8_t, 32> by_low{};
  for (auto& s : by_low) s = static_cast<std::uint8_t>(rng() % top);
  const bool any = rng() % 4 == 0;
  for (int c = 0; c < 256; ++c)
    f.byte_score[c] = any ? static_cast<std::uint8_t>(rng() % top) : by_low[c & 31];
  return f;
}

// The letters of `keep` (either case) kept, every letter scored as in the
// game.
WordFilter letters_filter(std::string_view keep, std::size_t maxlen) {
  WordFilter f;
  f.maxlen = maxlen;
  for (const char c : keep) {
    f.keep[static_cast<unsigned char>(c)] = true;
    f.keep[static_cast<unsigned char>(c) ^ 0x20U] = true;
  }
  for (int c = 0; c < 256; ++c) {
    const int i = letter_index(static_cast<unsigned char>(c));
    f.byte_score[c] = static_cast<std::uint8_t>(i >= 0 ? score[i] : 0);
  }
  return f;
}

std::vector<Kernel> others() {
  std::vector<Kernel> ks;
  for (const Kernel k : kAllKernels) {
    if (k != Kernel::scalar && kernel_supported(k)) ks.push_back(k);
  }
  return ks;
}

TEST(Kernels, ScalarIsAlwaysThereAndNamesRoundTrip) {
  EXPECT_TRUE(kernel_supported(Kernel::scalar));
  // Unforced, the choice is the last kernel of the list that this CPU runs.
  const Kernel best = choose_kernel("").kernel;
  EXPECT_TRUE(kernel_supported(best));
  for (const Kernel k : kAllKernels) {
    if (k > best) {
      EXPECT_FALSE(kernel_supported(k)) << kernel_name(k);
    }
  }
  for (const Kernel k : kAllKernels) {
    const KernelChoice c = choose_kernel(kernel_name(k));
    EXPECT_EQ(c.forced, kernel_name(k));
    if (kernel_supported(k)) {
      EXPECT_EQ(c.kernel, k) << kernel_name(k);
      EXPECT_EQ(c.refused, "");
    } else {
      EXPECT_EQ(c.kernel, choose_kernel("").kernel) << kernel_name(k);
      EXPECT_EQ(c.refused, "not supported by this CPU");
    }
  }
  std::cout << "kernels here:";
  for (const Kernel k : kAllKernels) {
    if (kernel_supported(k)) std::cout << ' ' << kernel_name(k);
  }
  std::cout << " (best " << kernel_name(choose_kernel("").kernel) << ")\n";
}

// Where the C library keeps no record of the CPU's features, the kernels
// are chosen from CPUID itself: both must say the same.
TEST(Kernels, CpuidProbeAgreesWithTheCLibrary) { EXPECT_EQ(probe_cpuid(), cpu_features()); }

TEST(Kernels, UnknownNamesAreRefusedNotGuessed) {
  for (const std::string_view name : {"AVX2", "avx", "neon ", "fastest"}) {
    const KernelChoice c = choose_kernel(name);
    EXPECT_EQ(c.kernel, choose_kernel("").kernel) << name;
    EXPECT_EQ(c.refused, "no such kernel") << name;
  }
  EXPECT_EQ(choose_kernel("").refused, "");
  EXPECT_EQ(choose_kernel("").forced, "");
}

TEST(Kernels, LowBitScoresOnlyWhenExact) {
  WordFilter f;
  f.keep['a'] = f.keep['A'] = true;
  f.byte_score['a'] = f.byte_score['A'] = 1;
  EXPECT_TRUE(prepare(f).by_low_bits);
  f.keep['!'] = true;  // '!' & 31 == 'a' & 31
  f.byte_score['!'] = 1;
  EXPECT_TRUE(prepare(f).by_low_bits);
  f.byte_score['!'] = 9;
  EXPECT_FALSE(prepare(f).by_low_bits);
  f.keep['!'] = false;  // bytes not kept are never scored
  EXPECT_TRUE(prepare(f).by_low_bits);
}

TEST(Kernels, AgreeWithScalarOnRandomInput) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(rng, rng() % 5000);
    const WordFilter f = random_filter(rng);
    const bool raise = rng() % 2 != 0;
    const Found expected = run(Kernel::scalar, text, f, raise, kBlockSize);
    for (const Kernel k : others()) {
      for (const std::size_t bs :
           {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{100}, kBlockSize}) {
        ASSERT_EQ(run(k, text, f, raise, bs), expected)
            << kernel_name(k) << " round " << round << " block " << bs;
      }
    }
  }
}

TEST(Kernels, AgreeOnRealWordsAtEveryAlignment) {
  std::string words;
  for (const char* w :
       {"tea", "qats", "Treas", "jazz", "quizzes", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    words += w;
    words += '\n';
  }
  const WordFilter f = letters_filter("aeqrstzjiu", 249);
  for (std::size_t shift = 0; shift < 70; ++shift) {
    const std::string text = std::string(shift, ' ') + words;
    const Found expected = run(Kernel::scalar, text, f, false, kBlockSize);
    ASSERT_EQ(expected.size(), 6U);
    for (const Kernel k : others()) {
      EXPECT_EQ(run(k, text, f, false, kBlockSize), expected) << kernel_name(k) << " " << shift;
      EXPECT_EQ(run(k, text, f, true, 7), run(Kernel::scalar, text, f, true, 7)) << kernel_name(k);
    }
  }
}

TEST(Kernels, FloorDropsLightWords) {
  const WordFilter f = letters_filter("abcdefghijklmnopqrstuvwxyz", 249);
  const std::string text = "tea quiz at jazz " + std::string(40, 'q') + " zz\n";
  for (const Kernel k : kAllKernels) {
    if (!kernel_supported(k)) continue;
    Collector c;
    c.floor = 31;  // tea 3, quiz 31, at 2, jazz 40, 40 q's 600, zz 24
    c.filter = &f;
    WordFilter g = f;
    g.floor = &c.floor;
    const int fd = testing::fd_with(text);
    ASSERT_TRUE(read_words(fd, g, WordSink{collect, &c}, kBlockSize, k));
    ::close(fd);
    EXPECT_EQ(c.words, (Found{"jazz", std::string(40, 'q')})) << kernel_name(k);
  }
}

// The screen kernels sum each word's scores within 16-byte vector lanes,
// joined across one lane boundary, and flag the word after a lane without
// white space for exact weighing. Words of every length from 1 to 260
// bytes, with the floor just below and at their score, each at every
// alignment modulo 64 (so across every lane and chunk boundary), with one
// heavy letter first so that a sum that leaves out the first bytes falls
// below the floor.
TEST(Kernels, ScreenWeighsEveryLengthAtEveryAlignment) {
  const WordFilter f = letters_filter("qzjxetaoin", 249);
  static const std::string spaces = " \t\n\v\f\r";
  for (std::size_t len = 1; len <= 260; ++len) {
    std::string word = "q";
    for (std::size_t i = 1; i < len; ++i) word += "etaoinzjx"[i % 9];
    const std::int32_t wordscore = score_of(word.data(), word.size(), f);
    // Slots of a multiple of 64 bytes; slot i holds the word at offset i.
    const std::size_t slot = (len + 64) / 64 * 64 + 64;
    std::string text;
    for (std::size_t at = 0; at < 64; ++at) {
      std::string s;
      while (s.size() < at) s += spaces[s.size() % 6];
      s += word;
      while (s.size() < slot) s += spaces[(at + s.size()) % 6];
      text += s;
    }
    for (const std::int32_t floor : {wordscore - 1, wordscore}) {
      const Found expected = run(Kernel::scalar, text, f, false, kBlockSize, floor);
      ASSERT_EQ(expected.size(), len <= 249 && floor < wordscore ? 64U : 0U) << len;
      for (const Kernel k : others()) {
        EXPECT_EQ(run(k, text, f, false, kBlockSize, floor), expected)
            << kernel_name(k) << " length " << len << " floor " << floor;
      }
    }
  }
}

// Cases the screen's byte lookup and saturating sums must get right: bytes
// above 0x7F whose low seven bits are kept letters, NUL as a kept byte, and
// totals past 255 (where a sum saturates) against floors on either side.
TEST(Kernels, ScreenLookupAndSaturation) {
  WordFilter heavy = letters_filter("qea", 249);
  heavy.byte_score['q'] = heavy.byte_score['Q'] = 63;
  heavy.keep[0] = true;
  heavy.byte_score[0] = 40;
  using namespace std::string_literals;
  const std::string text = "qqqqq \xf1\xf1\xf1\xf1\xf1 q\xe1 \xe5\xe1 qq\0\0 aaaa\0 "s +
                           "\0\0\0\0\0\0\0 Qqqqqqqq "s + std::string(20, 'q') + "\n";
  for (const std::int32_t floor : {kNoFloor, 0, 3, 200, 254, 255, 256, 314, 315, 500, 1259, 1260}) {
    const Found expected = run(Kernel::scalar, text, heavy, false, kBlockSize, floor);
    for (const Kernel k : others()) {
      EXPECT_EQ(run(k, text, heavy, false, kBlockSize, floor), expected)
          << kernel_name(k) << " floor " << floor;
    }
  }
  EXPECT_EQ(run(Kernel::scalar, text, heavy, false, kBlockSize, 200),
            (Found{"qqqqq", "qq\0\0"s, "\0\0\0\0\0\0\0"s, "Qqqqqqqq", std::string(20, 'q')}));
}

// The AVX-512 screens weigh a byte that is not kept at -128 instead of
// testing each word's bytes, so a word whose kept bytes outweigh that passes
// the screen and must still be dropped when it is weighed. Such words, with
// the byte that is not kept at each place, short and long (through a whole
// lane without white space), at every alignment modulo 64, among kept words.
TEST(Kernels, ScreenDropsHeavyWordsWithAByteNotKept) {
  WordFilter f = letters_filter("qzjx", 249);  // q and z score 10
  std::vector<std::string> words;
  for (const std::size_t len :
       {std::size_t{14}, std::size_t{16}, std::size_t{30}, std::size_t{40}}) {
    for (std::size_t at = 0; at < len; at += 3) {
      std::string w(len, "qz"[len % 2]);
      w[at] = "be\x80."[at % 4];
      words.push_back(w);
    }
  }
  std::string words_text;
  for (const std::string& w : words) words_text += w + " qqqq\n";
  for (std::size_t shift = 0; shift < 64; ++shift) {
    const std::string text = std::string(shift, ' ') + words_text;
    for (const std::int32_t floor : {kNoFloor, 0, 39, 100}) {
      const Found expected = run(Kernel::scalar, text, f, false, kBlockSize, floor);
      ASSERT_EQ(expected.size(), floor < 40 ? words.size() : 0U) << floor;
      for (const Kernel k : others()) {
        EXPECT_EQ(run(k, text, f, false, kBlockSize, floor), expected)
            << kernel_name(k) << " shift " << shift << " floor " << floor;
      }
    }
  }
}

// A kept word made of kept bytes, ending within the first `limit` bytes.
std::size_t kept_words(std::string_view text, const WordFilter& f, std::size_t limit) {
  std::size_t n = 0;
  bool kept = false;
  bool in_word = false;
  for (std::size_t i = 0; i < std::min(text.size(), limit); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_space(c)) {
      n += in_word && kept ? 1 : 0;
      in_word = false;
    } else {
      kept = (in_word ? kept : true) && f.keep[c];
      in_word = true;
    }
  }
  return n;
}

// The auto kernels screen a region or not by its first bytes: regions
// whose start says each, followed by text of the other kind, must give
// what the scalar kernel gives either way.
TEST(Kernels, AutoChoosesBothWays) {
  const WordFilter f = letters_filter("aetrsq", 7);
  std::string dense;
  std::string sparse;
  for (std::size_t i = 0; dense.size() < 3 * kSampleBytes; ++i) {
    dense += i % 3 == 0 ? "rates\n" : "tease qats\n";
    sparse += i % 40 == 0 ? "tsar\n" : "blowzy\n";
  }
  ASSERT_TRUE(screen_pays(kept_words(dense, f, kSampleBytes), kSampleBytes));
  ASSERT_FALSE(screen_pays(kept_words(sparse, f, kSampleBytes), kSampleBytes));
  for (const std::string& text : {dense + sparse, sparse + dense}) {
    for (const bool raise : {false, true}) {
      const Found expected = run(Kernel::scalar, text, f, raise, kBlockSize);
      for (const Kernel k : others()) {
        EXPECT_EQ(run(k, text, f, raise, kBlockSize), expected) << kernel_name(k);
      }
    }
  }
}

}  // namespace
}  // namespace skorvel
