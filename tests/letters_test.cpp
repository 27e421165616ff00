// SPDX-License-Identifier: MIT
#include "letters.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skorvel {
namespace {

// The word's score from tally, and from tally_fits with a rack that holds
// every letter 249 times: the two must agree.
std::int32_t wordscore_of(std::string_view word) {
  LetterTally need;
  // No word can score -1, since an empty word scores 0 and every letter adds at least 1, so a
  // score left unwritten would show.
  std::int32_t wordscore = -1;
  EXPECT_TRUE(tally(word, need, wordscore)) << word;
  LetterTally every;
  // With 249 of each letter, a word of up to 249 letters can't run out, so only a byte that is not
  // a letter could make tally_fits refuse it.
  every.count.fill(249);
  std::int32_t in_one_pass = -1;
  EXPECT_TRUE(tally_fits(word, every, in_one_pass)) << word;
  EXPECT_EQ(in_one_pass, wordscore) << word;
  return wordscore;
}

// Whether the word can be spelled from the letters, by tally and fits and
// by tally_fits, which the solve uses: the two must agree.
bool spells(std::string_view word, std::string_view letters) {
  LetterTally have;
  LetterTally need;
  std::int32_t wordscore = 0;
  EXPECT_TRUE(fillrack(letters, have)) << letters;
  // The && keeps fits from running on the counts of a word that tally refused.
  const bool two_passes = tally(word, need, wordscore) && fits(need, have);
  std::int32_t in_one_pass = -1;
  const bool one_pass = tally_fits(word, have, in_one_pass);
  EXPECT_EQ(one_pass, two_passes) << word << " from " << letters;
  // The scores are compared only when both ways accept the word; what a refused word leaves in
  // them is not checked here.
  if (one_pass && two_passes) {
    EXPECT_EQ(in_one_pass, wordscore) << word;
  }
  return two_passes;
}

TEST(Letters, ValueTable) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const int expected[] = {1, 5, 2, 3,  1, 5, 4, 4, 1, 15, 6,  2, 4,
                          1, 1, 3, 15, 2, 1, 1, 3, 6, 5,  10, 5, 12};
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    EXPECT_EQ(wordscore_of(alphabet.substr(i, 1)), expected[i]) << alphabet[i];
  }
}

TEST(Letters, TotalsCountEveryOccurrenceInAnyCase) {
  // Repeated letters count each time: 15 + 3 + 1 + 3 + 1 = 23.
  EXPECT_EQ(wordscore_of("QUEUE"), 23);
  EXPECT_EQ(wordscore_of("cat"), 4);
  EXPECT_EQ(wordscore_of("CAT"), 4);
  EXPECT_EQ(wordscore_of("CaT"), 4);
  EXPECT_EQ(wordscore_of("qats"), 18);
  EXPECT_EQ(wordscore_of("zzz"), 36);
  // The longest word tried here takes the last q of the 249 in wordscore_of's rack, and its score
  // of 3735 is far more than a byte could hold.
  EXPECT_EQ(wordscore_of(std::string(249, 'q')), 249 * 15);
}

TEST(Letters, LetterIndexFoldsAsciiOnly) {
  // Going through all 256 values as unsigned char also covers the bytes from 128 up, which a
  // signed char would turn negative.
  for (int c = 0; c < 256; ++c) {
    const int i = letter_index(static_cast<unsigned char>(c));
    if (c >= 'A' && c <= 'Z')
      EXPECT_EQ(i, c - 'A');
    else if (c >= 'a' && c <= 'z')
      EXPECT_EQ(i, c - 'a');
    else
      EXPECT_EQ(i, -1) << c;
  }
}

