// SPDX-License-Identifier: MIT
// The shapes of lookup table that more than one tier builds from a filter,
// and the tests of whether a filter fits them. Portable: a tier's Tables
// keep what these make in the form its loads want.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.hpp"
#include "word.hpp"

namespace skorvel::generic {
namespace {

// Whether the filter keeps byte c. White space is never kept, whatever the
// filter says: it ends words.
inline bool kept(const WordFilter& filter, std::size_t c) {
  return filter.keep[c] && !is_space(static_cast<unsigned char>(c));
}

// The keep set as two 16-entry tables by a byte's low nibble, each entry
// one bit per high nibble 0-7 (lo) or 8-15 (hi); the bit of a high nibble
// h is 1 << (h & 7) (kNibbleBits). Each table is repeated for two 16-byte
// lanes.
struct NibbleRows {
  std::array<std::uint8_t, 32> lo{};
  std::array<std::uint8_t, 32> hi{};
};

inline NibbleRows nibble_rows(const WordFilter& filter) {
  NibbleRows rows;
  for (std::size_t c = 0; c < 256; ++c) {
    if (!kept(filter, c)) continue;
    const std::size_t lo = c & 15;
    auto& half = c < 128 ? rows.lo : rows.hi;
    half[lo] = half[lo + 16] = static_cast<std::uint8_t>(half[lo] | 1U << ((c >> 4) & 7));
  }
  return rows;
}

alignas(32) inline constexpr std::array<std::uint8_t, 32> kNibbleBits = {
    1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128,
    1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

// Whether kept bytes that share their low five bits share their score, so
// that a kept byte's score can be looked up by those bits: true of the
// letters, since 'A' & 31 == 'a' & 31 == 1.
inline bool scores_by_low_bits(const WordFilter& filter) {
  std::array<int, 32> seen{};
  seen.fill(-1);
  for (std::size_t c = 0; c < 256; ++c) {
    if (!kept(filter, c)) continue;
    int& s = seen[c & 31];
    if (s >= 0 && s != filter.byte_score[c]) return false;
    s = filter.byte_score[c];
  }
  return true;
}

// The scores of kept bytes by their low five bits, 0-15 (lo) and 16-31
// (hi), each repeated for two 16-byte lanes; 0 for bits no kept byte has.
// Exact when scores_by_low_bits.
struct LowBitScores {
  std::array<std::uint8_t, 32> lo{};
  std::array<std::uint8_t, 32> hi{};
};

inline LowBitScores low_bit_scores(const WordFilter& filter) {
  std::array<std::uint8_t, 32> by_low{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (kept(filter, c)) by_low[c & 31] = filter.byte_score[c];
  }
  LowBitScores s;
  for (std::size_t i = 0; i < 32; ++i) {
    s.lo[i] = by_low[i & 15];
    s.hi[i] = by_low[16 + (i & 15)];
  }
  return s;
}

// Whether a filter keeps letters only, each in both cases or in neither,
// with one score for both cases, below 128: true of every rack.
inline bool keeps_letters_alike(const WordFilter& f) {
  for (std::size_t c = 0; c < 256; ++c) {
    if (!f.keep[c]) continue;
    const std::size_t other = c ^ 0x20;  // the other case, for a letter
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (!letter || !f.keep[other] || f.byte_score[other] != f.byte_score[c] ||
        f.byte_score[c] >= 128) {
      return false;
    }
  }
  return true;
}

// For a filter that keeps_letters_alike: per low five bits of a letter, its weight if it
// is kept and 0x80 if not, for the low bits 0-15 (lo) and 16-31 (hi), each
// repeated for both 16-byte lanes.
struct LetterWeights {
  alignas(32) std::array<std::uint8_t, 32> lo{};
  alignas(32) std::array<std::uint8_t, 32> hi{};

  explicit LetterWeights(const WordFilter& f) {
    std::array<std::uint8_t, 32> by_low{};
    by_low.fill(0x80);
    for (std::size_t c = 0; c < 256; ++c) {
      if (f.keep[c]) by_low[c & 31] = f.byte_score[c];
    }
    for (std::size_t i = 0; i < 32; ++i) {
      lo[i] = by_low[i & 15];
      hi[i] = by_low[16 + (i & 15)];
    }
  }
};

}  // namespace
}  // namespace skorvel::generic
