// SPDX-License-Identifier: MIT
// Every kernel this CPU can run must find exactly what the scalar kernel
// finds, on any input, with any filter and any block size.
#include "kernels/kernels.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_cases.hpp"
#include "kernels/generic/screen.hpp"
#include "kernels/generic/tables.hpp"
#include "kernels/internal.hpp"
#if defined(__x86_64__)
#include "kernels/cpu_x86.hpp"
#endif
#include "letters.hpp"
#include "reader.hpp"
#include "support.hpp"

namespace skorvel {
namespace {

using testing::Collecting;
using testing::Found;
using testing::random_filter;
using testing::random_text;
using testing::score_of;

Found run(Kernel k, std::string_view text, const WordFilter& filter, bool raise,
          std::size_t blocksize, std::int32_t floor = kNoFloor) {
  Collecting c(filter, raise, floor);
  const int fd = testing::fd_with(text);
  EXPECT_TRUE(read_words(fd, c.filter, c.sink(), {k, blocksize}).ok());
  ::close(fd);
  return c.collector.words;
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
    if (k != Kernel::scalar_mask && kernel_supported(k)) ks.push_back(k);
  }
  return ks;
}

TEST(Kernels, ScalarIsAlwaysThereAndNamesRoundTrip) {
  EXPECT_TRUE(kernel_supported(Kernel::scalar_mask));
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
      EXPECT_EQ(c.refused,
                kernel_built(k) ? "not supported by this CPU" : "not built for this machine")
          << kernel_name(k);
    }
  }
  std::cout << "kernels here:";
  for (const Kernel k : kAllKernels) {
    if (kernel_supported(k)) std::cout << ' ' << kernel_name(k);
  }
  std::cout << " (best " << kernel_name(choose_kernel("").kernel) << ")\n";
}

// A tier's name alone is its default kernel, and the names of release 0.1
// (before they were tier:strategy) still work.
TEST(Kernels, TierNamesAndOlderNames) {
  const std::pair<std::string_view, Kernel> cases[] = {
      {"scalar", Kernel::scalar_mask},
      {"sse2", Kernel::sse2_mask},
      {"avx2", Kernel::avx2_auto},
      {"screen_avx2", Kernel::avx2_screen},
      {"auto_avx2", Kernel::avx2_auto},
      {"avx512", Kernel::avx512_auto},
      {"screen_avx512", Kernel::avx512_screen},
      {"auto_avx512", Kernel::avx512_auto},
      {"vbmi", Kernel::vbmi_auto},
      {"screen_vbmi", Kernel::vbmi_screen},
      {"auto_vbmi", Kernel::vbmi_auto},
      {"neon", Kernel::neon_mask},
  };
  for (const auto& [name, k] : cases) {
    const KernelChoice c = choose_kernel(name);
    EXPECT_EQ(c.forced, name);
    EXPECT_EQ(c.kernel, kernel_supported(k) ? k : choose_kernel("").kernel) << name;
    EXPECT_EQ(c.refused, choose_kernel(kernel_name(k)).refused) << name;
  }
}

#if defined(__x86_64__)
// Where the C library keeps no record of the CPU's features, the kernels
// are chosen from CPUID itself: both must say the same.
TEST(Kernels, CpuidProbeAgreesWithTheCLibrary) { EXPECT_EQ(probe_cpuid(), cpu_features()); }
#endif

// The CPU's features and each kernel's needs are sets made the same way:
// a fault there passes every kernel as supported, or none.
TEST(Kernels, FeatureSetsHoldOneBitAFeature) {
  EXPECT_EQ(features({}), CpuFeatures{0});
  CpuFeatures seen = 0;
  for (const CpuFeature f : kAllCpuFeatures) {
    const CpuFeatures one = features({f});
    EXPECT_EQ(one, CpuFeatures{1} << static_cast<unsigned>(f));
    EXPECT_EQ(seen & one, CpuFeatures{0});
    EXPECT_EQ(features({CpuFeature::avx, f}), features({CpuFeature::avx}) | one);
    seen |= one;
  }
}

TEST(Kernels, UnknownNamesAreRefusedNotGuessed) {
  for (const std::string_view name :
       {"AVX2", "avx", "neon ", "fastest", "avx2:", ":mask", "avx2:bogus", "sse2:screen",
        "screen_sse2", "avx2_auto", "avx2:auto ", "auto_", "mask_avx2", "mask_scalar", "mask_neon",
        "screen_neon"}) {
    const KernelChoice c = choose_kernel(name);
    EXPECT_EQ(c.kernel, choose_kernel("").kernel) << name;
    EXPECT_EQ(c.refused, "no such kernel") << name;
  }
  EXPECT_EQ(choose_kernel("").refused, "");
  EXPECT_EQ(choose_kernel("").forced, "");
}

