#include "letters.hpp"

namespace skorvel {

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
  for (int i = 0; i < kLetters; ++i) {
    if (need.count[i] > have.count[i]) return false;
  }
  return true;
}

std::int32_t racksize(const LetterTally& have) {
  std::int32_t n = 0;
  for (const std::int32_t c : have.count) n += c;
  return n;
}

}  // namespace skorvel
