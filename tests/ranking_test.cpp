// SPDX-License-Identifier: MIT
#include "ranking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace skorvel {
namespace {

// Goes through report() itself, so each test that compares this text checks the output format
// along with the order.
std::string printed(const Ranking& rank) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  EXPECT_TRUE(report(rank, out));
  // Closing comes before the copy because open_memstream sets text and size only on a flush or
  // close. The buffer then belongs to the caller, hence the free() below.
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

// Offers in vector order, which matters because ties are settled by who came first.
std::string ranked(const std::vector<std::pair<std::string, int>>& offers) {
  Ranking rank;  // a fresh ranking is empty
  for (const auto& [word, wordscore] : offers) offer(rank, word, wordscore);
  return printed(rank);
}

TEST(Ranking, EmptyListPrintsNothing) { EXPECT_EQ(ranked({}), ""); }

TEST(Ranking, FreshIsEmptyAndClearEmptiesForReuse) {
  Ranking rank;
  EXPECT_EQ(tenth_points(rank), -1);
  for (const std::int32_t p : rank.points) EXPECT_EQ(p, -1);
  // Filling every slot lifts the tenth points from -1 to 3. A 3 offered later would then be turned
  // away as a tie, so "tea 3" getting in after clear() shows that the bar was reset too.
  for (int i = 0; i < kSlots; ++i) offer(rank, "w", 3);
  EXPECT_EQ(tenth_points(rank), 3);
  clear(rank);
  EXPECT_EQ(printed(rank), "");
  EXPECT_EQ(tenth_points(rank), -1);
  offer(rank, "tea", 3);
  EXPECT_EQ(printed(rank), "tea 3\n");
}

TEST(Ranking, OrdersByPointsAndKeepsTiesInOfferOrder) {
  EXPECT_EQ(ranked({{"c", 3}, {"g1", 7}, {"g2", 7}, {"a", 1}, {"i", 9}}),
            "i 9\ng1 7\ng2 7\nc 3\na 1\n");
}

TEST(Ranking, SameWordTwiceTakesTwoSlots) {
  EXPECT_EQ(ranked({{"tea", 3}, {"tea", 3}}), "tea 3\ntea 3\n");
}

// w10 comes last and only ties the tenth, so it is dropped, and w0 to w9 stay in offer order.
TEST(Ranking, ElevenEqualScoresKeepTheFirstTen) {
  std::vector<std::pair<std::string, int>> offers;
  std::string expected;
  for (int i = 0; i < 11; ++i) {
    offers.emplace_back("w" + std::to_string(i), 5);
    if (i < 10) expected += "w" + std::to_string(i) + " 5\n";
  }
  EXPECT_EQ(ranked(offers), expected);
}

// Starts each test with ten words, w13 down to w4, so that w4 sits in the tenth slot with 4 points
// as the score to beat.
class FullList : public ::testing::Test {
 protected:
  void SetUp() override {
    clear(rank);
    // Points 13 down to 4, offered worst first.
    for (int t = 4; t <= 13; ++t) offer(rank, "w" + std::to_string(t), t);
  }
  // The list as printed, less the word worth `gone` points: 4 leaves the nine lines w13 to w5,
  // with room for one newcomer.
  std::string expected_without(int gone) {
    std::string s;
    for (int t = 13; t >= 4; --t) {
      if (t != gone) s += "w" + std::to_string(t) + " " + std::to_string(t) + "\n";
    }
    return s;
  }
  Ranking rank{};
};

TEST_F(FullList, TenthPointsAreNotEnoughToEnter) {
  const std::string before = printed(rank);
  offer(rank, "tie", 4);
  offer(rank, "low", 1);
  EXPECT_EQ(printed(rank), before);
}

TEST_F(FullList, HigherThanTenthReplacesIt) {
  offer(rank, "new", 5);
  std::string expected = expected_without(4);
  const auto at = expected.find("w5 5\n");
  // "w5 5\n" is five characters long, so the insertion lands just after it: the newcomer ties w5
  // and ranks below it as the later offer.
  expected.insert(at + 5, "new 5\n");
  EXPECT_EQ(printed(rank), expected);
}

TEST_F(FullList, BestGoesFirstAndEveryOtherMovesDown) {
  offer(rank, "top", 99);
  EXPECT_EQ(printed(rank), "top 99\n" + expected_without(4));
}

// Offers split into consecutive stretches, each ranked on its own and
// merged in order, rank as the offers taken in one go would.
TEST(RankingMerge, StretchesMergedInOrderRankAsOnePass) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    // Few distinct points, so that ties reach across the stretches.
    std::vector<std::pair<std::string, int>> offers(rng() % 40);
    for (std::size_t i = 0; i < offers.size(); ++i) {
      // The index makes each name unique, so two tied words in the wrong order show up in the
      // printed text.
      offers[i] = {"w" + std::to_string(i), 1 + static_cast<int>(rng() % 4)};
    }
    // Both ends are always cuts, and a random cut may repeat another. Sorted cuts of 0, 4, 4, 10
    // give the stretches 0 to 3, an empty one, and 4 to 9.
    std::vector<std::size_t> cuts = {0, offers.size()};
    for (int k = static_cast<int>(rng() % 5); k > 0; --k)
      cuts.push_back(rng() % (offers.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    Ranking merged;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      Ranking stretch;
      for (std::size_t i = cuts[c]; i < cuts[c + 1]; ++i)
        offer(stretch, offers[i].first, offers[i].second);
      // The earlier stretches are the first argument, so their words win ties as they would in a
      // single pass.
      merge(merged, stretch);
    }
    ASSERT_EQ(printed(merged), ranked(offers)) << "round " << round;
  }
}

TEST(RankingMerge, EarlierStretchWinsTiesAndEmptyChangesNothing) {
  Ranking early;
  Ranking late;
  for (int i = 0; i < kSlots; ++i) offer(early, "e" + std::to_string(i), 5);
  for (int i = 0; i < kSlots; ++i) offer(late, "l" + std::to_string(i), i == 0 ? 6 : 5);
  const std::string before = printed(early);
  merge(early, Ranking{});
  EXPECT_EQ(printed(early), before);
  merge(early, late);
  // l0 with 6 goes to the top and pushes out the last of the early words. The other late words
  // only tie the tenth at 5 and stay out.
  std::string expected = "l0 6\n";
  for (int i = 0; i < kSlots - 1; ++i) expected += "e" + std::to_string(i) + " 5\n";
  EXPECT_EQ(printed(early), expected);
}

TEST(Ranking, LongestWordIsKeptWhole) {
  const std::string word(kMaxWord, 'z');
  EXPECT_EQ(ranked({{word, 2988}}), word + " 2988\n");
}

TEST(Ranking, ReportFailsWhenOutputFails) {
  Ranking rank;
  offer(rank, "tea", 3);
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Without a buffer the write to /dev/full fails inside report(), not later in fclose(), where
  // the result is not looked at.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_FALSE(report(rank, full));
  std::fclose(full);
}

}  // namespace
}  // namespace skorvel