// The choice is a function of the CPU's features alone: on every set of
// them, the kernel chosen is the last that set can run, and a forced one
// is taken exactly when the set can run it.
TEST(Kernels, ChoiceFollowsTheFeaturesAlone) {
  const auto count = static_cast<unsigned>(std::size(kAllCpuFeatures));
  for (CpuFeatures subset = 0; subset < CpuFeatures{1} << count; ++subset) {
    CpuFeatures have = 0;
    for (unsigned i = 0; i < count; ++i) {
      if ((subset >> i & 1) != 0) have |= features({kAllCpuFeatures[i]});
    }
    const Kernel best = choose_kernel("", have).kernel;
    ASSERT_TRUE(kernel_supported(best, have)) << have;
    for (const Kernel k : kAllKernels) {
      if (k > best) {
        EXPECT_FALSE(kernel_supported(k, have)) << kernel_name(k) << " " << have;
      }
      const KernelChoice forced = choose_kernel(kernel_name(k), have);
      EXPECT_EQ(forced.kernel, kernel_supported(k, have) ? k : best) << kernel_name(k) << have;
    }
  }
}

#if defined(__x86_64__)
// The x86-64 kernels each need all of their row's features, and no CPU
// is needed to say which one a feature set gets.
TEST(Kernels, ChoiceOnX86FeatureSets) {
  const CpuFeatures avx2 = features(
      {CpuFeature::avx, CpuFeature::avx2, CpuFeature::bmi, CpuFeature::lzcnt, CpuFeature::popcnt});
  if (kernel_supported(Kernel::vbmi_auto, avx2)) {
    GTEST_SKIP() << "the AVX-512 tiers are emulated on AVX2 in this build";
  }
  const CpuFeatures f_vl = features({CpuFeature::avx512f, CpuFeature::avx512vl});
  const CpuFeatures bw = f_vl | features({CpuFeature::avx512bw});
  const CpuFeatures vbmi = bw | features({CpuFeature::avx512vbmi});
  const auto less = [](CpuFeatures set, CpuFeature f) { return set & ~features({f}); };
  struct Case {
    const char* what;
    CpuFeatures have;
    Kernel best;
  };
  const Case cases[] = {
      {"SSE2 only", 0, Kernel::sse2_mask},
      {"POPCNT only", features({CpuFeature::popcnt}), Kernel::sse2_mask},
      {"AVX2 without BMI1", less(avx2, CpuFeature::bmi), Kernel::sse2_mask},
      {"AVX2 without LZCNT", less(avx2, CpuFeature::lzcnt), Kernel::sse2_mask},
      {"AVX2 without POPCNT", less(avx2, CpuFeature::popcnt), Kernel::sse2_mask},
      {"AVX2 without AVX", less(avx2, CpuFeature::avx), Kernel::sse2_mask},
      {"AVX2", avx2, Kernel::avx2_auto},
      {"AVX-512 F and VL without BW", avx2 | f_vl, Kernel::avx2_auto},
      {"AVX-512 BW without VL", avx2 | less(bw, CpuFeature::avx512vl), Kernel::avx2_auto},
      {"AVX-512 BW without VBMI", avx2 | bw, Kernel::avx512_auto},
      {"AVX-512 VBMI", avx2 | vbmi, Kernel::vbmi_auto},
      {"AVX-512 VBMI without AVX2", less(avx2 | vbmi, CpuFeature::avx2), Kernel::sse2_mask},
      {"AVX-512 VBMI without BW", less(avx2 | vbmi, CpuFeature::avx512bw), Kernel::avx2_auto},
  };
  for (const Case& c : cases) {
    const KernelChoice choice = choose_kernel("", c.have);
    EXPECT_EQ(kernel_name(choice.kernel), kernel_name(c.best)) << c.what;
    const KernelChoice vbmi_forced = choose_kernel("vbmi:screen", c.have);
    EXPECT_EQ(vbmi_forced.refused, c.best == Kernel::vbmi_auto ? "" : "not supported by this CPU")
        << c.what;
  }
  EXPECT_EQ(choose_kernel("neon", avx2).refused, "not built for this machine");
}
#endif

// A change to a filter, and whether a lookup's test then holds of it.
struct FilterChange {
  const char* what;
  void (*change)(WordFilter&);
  bool holds;
};

