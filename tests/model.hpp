// SPDX-License-Identifier: MIT
// A plain model of the rules, for the tests, the fuzz target and nothing
// else: the dictionary split at once, every word counted letter by letter,
// the ten best kept by a stable sort. Written for clarity, not speed.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "letters.hpp"
#include "word.hpp"

namespace skorvel::testing {

// The runs of bytes between white space, in order.
inline std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_space(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && !is_space(static_cast<unsigned char>(text[j]))) ++j;
    words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// The words a run would report for these letters and size, with their
// scores.
inline std::vector<std::pair<std::string, std::int32_t>> model_ranking(std::string_view dict,
                                                                       std::string_view letters,
                                                                       std::int64_t maxsize) {
  std::array<int, kAlphabetSize> have{};
  for (const char c : letters) {
    const int k = letter_index(static_cast<unsigned char>(c));
    if (k >= 0) ++have[k];  // the model is for letters that passed the check
  }
  std::vector<std::pair<std::string, std::int32_t>> ranked;
  for (const std::string_view word : split_words(dict)) {
    if (word.size() > kMaxWord || static_cast<std::int64_t>(word.size()) > maxsize) continue;
    std::array<int, kAlphabetSize> need{};
    std::int32_t wordscore = 0;
    bool ok = true;
    for (const char c : word) {
      const int k = letter_index(static_cast<unsigned char>(c));
      ok = ok && k >= 0 && ++need[k] <= have[k];
      if (ok) wordscore += score[k];
    }
    if (ok) ranked.emplace_back(word, wordscore);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() > 10) ranked.resize(10);
  return ranked;
}

}  // namespace skorvel::testing
