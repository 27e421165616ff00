// SPDX-License-Identifier: MIT
// The AVX2 kernel's body: white space and the keep set found 32 bytes at a
// time. avx2.cpp and avx512.cpp each compile it with their own flags.
//
// Set membership for any byte c uses two 16-entry shuffles: the low nibble
// picks a row whose bits stand for the high nibbles 0-7 (table t0) or 8-15
// (table t1, chosen by the top bit of c), and the high nibble picks the bit.
#pragma once

#include <immintrin.h>

#include <array>

#include "kernels/mask_loop.hpp"

namespace skorvel::avx2 {
namespace {

struct Tables {
  __m256i t0;
  __m256i t1;
  __m256i bit;
  __m256i s0;  // score_lo, in both lanes
  __m256i s1;  // score_hi
};

inline Tables tables(const Prepared& p) {
  const auto load = [](const std::array<std::uint8_t, 32>& a) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(a.data()));
  };
  return {load(p.rows_lo), load(p.rows_hi), load(p.bits), load(p.score_lo), load(p.score_hi)};
}

// 0xff for each white-space byte, 0 for the others. The white-space bytes
// have distinct low nibbles, so one shuffle by the low nibble gives the one
// white-space byte a byte could be, and a byte is white space if it is that
// one. Where no white-space byte has the nibble the shuffle gives 0, which
// only NUL equals, and NUL's nibble is space's; a byte above 127 gets 0.
inline __m256i space_bytes(__m256i v) {
  const __m256i candidate =
      _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0, ' ', 0, 0,
                       0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(candidate, v), v);
}

inline std::uint64_t space32(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(space_bytes(v)));
}

inline std::uint64_t keep32(__m256i v, const Tables& t) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_and_si256(v, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  const __m256i row =
      _mm256_blendv_epi8(_mm256_shuffle_epi8(t.t0, lo), _mm256_shuffle_epi8(t.t1, lo), v);
  const __m256i hit = _mm256_and_si256(row, _mm256_shuffle_epi8(t.bit, hi));
  const __m256i miss = _mm256_cmpeq_epi8(hit, _mm256_setzero_si256());
  return ~static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(miss))) &
         0xffffffffU;
}

// For a filter that keeps letters only, in both cases (Prepared::by_letter,
// true of every rack): per low five bits of a letter, its weight, 0x80 if
// it is not kept.
struct Letters {
  __m256i lo;  // Prepared::letter_lo, for the low five bits 0-15
  __m256i hi;  // letter_hi, 16-31
};

inline Letters letters(const Prepared& p) {
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(p.letter_lo.data())),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(p.letter_hi.data()))};
}

// Each byte's entry in Letters by its low five bits; 0 for a byte above 127.
inline __m256i letter_weights(__m256i v, const Letters& t) {
  // Bit 4 of each byte moved up to the top bit, which blendv reads.
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(t.lo, v), _mm256_shuffle_epi8(t.hi, v),
                            _mm256_slli_epi16(v, 3));
}

// The top bit of each byte set where the byte is a kept letter, given its
// letter_weights `e`: a byte is a letter by one add and one compare on it
// with bit 5 set.
inline __m256i kept_letters(__m256i v, __m256i e) {
  // 'a' .. 'z', and so 'A' .. 'Z', become -128 .. -103; nothing else does.
  const __m256i folded = _mm256_add_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)),
                                         _mm256_set1_epi8(static_cast<char>(0x80 - 'a')));
  const __m256i letter = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x80 + 26)), folded);
  return _mm256_andnot_si256(e, letter);
}

inline std::uint64_t keep_letters32(__m256i v, const Letters& t) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(kept_letters(v, letter_weights(v, t))));
}

// 32 bytes of ones, then 32 of zeros: the 32 bytes from kFirst + 32 - len
// mask the first len bytes of a vector.
alignas(64) constexpr std::array<signed char, 64> kFirst = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The score of a word of at most 32 kept bytes, all 32 bytes from its
// start being readable. Each byte's score is looked up by its low five
// bits, which is exact when prep.by_low_bits holds.
inline std::int32_t score32(const char* word, std::size_t len, const Tables& t) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word));
  const __m256i inside =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFirst.data() + 32 - len));
  const __m256i lo = _mm256_and_si256(v, _mm256_set1_epi8(0x0f));
  // Bit 4 of each byte, moved up to the top bit that blendv reads.
  const __m256i bit4 = _mm256_slli_epi16(v, 3);
  const __m256i s =
      _mm256_blendv_epi8(_mm256_shuffle_epi8(t.s0, lo), _mm256_shuffle_epi8(t.s1, lo), bit4);
  const __m256i sums = _mm256_sad_epu8(_mm256_and_si256(s, inside), _mm256_setzero_si256());
  const __m128i half =
      _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::int32_t>(
      _mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

inline void find_words(const char* begin, const char* end, const Prepared& prep,
                       const WordSink& sink) {
  const Tables t = tables(prep);
  const std::size_t exact = prep.by_low_bits ? 32 : 0;
  const auto score = [&t, &prep, exact](const char* word, std::size_t len) {
    return len <= exact ? score32(word, len, t) : masks::score_by_class(word, len, prep);
  };
  if (prep.by_letter) {
    masks::find_words(
        begin, end, prep, sink,
        [l = letters(prep)](const char* p) {
          const auto* q = reinterpret_cast<const __m256i*>(p);
          const __m256i a = _mm256_loadu_si256(q);
          const __m256i b = _mm256_loadu_si256(q + 1);
          return masks::Masks{space32(a) | space32(b) << 32,
                              keep_letters32(a, l) | keep_letters32(b, l) << 32};
        },
        score);
    return;
  }
  masks::find_words(
      begin, end, prep, sink,
      [&t](const char* p) {
        const auto* q = reinterpret_cast<const __m256i*>(p);
        const __m256i a = _mm256_loadu_si256(q);
        const __m256i b = _mm256_loadu_si256(q + 1);
        return masks::Masks{space32(a) | space32(b) << 32, keep32(a, t) | keep32(b, t) << 32};
      },
      score);
}

}  // namespace
}  // namespace skorvel::avx2