TEST(Kernels, LowBitScoresOnlyWhenExact) {
  // '!', NUL, '@' and '`' share their low five bits with 'a' or each other.
  const FilterChange cases[] = {
      {"a in both cases", [](WordFilter&) {}, true},
      {"'!' scored as 'a'",
       [](WordFilter& f) {
         f.keep['!'] = true;
         f.byte_score['!'] = 1;
       },
       true},
      {"'!' scored apart",
       [](WordFilter& f) {
         f.keep['!'] = true;
         f.byte_score['!'] = 9;
       },
       false},
      {"'!' scored apart, not kept", [](WordFilter& f) { f.byte_score['!'] = 9; }, true},
      {"NUL and '`' scored apart",
       [](WordFilter& f) {
         f.keep[0] = f.keep['`'] = true;
         f.byte_score[0] = 5;
         f.byte_score['`'] = 3;
       },
       false},
      {"'@' scored 0, '`' apart",
       [](WordFilter& f) {
         f.keep['@'] = f.keep['`'] = true;
         f.byte_score['`'] = 2;
       },
       false},
  };
  for (const FilterChange& c : cases) {
    WordFilter f;
    f.keep['a'] = f.keep['A'] = true;
    f.byte_score['a'] = f.byte_score['A'] = 1;
    c.change(f);
    EXPECT_EQ(generic::scores_by_low_bits(f), c.holds) << c.what;
  }
}

// The letter lookup holds a filter only if it keeps letters alone, each in
// both cases with one score for both, below 128.
TEST(Kernels, LetterLookupOnlyForLettersInBothCases) {
  const FilterChange cases[] = {
      {"a rack", [](WordFilter&) {}, true},
      {"nothing kept", [](WordFilter& f) { f.keep.fill(false); }, true},
      {"one case only", [](WordFilter& f) { f.keep['Q'] = false; }, false},
      {"cases scored apart", [](WordFilter& f) { f.byte_score['q'] = 3; }, false},
      {"a score of 127", [](WordFilter& f) { f.byte_score['q'] = f.byte_score['Q'] = 127; }, true},
      {"a score of 128", [](WordFilter& f) { f.byte_score['q'] = f.byte_score['Q'] = 128; }, false},
      {"'@' kept", [](WordFilter& f) { f.keep['@'] = f.keep['`'] = true; }, false},
      {"'[' kept", [](WordFilter& f) { f.keep['['] = f.keep['{'] = true; }, false},
      {"0xe1 kept", [](WordFilter& f) { f.keep[0xe1] = f.keep[0xc1] = true; }, false},
  };
  for (const FilterChange& c : cases) {
    WordFilter f = letters_filter("aq", 7);
    c.change(f);
    EXPECT_EQ(generic::keeps_letters_alike(f), c.holds) << c.what;
  }
}

TEST(Kernels, AgreeWithScalarOnRandomInput) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(rng, rng() % 5000);
    const WordFilter f = random_filter(rng);
    const bool raise = rng() % 2 != 0;
    const Found expected = run(Kernel::scalar_mask, text, f, raise, kBlockSize);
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
    const Found expected = run(Kernel::scalar_mask, text, f, false, kBlockSize);
    ASSERT_EQ(expected.size(), 6U);
    for (const Kernel k : others()) {
      EXPECT_EQ(run(k, text, f, false, kBlockSize), expected) << kernel_name(k) << " " << shift;
      EXPECT_EQ(run(k, text, f, true, 7), run(Kernel::scalar_mask, text, f, true, 7))
          << kernel_name(k);
    }
  }
}

TEST(Kernels, FloorDropsLightWords) {
  const WordFilter f = letters_filter("abcdefghijklmnopqrstuvwxyz", 249);
  const std::string text = "tea quiz at jazz " + std::string(40, 'q') + " zz\n";
  for (const Kernel k : kAllKernels) {
    if (!kernel_supported(k)) continue;
    Collecting c(f, false, 31);  // tea 3, quiz 31, at 2, jazz 40, 40 q's 600, zz 24
    const int fd = testing::fd_with(text);
    ASSERT_TRUE(read_words(fd, c.filter, c.sink(), {k, kBlockSize}).ok());
    ::close(fd);
    EXPECT_EQ(c.collector.words, (Found{"jazz", std::string(40, 'q')})) << kernel_name(k);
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
      const Found expected = run(Kernel::scalar_mask, text, f, false, kBlockSize, floor);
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
    const Found expected = run(Kernel::scalar_mask, text, heavy, false, kBlockSize, floor);
    for (const Kernel k : others()) {
      EXPECT_EQ(run(k, text, heavy, false, kBlockSize, floor), expected)
          << kernel_name(k) << " floor " << floor;
    }
  }
  EXPECT_EQ(run(Kernel::scalar_mask, text, heavy, false, kBlockSize, 200),
            (Found{"qqqqq", "qq\0\0"s, "\0\0\0\0\0\0\0"s, "Qqqqqqqq", std::string(20, 'q')}));
}

