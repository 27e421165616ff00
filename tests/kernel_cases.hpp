// SPDX-License-Identifier: MIT
// What both kernel tests share, the native one (kernels_test.cpp) and the
// one built into each WebAssembly module (web/kernels_test.cpp): a sink
// that keeps the words it is handed and can raise the floor as it goes,
// and the random text and filters that every kernel must read as the
// scalar kernel does. The C++ standard library only, and no test
// framework: the WebAssembly test is a plain command.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/kernels.hpp"
#include "letters.hpp"
#include "word.hpp"

namespace skorvel::testing {

using Found = std::vector<std::string>;

struct Collector {
  Found words;
  // Raises the floor to the score of every word handed on, as the ranking
  // does, so that kernels are also compared while the floor moves.
  std::int32_t floor = kNoFloor;
  bool raise = false;
  const WordFilter* filter = nullptr;
};

inline std::int32_t score_of(const char* word, std::size_t len, const WordFilter& filter) {
  std::int32_t wordscore = 0;
  for (std::size_t i = 0; i < len; ++i)
    wordscore += filter.byte_score[static_cast<unsigned char>(word[i])];
  return wordscore;
}

// A WordSink's function, with a Collector as its context.
inline void collect(void* ctx, const char* word, std::size_t len) {
  auto& c = *static_cast<Collector*>(ctx);
  c.words.emplace_back(word, len);
  if (c.raise) c.floor = std::max(c.floor, score_of(word, len, *c.filter) - 2);
}

// A kernel's run with `filter`, the words handed on kept in `collector`,
// the floor fixed at `floor` or rising from it (raise): the filter's floor
// is the collector's.
struct Collecting {
  Collecting(const WordFilter& f, bool raise, std::int32_t floor) : filter(f) {
    collector.floor = floor;
    collector.raise = raise;
    collector.filter = &filter;
    filter.floor = &collector.floor;
  }
  Collecting(const Collecting&) = delete;
  Collecting& operator=(const Collecting&) = delete;
  WordSink sink() { return WordSink{collect, &collector}; }

  WordFilter filter;
  Collector collector;
};

// Words and pieces of words, bytes of every value, runs of a letter around
// the longest word, NULs and white space of every kind, each followed by
// white space half the time.
inline std::string random_text(std::mt19937& rng, std::size_t size) {
  static const std::string_view words[] = {
      "tea", "QATS", "rate", "Star", "at", "a", "quiz", "jazz", "don't", "x-ray", "caf\xc3\xa9",
      "ta",  "rats", "QUIZ", "zax",  "-",  "'", "0",    "\x80", "\xff",  "\r\n",  "  "};
  static constexpr std::string_view spaces = " \t\n\v\f\r";
  std::string text;
  while (text.size() < size) {
    switch (rng() % 6) {
      case 0:
        text += words[rng() % std::size(words)];
        break;
      case 1:
        text += static_cast<char>(rng() % 256);
        break;
      case 2:
        text.append(240 + rng() % 20, "aEzq"[rng() % 4]);
        break;
      case 3:
        text.append(1 + rng() % 3, '\0');
        break;
      default:
        text += spaces[rng() % spaces.size()];
        break;
    }
    if (rng() % 2 != 0) text += spaces[rng() % spaces.size()];
  }
  return text;
}

// A filter of one of five kinds: every byte; some letters; a rack (letters
// in both cases); any set of bytes, high ones too; any set of bytes 0-127,
// NUL too. White space is never kept.
inline WordFilter random_filter(std::mt19937& rng) {
  WordFilter f;
  // Short words mostly; now and then the longest word, or any length up
  // to past it.
  if (rng() % 4 == 0)
    f.maxlen = rng() % 2 == 0 ? kMaxWord : rng() % 260;
  else
    f.maxlen = rng() % 20;
  const int kind = static_cast<int>(rng() % 5);
  for (int c = 0; c < 256; ++c) {
    if (is_space(static_cast<unsigned char>(c))) continue;
    if (kind == 0)
      f.keep[c] = true;
    else if (kind == 1)
      f.keep[c] = letter_index(static_cast<unsigned char>(c)) >= 0 && rng() % 2;
    else if (kind == 4)
      f.keep[c] = c >= 'a' && c <= 'z' && rng() % 2;
    else if (kind == 2)
      f.keep[c] = rng() % 3 != 0;
    else
      f.keep[c] = c < 128 && rng() % 3 != 0;
  }
  // Scores by the low five bits of a byte, as the letters' are, or any
  // score for any byte; now and then heavy enough that running sums of a
  // few bytes pass 255, or a byte alone weighs more than a signed byte
  // holds.
  static constexpr unsigned kTops[] = {16, 64, 128, 256};
  const unsigned top = kTops[rng() % 4];
  std::array<std::uint8_t, 32> by_low{};
  for (auto& s : by_low) s = static_cast<std::uint8_t>(rng() % top);
  const bool any = rng() % 4 == 0;
  for (int c = 0; c < 256; ++c)
    f.byte_score[c] = any ? static_cast<std::uint8_t>(rng() % top) : by_low[c & 31];
  if (kind == 4) {
    for (int c = 'a'; c <= 'z'; ++c) f.keep[c ^ 0x20] = f.keep[c];
  }
  return f;
}

}  // namespace skorvel::testing