TEST(Letters, TallyStopsAtTheFirstNonLetter) {
  LetterTally need;
  std::int32_t wordscore = 0;
  // The explicit length of 3 keeps the zero byte and the b after it; built from the literal alone,
  // the view would end after the a.
  for (const std::string_view word : std::initializer_list<std::string_view>{
           "ice-cream", "don't", "b4", "caf\xc3\xa9", std::string_view("a\0b", 3), "a b", "_"}) {
    EXPECT_FALSE(tally(word, need, wordscore)) << word;
    EXPECT_FALSE(spells(word, "abcdefghijklmnopqrstuvwxyz")) << word;
  }
  // An empty word is accepted, and its score must be written as 0 even after the refusals above.
  EXPECT_TRUE(tally("", need, wordscore));
  EXPECT_EQ(wordscore, 0);
  // Every byte that is not a letter, alone and inside a word, against a
  // rack that holds every letter.
  LetterTally every;
  every.count.fill(249);
  for (int c = 0; c < 256; ++c) {
    if (letter_index(static_cast<unsigned char>(c)) >= 0) continue;
    const char byte = static_cast<char>(c);
    // The lone byte is met before any letter has been counted, the one between b and c after a
    // letter was accepted.
    for (const std::string& word : {std::string(1, byte), "b" + std::string(1, byte) + "c"}) {
      EXPECT_FALSE(tally(word, need, wordscore)) << c;
      EXPECT_FALSE(tally_fits(word, every, wordscore)) << c;
      EXPECT_FALSE(spells(word, "abcdefghijklmnopqrstuvwxyz")) << c;
    }
  }
}

// A tally and a rack are made afresh, whatever they held before.
TEST(Letters, TallyAndRackStartFromNothing) {
  LetterTally reused;
  std::int32_t wordscore = 0;
  // Short words follow longer ones so that leftovers would show: after "quiz", the tally of "a"
  // must hold no q, u, i or z.
  for (const std::string_view word : {"quiz", "a", "", "zebra", "ZZ"}) {
    LetterTally fresh;
    std::int32_t fresh_score = -1;
    ASSERT_TRUE(tally(word, fresh, fresh_score)) << word;
    ASSERT_TRUE(tally(word, reused, wordscore)) << word;
    EXPECT_EQ(reused.count, fresh.count) << word;
    EXPECT_EQ(wordscore, fresh_score) << word;
    // The rack goes into the tally that already holds the same word, so adding without clearing
    // would double the counts, giving 4 for "ZZ" where 2 is expected.
    ASSERT_TRUE(fillrack(word, reused)) << word;
    EXPECT_EQ(reused.count, fresh.count) << word;
  }
}

TEST(Letters, RackIgnoresCaseAndOrder) {
  LetterTally a;
  LetterTally b;
  LetterTally c;
  ASSERT_TRUE(fillrack("aab", a));
  ASSERT_TRUE(fillrack("BaA", b));
  ASSERT_TRUE(fillrack("bAa", c));
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.count, c.count);
  EXPECT_EQ(a.count[0], 2);
  EXPECT_EQ(a.count[1], 1);
  // The size counts repeats, so two a's and one b make 3, not 2.
  EXPECT_EQ(racksize(a), 3);
}

TEST(Letters, RackRefusesNonLetters) {
  LetterTally have;
  // In "ab1" and "abc!" only the last byte is wrong, so a good beginning must not be enough.
  for (const std::string_view letters : {"ab1", "a b", "-", "\xe9", "abc!"}) {
    EXPECT_FALSE(fillrack(letters, have)) << letters;
  }
  EXPECT_TRUE(fillrack("", have));
  EXPECT_EQ(racksize(have), 0);
}

TEST(Letters, Fits) {
  struct Case {
    const char* word;
    const char* letters;
    bool fits;
  };
  // Repeats decide several cases: "bob" needs two b's and "bo" has one, while "teat" needs two t's
  // and "aetrsq" has one.
  const Case cases[] = {
      {"bob", "bo", false},     {"bob", "bbo", true},      {"BOB", "obB", true},
      {"tea", "aetrsq", true},  {"teat", "aetrsq", false}, {"a", "", false},
      {"qats", "AETRSQ", true}, {"zebra", "abez", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spells(c.word, c.letters), c.fits) << c.word << " from " << c.letters;
  }
  const std::string rack(249, 'e');
  EXPECT_TRUE(spells(std::string(249, 'E'), rack));
  EXPECT_TRUE(spells(std::string(17, 'e'), rack));
  // The 248 e's fit, so the refusal rests on the final a, which the rack lacks.
  EXPECT_FALSE(spells(std::string(248, 'e') + "a", rack));
}

}  // namespace
}  // namespace skorvel