// A rack's screen tells letters by their value with bit 5 set and looks
// them up by their low five bits: the bytes just outside 'A'-'Z' and
// 'a'-'z', and those that share a letter's low five or seven bits, are no
// letters, and the rack's letters count in both cases.
TEST(Kernels, LetterLookupKnowsLettersFromTheirNeighbours) {
  const WordFilter f = letters_filter("qeaz", 249);
  ASSERT_TRUE(generic::keeps_letters_alike(f));
  std::string text;
  for (const char* w : {"qe@", "`a", "Az[", "{z", "q\xc1",
                        "\xe1"
                        "a",
                        "\xfaz", "Z\xda", "q\x11",
                        "\x01"
                        "e",
                        "!a", "a:", "z\x1a", "e\x7f", "QEAZ", "qeaz", "ZaZ", "zqzqzq"}) {
    text += w;
    text += ' ';
  }
  for (const std::size_t shift : {0, 5, 31, 47}) {
    const std::string shifted = std::string(shift, '\n') + text + "\n";
    for (const std::int32_t floor : {kNoFloor, 20, 40}) {
      const Found expected = run(Kernel::scalar_mask, shifted, f, false, kBlockSize, floor);
      for (const Kernel k : others()) {
        EXPECT_EQ(run(k, shifted, f, false, kBlockSize, floor), expected)
            << kernel_name(k) << " shift " << shift << " floor " << floor;
      }
    }
  }
  EXPECT_EQ(run(Kernel::scalar_mask, text + "\n", f, false, kBlockSize),
            (Found{"QEAZ", "qeaz", "ZaZ", "zqzqzq"}));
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
      const Found expected = run(Kernel::scalar_mask, text, f, false, kBlockSize, floor);
      ASSERT_EQ(expected.size(), floor < 40 ? words.size() : 0U) << floor;
      for (const Kernel k : others()) {
        EXPECT_EQ(run(k, text, f, false, kBlockSize, floor), expected)
            << kernel_name(k) << " shift " << shift << " floor " << floor;
      }
    }
  }
}

// A word whose last bytes are not kept, then a kept word of each length
// 1-16, at every alignment modulo 64, with the floor just below the kept
// word's score: the screen's in-lane stages must carry the kept word's sum
// over its whole length (`xxx qqqqqqq `), and not let the word before it
// stop or feed the sum.
TEST(Kernels, ScreenWeighsAWordAfterOneNotKept) {
  const WordFilter f = letters_filter("qa", 249);  // q 15, a 1; x is not kept
  for (const std::string_view before : {"xxx", "qqqqqqqqqqx", "ax", "x"}) {
    for (std::size_t len = 1; len <= 16; ++len) {
      const std::string word(len, 'q');
      std::string text;
      for (std::size_t at = 0; at < 64; ++at) {
        std::string s(at, ' ');
        s += before;
        s += ' ';
        s += word;
        s += ' ';
        while (s.size() % 64 != 0) s += '\n';
        text += s;
      }
      const auto floor = static_cast<std::int32_t>(15 * len - 1);
      const Found expected = run(Kernel::scalar_mask, text, f, false, kBlockSize, floor);
      ASSERT_EQ(expected, Found(64, word)) << before << " " << len;
      for (const Kernel k : others()) {
        EXPECT_EQ(run(k, text, f, false, kBlockSize, floor), expected)
            << kernel_name(k) << " after " << before << ", length " << len;
      }
    }
  }
}

// Kept bytes that score 128 or more, which a signed byte cannot hold:
// alone, with lighter ones, and in words long enough for a sum to
// saturate, against floors on either side of their totals.
TEST(Kernels, ScoresAboveASignedByte) {
  // 'q' and 'e' fall in different halves of the nibble tables: each takes
  // its turn as the heavy letter.
  for (const auto& [h, l] : {std::pair{'q', 'e'}, std::pair{'e', 'q'}}) {
    for (const int heavy : {127, 128, 200, 255}) {
      WordFilter f = letters_filter("qe", 249);
      const auto upper = [](char c) { return static_cast<unsigned char>(c - 'a' + 'A'); };
      f.byte_score[static_cast<unsigned char>(h)] = f.byte_score[upper(h)] =
          static_cast<std::uint8_t>(heavy);
      f.byte_score[static_cast<unsigned char>(l)] = f.byte_score[upper(l)] = 1;
      const std::string text =
          "q Q e E qe eeq Qq xq eeeeeeeeeeeeeeeeeeeq " + std::string(30, 'q') +
          " qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqe\n";
      for (const std::int32_t floor :
           {kNoFloor, 0, 1, 126, 127, 128, 199, 200, 254, 255, 256, 509, 510, 4000, 20000}) {
        const Found expected = run(Kernel::scalar_mask, text, f, false, kBlockSize, floor);
        if (floor < heavy) {
          ASSERT_GE(expected.size(), 5U) << heavy << " " << floor;
        }
        for (const Kernel k : others()) {
          EXPECT_EQ(run(k, text, f, false, kBlockSize, floor), expected)
              << kernel_name(k) << " " << h << " scores " << heavy << ", floor " << floor;
        }
      }
    }
  }
}

