// SPDX-License-Identifier: MIT
// Letter values and letter tallies: the rack, the tally of one word, and the
// test of whether the word can be spelled from the rack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace skorvel {

// The letters A to Z.
inline constexpr int kAlphabetSize = 26;

// The most letters the letters argument may hold.
inline constexpr std::size_t kMaxLetters = 249;

// One count per letter, 'A' = 0 ... 'Z' = 25.
struct LetterTally {
  std::array<std::int32_t, kAlphabetSize> count{};
};

// The value of each letter, indexed like LetterTally.
inline constexpr std::array<std::int32_t, kAlphabetSize> score = {
    1, 5, 2, 3,  1, 5, 4, 4, 1, 15, 6,  2, 4,   // A to M
    1, 1, 3, 15, 2, 1, 1, 3, 6, 5,  10, 5, 12,  // N to Z
};

// The letter index of a byte, folding lower case onto upper case by ASCII
// rules; -1 for every byte that is not a letter (0x80 and above included).
constexpr int letter_index(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

// The max-word-size argument: decimal text read by the rules of strtol,
// clamped to 32 bits.
std::int32_t read_size(const char* text);

// Builds the rack from the letters argument. Returns false at the first
// byte that is not a letter; `have` is then incomplete.
bool fillrack(std::string_view letters, LetterTally& have);

// Tallies a word and totals its letter values. Returns false at the first
// byte that is not a letter; `need` and `wordscore` are then incomplete.
bool tally(std::string_view word, LetterTally& need, std::int32_t& wordscore);

// True when the word uses no letter more often than the rack holds it.
bool fits(const LetterTally& need, const LetterTally& have);

// tally and fits in one pass, for the solve: true when the word is all
// letters and fits the rack, with its score in `wordscore`. Stops at the
// first byte that is not a letter or is one letter too many.
bool tally_fits(std::string_view word, const LetterTally& have, std::int32_t& wordscore);

// The number of letters on the rack.
std::int32_t racksize(const LetterTally& have);

}  // namespace skorvel
