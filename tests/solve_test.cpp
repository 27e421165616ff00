// SPDX-License-Identifier: MIT
// The solve: the words of a dictionary that fit the rack, ranked.
#include "solve.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support.hpp"

namespace skorvel {
namespace {

using testing::fd_with;

std::string scanned(std::string_view text, std::string_view letters, std::int32_t maxsize,
                    std::size_t blocksize = kBlockSize) {
  Query query;
  query.maxsize = maxsize;
  EXPECT_TRUE(fillrack(letters, query.have));
  Ranking rank;
  const int fd = fd_with(text);
  EXPECT_TRUE(rank_words(fd, query, rank, {kernel_choice().kernel, blocksize}).ok());
  ::close(fd);
  std::string out;
  for (int i = 0; i < kSlots && rank.points[i] >= 0; ++i) {
    out += std::string(rank.res[i]) + " " + std::to_string(rank.points[i]) + "\n";
  }
  return out;
}

TEST(Solve, RanksTheWordsThatFit) {
  const std::string dict = "tea\nqats\nseat\nrate\nquest\ntsar\nstar\nat\nEAST\nta-s\ndon't\n";
  EXPECT_EQ(scanned(dict, "aetrsq", 4),
            "qats 18\nrate 5\ntsar 5\nstar 5\nseat 4\nEAST 4\ntea 3\nat 2\n");
  EXPECT_EQ(scanned(dict, "AETRSQ", 3), "tea 3\nat 2\n");
  EXPECT_EQ(scanned(dict, "aetrsq", 2), "at 2\n");
  EXPECT_EQ(scanned(dict, "", 5), "");
  // No size, or less, lets no word through, not even one of a letter.
  EXPECT_EQ(scanned("a\nat\n", "at", 0), "");
  EXPECT_EQ(scanned("a\nat\n", "at", -1), "");
  EXPECT_EQ(scanned(dict, "aetrsq", INT32_MAX, 3), scanned(dict, "aetrsq", 249));
}

TEST(Solve, RepeatedLettersNeedARackThatRepeatsThem) {
  const std::string dict = "bob bo ob b bb\n";
  // bob needs two b's and this rack holds one; with bbo it scores 5 + 1 + 5 = 11.
  EXPECT_EQ(scanned(dict, "bo", 9), "bo 6\nob 6\nb 5\n");
  EXPECT_EQ(scanned(dict, "bbo", 9), "bob 11\nbb 10\nbo 6\nob 6\nb 5\n");
}

}  // namespace
}  // namespace skorvel