// The words a kernel finds in one region of `text`, handed to it whole
// (with the slack after it that the contract asks for), the floor fixed or
// rising from `floor`.
Found find_in(Kernel k, const std::string& text, const WordFilter& filter, bool raise,
              std::int32_t floor) {
  Collecting c(filter, raise, floor);
  const std::string region = text + std::string(kKernelSlack, 'x');
  WordFinder(c.filter, k).find(region.data(), region.data() + text.size(), c.sink());
  return c.collector.words;
}

// The column screens of this build's tiers, each with the kernels that
// take it.
std::vector<std::pair<ColumnGeometry, std::vector<Kernel>>> column_screens() {
  std::vector<std::pair<ColumnGeometry, std::vector<Kernel>>> screens;
  for (const Kernel k : kAllKernels) {
    const ColumnGeometry* const g = column_geometry(k);
    if (g == nullptr) continue;
    if (screens.empty() || std::memcmp(&screens.back().first, g, sizeof *g) != 0) {
      screens.push_back({*g, {}});
    }
    if (kernel_supported(k)) screens.back().second.push_back(k);
  }
  return screens;
}

// A column block takes whole tiles, never a multiple of 1 KiB a stream (the
// level-1 cache rule), and never more than the region has; from the
// least stride on, a region gets one. The 32 x 32 screen's strides, and
// the rule for every tier's geometry.
TEST(Kernels, ColumnStrideFitsTheRegion) {
  struct Case {
    std::size_t bytes;
    std::size_t stride;
  };
  constexpr ColumnGeometry k32{32, 32, 4064, 992, 256};
  for (const Case c : {Case{0, 0}, Case{31743, 0}, Case{31744, 992}, Case{32767, 992},
                       Case{32768, 992}, Case{33792, 1056}, Case{65536, 2016}, Case{130048, 4064},
                       Case{std::size_t{1} << 20, 4064}}) {
    EXPECT_EQ(column_stride(k32, c.bytes), c.stride) << c.bytes << " bytes";
  }
  std::vector<ColumnGeometry> geometries = {k32};
  for (const auto& [g, kernels] : column_screens()) geometries.push_back(g);
  for (const ColumnGeometry& g : geometries) {
    const std::string what = std::to_string(g.streams) + " x " + std::to_string(g.tile_bytes);
    for (std::size_t bytes = 10000; bytes < 300000; bytes += 97) {
      const std::size_t stride = column_stride(g, bytes);
      if (stride == 0) {
        EXPECT_LT(bytes, g.streams * g.least_stride) << what << ", " << bytes;
        continue;
      }
      EXPECT_GE(stride, g.least_stride - g.tile_bytes) << what << ", " << bytes;
      EXPECT_LE(stride, g.most_stride) << what << ", " << bytes;
      EXPECT_EQ(stride % g.tile_bytes, 0U) << what << ", " << bytes;
      EXPECT_NE(stride % 1024, 0U) << what << ", " << bytes;
      EXPECT_LE(g.streams * stride, bytes) << what << ", " << bytes;
      // Below the cap, at most two tiles a stream are left over: one to the
      // rounding, one to the cache rule.
      if (bytes < g.streams * g.most_stride) {
        EXPECT_GT(g.streams * (stride + 2 * g.tile_bytes), bytes) << what << ", " << bytes;
      }
    }
  }
}

