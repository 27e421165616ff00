// SPDX-License-Identifier: MIT
#include "letters.hpp"

#include <climits>
#include <cstdlib>
#include <numeric>

namespace skorvel {

std::int32_t read_size(const char* text) {
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

bool fillrack(std::string_view letters, LetterTally& have) {
  have = LetterTally{};
  for (const char c : letters) {
    const int i = letter_index(static_cast<unsigned char>(c));
    if (i < 0) return false;
    ++have.count[i];
  }
  return true;
}

bool tally(std::string_view word, LetterTally& need, std::int32_t& wordscore) {
  need = LetterTally{};
  wordscore = 0;
  for (const char c : word) {
    const int i = letter_index(static_cast<unsigned char>(c));
    if (i < 0) return false;
    ++need.count[i];
    wordscore += score[i];
  }
  return true;
}

bool fits(const LetterTally& need, const LetterTally& have) {
  for (int i = 0; i < kAlphabetSize; ++i) {
    if (need.count[i] > have.count[i]) return false;
  }
  return true;
}

namespace {

// The letter index of each byte, or kAlphabetSize for a byte that is not one.
constexpr std::array<std::uint8_t, 256> kIndex = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const int i = letter_index(static_cast<unsigned char>(c));
    t[c] = static_cast<std::uint8_t>(i < 0 ? kAlphabetSize : i);
  }
  return t;
}();

}  // namespace

bool tally_fits(std::string_view word, const LetterTally& have, std::int32_t& wordscore) {
  // A count never passes the rack's, at most kMaxLetters, before the loop
  // stops, so one byte per letter holds it.
  std::array<std::uint8_t, 32> need{};
  std::int32_t sum = 0;
  for (const char c : word) {
    const std::size_t i = kIndex[static_cast<unsigned char>(c)];
    if (i == kAlphabetSize) return false;
    if (++need[i] > have.count[i]) return false;
    sum += score[i];
  }
  wordscore = sum;
  return true;
}

std::int32_t racksize(const LetterTally& have) {
  return std::accumulate(have.count.begin(), have.count.end(), std::int32_t{0});
}

}  // namespace skorvel