// Long regions are screened in blocks of streams side by side, each stream
// starting with the weight of the part of a word that lies before it, and
// each walked a tile at a time. A heavy word is split across the start of
// every stream of every block of a 256 KiB region, across each block's
// end and across a tile's edge within each stream, among light words, one
// split at a time, from the word wholly after the edge to the word ending
// just before it. "qzjx" alone is above the floor, and so are twenty q's
// (300, more than a byte holds), "tea" far below it, so that a stream or a
// tile that forgot what came before it drops the word, and one that
// counted it twice or kept it across white space lets a light word
// through. They must come out in file order.
TEST(Kernels, ColumnScreenAcrossItsStreamsTilesAndBlocks) {
  const WordFilter f = letters_filter("abcdefghijklmnopqrstuvwxyz", 249);
  struct Split {
    std::string word;
    std::size_t before;  // its bytes before the edge
  };
  std::vector<Split> splits;
  for (std::size_t before = 0; before <= 8; ++before) splits.push_back({"tqzjxtea", before});
  for (const std::size_t before : {10, 20, 23}) {
    splits.push_back({std::string(20, 'q') + "tea", before});
  }
  std::string light;
  while (light.size() < kBlockSize) light += "tea\n";
  const auto screens = column_screens();
  if (screens.empty()) GTEST_SKIP() << "no kernel of this build screens by columns";
  for (const auto& [g, kernels] : screens) {
    // Every stream start and block end of the region, as the screen cuts
    // it, and the first tile edge at least 32 bytes into each stream, far
    // enough from its start for a heavy word to fit between.
    const std::size_t into = (32 + g.tile_bytes - 1) / g.tile_bytes * g.tile_bytes;
    std::vector<std::size_t> edges;
    std::size_t at = 0;
    for (std::size_t stride; (stride = column_stride(g, light.size() - at)) != 0;
         at += g.streams * stride) {
      for (std::size_t s = 0; s < g.streams; ++s) {
        edges.push_back(at + s * stride);
        edges.push_back(at + s * stride + into);
      }
    }
    edges.push_back(at);
    ASSERT_GE(edges.size(), 2 * g.streams + 1);
    for (const auto& [heavy, split] : splits) {
      std::string text = light;
      for (std::size_t i = 0; i < edges.size(); ++i) {
        if (edges[i] < split + 1) continue;
        const std::size_t from = edges[i] - split;
        text[from - 1] = '\n';
        text.replace(from, heavy.size(), heavy);
        text[from + heavy.size()] = i % 3 == 0 ? ' ' : '\n';
      }
      // 254 for the q's alone: a stream that starts after all of them must
      // start at the most a byte holds, 255, to reach a threshold of 255.
      std::vector<std::int32_t> floors = {50, 54};
      if (heavy.size() > 20) floors.push_back(254);
      for (const std::int32_t floor : floors) {
        const Found expected = find_in(Kernel::scalar_mask, text, f, false, floor);
        ASSERT_GE(expected.size(), edges.size() - 1) << floor;
        for (const Kernel k : others()) {
          EXPECT_EQ(find_in(k, text, f, false, floor), expected)
              << kernel_name(k) << " on " << g.streams << " streams: " << heavy << " split "
              << split << " floor " << floor;
        }
      }
      // From no floor, rising: the first block gives too many words, and
      // the row screen takes the rest of the region.
      const Found expected = find_in(Kernel::scalar_mask, text, f, true, kNoFloor);
      for (const Kernel k : kernels) {
        EXPECT_EQ(find_in(k, text, f, true, kNoFloor), expected) << kernel_name(k);
      }
    }
  }
}

// With no floor every white-space byte ends a word to visit, and a block of
// long lines has few enough of them to be screened: the words between two
// white-space bytes in a row weigh nothing and are no words at all.
TEST(Kernels, ColumnScreenOnLongLinesFromNoFloor) {
  const WordFilter f = letters_filter("abcdefghijklmnopqrstuvwxyz", 249);
  std::string text;
  while (text.size() < kBlockSize) text += std::string(2000, 'q') + "\n\nquiz\n";
  const Found expected = find_in(Kernel::scalar_mask, text, f, false, kNoFloor);
  ASSERT_EQ(expected, Found(expected.size(), "quiz"));
  for (const Kernel k : others()) {
    EXPECT_EQ(find_in(k, text, f, false, kNoFloor), expected) << kernel_name(k);
  }
}

// A list of words as a dictionary has them, mostly light and short, now
// and then one heavy, long, with a letter of another alphabet, an
// apostrophe or a digit, a run without white space, and white space of
// every kind between them.
std::string list_text(std::mt19937& rng, std::size_t size) {
  static constexpr std::string_view common = "etaoinshrdlu";
  static constexpr std::string_view rare = "cmfwypvbgkqjxz";
  static const std::string_view odd[] = {"'s", "\xc3\xa9", "0", "-", "\x80", "\0", "Q"};
  static const std::string_view spaces[] = {"\n", "\n", "\n", "\n", " ", "\t", "\r\n", "\v\f"};
  std::string text;
  while (text.size() < size) {
    const std::size_t len = rng() % 500 == 0 ? 100 + rng() % 300 : 1 + rng() % 8 + rng() % 7;
    const unsigned rare_in = rng() % 40 == 0 ? 2 : 9;
    for (std::size_t i = 0; i < len; ++i) {
      text += rng() % rare_in == 0 ? rare[rng() % rare.size()] : common[rng() % common.size()];
      if (rng() % 200 == 0) text += odd[rng() % std::size(odd)];
    }
    text += spaces[rng() % std::size(spaces)];
  }
  return text;
}

// Lists long enough for blocks of streams, read as a pass reads them,
// with racks of some letters or all, floors at which the blocks pay and
// floors at which they do not, fixed and rising.
TEST(Kernels, ColumnScreenAgreesOnLongLists) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 10; ++round) {
    const std::string text = list_text(rng, 150000 + rng() % 400000);
    std::string rack = "abcdefghijklmnopqrstuvwxyz";
    if (round % 3 != 0) std::erase_if(rack, [&rng](char) { return rng() % 4 == 0; });
    WordFilter f = letters_filter(rack, std::size_t{7} << (round % 3 * 2) | 1);
    if (round % 2 != 0) {
      // Scores of 0 to 3 by the low five bits, q and z at 15: letters that
      // weigh nothing, in words on both sides of a stream's start.
      std::array<std::uint8_t, 32> by_low{};
      for (auto& w : by_low) w = static_cast<std::uint8_t>(rng() % 4);
      by_low['q' & 31] = by_low['z' & 31] = 15;
      for (int c = 0; c < 256; ++c) {
        if (letter_index(static_cast<unsigned char>(c)) >= 0) f.byte_score[c] = by_low[c & 31];
      }
    }
    for (const std::int32_t floor : {kNoFloor, 25, 40, 60}) {
      const bool raise = floor == kNoFloor || round % 2 != 0;
      const Found expected = run(Kernel::scalar_mask, text, f, raise, kBlockSize, floor);
      for (const Kernel k : others()) {
        // 32 KiB, a thread's block on 16 threads, leaves regions just
        // short of 32 KiB: one block of 32 streams of 992 bytes each.
        for (const std::size_t bs : {kBlockSize, std::size_t{40000}, std::size_t{32} * 1024}) {
          ASSERT_EQ(run(k, text, f, raise, bs, floor), expected)
              << kernel_name(k) << " round " << round << " floor " << floor << " block " << bs;
        }
      }
    }
  }
}

// A kernel whose tables cannot hold a filter hands it to the next tier
// down that can: with the same strategy where there is one, else a mask
// kernel. Each case needs the kernels it names.
TEST(Kernels, EachTierFallsToOneThatHoldsTheFilter) {
  const WordFilter letters = letters_filter("aetrsq", 7);
  WordFilter heavy = letters;  // scores too big for the VBMI table
  heavy.byte_score['q'] = heavy.byte_score['Q'] = 64;
  WordFilter mixed = letters;  // '!' & 31 == 'a' & 31, but scored apart
  mixed.keep['!'] = true;
  mixed.byte_score['!'] = 7;
  WordFilter high = mixed;  // and a kept byte above 127
  high.keep[0xe1] = true;
  WordFilter lower = letters;  // by low bits, but not by letter: one case only
  for (int c = 'A'; c <= 'Z'; ++c) lower.keep[static_cast<unsigned char>(c)] = false;
  // The bytes at either end of the VBMI table's 128 entries and past them,
  // and the highest score it holds.
  WordFilter nul = letters;
  nul.keep[0] = true;
  nul.byte_score[0] = 64;
  WordFilter del = letters;
  del.keep[0x7f] = true;
  WordFilter past = letters;
  past.keep[0x80] = true;
  WordFilter top = letters;
  top.keep[0xff] = true;
  WordFilter at63 = letters;
  at63.byte_score['q'] = at63.byte_score['Q'] = 63;
  struct Case {
    const char* what;
    const WordFilter* filter;
    Kernel wanted;
    Kernel runs;
  };
  const Case cases[] = {
      {"letters", &letters, Kernel::vbmi_auto, Kernel::vbmi_auto},
      {"letters", &letters, Kernel::avx512_screen, Kernel::avx512_screen},
      {"letters", &letters, Kernel::sse2_mask, Kernel::sse2_mask},
      {"score 64", &heavy, Kernel::vbmi_screen, Kernel::avx512_screen},
      {"score 64", &heavy, Kernel::vbmi_mask, Kernel::avx512_mask},
      {"score 64", &heavy, Kernel::vbmi_auto, Kernel::avx512_auto},
      {"score 64", &heavy, Kernel::avx2_screen, Kernel::avx2_screen},
      {"NUL scored 64", &nul, Kernel::vbmi_mask, Kernel::avx512_mask},
      {"0x7f kept", &del, Kernel::vbmi_mask, Kernel::vbmi_mask},
      {"0x80 kept", &past, Kernel::vbmi_mask, Kernel::avx512_mask},
      {"0xff kept", &top, Kernel::vbmi_mask, Kernel::avx512_mask},
      {"score 63", &at63, Kernel::vbmi_mask, Kernel::vbmi_mask},
      {"one case", &lower, Kernel::avx2_auto, Kernel::avx2_auto},
      {"one case", &lower, Kernel::avx2_screen, Kernel::avx2_screen},
      {"not by low bits", &mixed, Kernel::vbmi_screen, Kernel::vbmi_screen},
      {"not by low bits", &mixed, Kernel::avx512_auto, Kernel::avx2_mask},
      {"not by low bits", &mixed, Kernel::avx2_screen, Kernel::avx2_mask},
      {"not by low bits, high byte", &high, Kernel::vbmi_auto, Kernel::avx2_mask},
      {"not by low bits, high byte", &high, Kernel::vbmi_screen, Kernel::avx2_mask},
      {"not by low bits, high byte", &high, Kernel::sse2_mask, Kernel::sse2_mask},
  };
  // A tier's tables are built by its own code, for its own CPU: each case
  // needs the kernels it names.
  alignas(kTierTableAlign) unsigned char tables[kTierTableBytes];
  for (const Case& c : cases) {
    if (!kernel_supported(c.wanted) || !kernel_supported(c.runs)) continue;
    EXPECT_EQ(kernel_name(WordFinder(*c.filter, c.wanted).kernel()), kernel_name(c.runs))
        << c.what << ", " << kernel_name(c.wanted);
  }
  // Scalar holds every filter; a kernel this CPU cannot run is never used.
  for (const Kernel k : kAllKernels) {
    const Kernel runs = WordFinder(high, k).kernel();
    EXPECT_TRUE(kernel_supported(runs)) << kernel_name(k);
    EXPECT_LE(kernel_info(runs).tier_index, kernel_info(k).tier_index) << kernel_name(k);
    EXPECT_EQ(runner(k, high, cpu_features(), tables).kernel, runs) << kernel_name(k);
  }
}

// The words made of kept bytes that end in [from, to), the bytes before
// `from` taken as white space.
std::size_t kept_words(const char* from, const char* to, const WordFilter& f) {
  std::size_t n = 0;
  bool kept = false;
  bool in_word = false;
  for (const char* p = from; p != to; ++p) {
    const auto c = static_cast<unsigned char>(*p);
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

// The auto kernels screen a region or not by a sample spread over it, so
// that a region whose start alone is dense, or alone sparse, goes by the
// rest. Regions of each kind, at read blocks that make the sample decide
// each way, must give what the scalar kernel gives either way.
TEST(Kernels, AutoChoosesBothWays) {
  // A word of rack letters in 41 bytes, three times as many as pay for the
  // screen, and one in about 1,400.
  const WordFilter f = letters_filter("aetrsq", 7);
  std::string dense;
  std::string sparse;
  for (std::size_t i = 0; dense.size() < 3 * generic::kSampleBytes; ++i) {
    dense += i % 6 == 0 ? "rates\n" : "blowzy\n";
    sparse += i % 200 == 0 ? "tsar\n" : "blowzy\n";
  }
  const auto pays = [&f](const std::string& text) {
    return generic::screen_pays(
        text.data(), text.data() + text.size(),
        [&f](const char* from, const char* to) { return kept_words(from, to, f); });
  };
  // The first 600 bytes of one kind, the rest of the other.
  const std::string dense_start = dense.substr(0, dense.find('\n', 600) + 1) + sparse + sparse;
  const std::string sparse_start = sparse.substr(0, sparse.find('\n', 600) + 1) + dense + dense;
  struct Case {
    const char* what;
    const std::string* text;
    bool screened;        // a region of the whole text
    bool short_screened;  // a region of its first 512 bytes, sampled whole
  };
  const Case cases[] = {
      {"dense", &dense, true, true},
      {"sparse", &sparse, false, false},
      {"dense at the start only", &dense_start, false, true},
      {"sparse at the start only", &sparse_start, true, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(pays(*c.text), c.screened) << c.what;
    ASSERT_EQ(pays(c.text->substr(0, generic::kSampleBytes / 2)), c.short_screened) << c.what;
    for (const bool raise : {false, true}) {
      const Found expected = run(Kernel::scalar_mask, *c.text, f, raise, kBlockSize);
      for (const Kernel k : others()) {
        for (const std::size_t bs : {kBlockSize, generic::kSampleBytes / 2}) {
          EXPECT_EQ(run(k, *c.text, f, raise, bs), expected)
              << kernel_name(k) << ", " << c.what << ", block " << bs;
        }
      }
    }
  }
}

}  // namespace
}  // namespace skorvel
