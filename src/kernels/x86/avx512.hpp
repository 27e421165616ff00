// SPDX-License-Identifier: MIT
// What the AVX-512 tiers (avx512, vbmi) share: the row screen's sums in
// mask registers, and the 64-byte helpers both tiers' scorers use. For
// x86-64 files built for AVX-512 BW only.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/generic/screen.hpp"
#include "kernels/generic/tier.hpp"

namespace skorvel::x86 {
namespace {

using generic::Lanes;
using generic::threshold;

// The 512-bit forms below that take an all-ones mask compile to the plain
// instruction; GCC 12 warns falsely about the plain intrinsics.
constexpr __mmask8 kAll8 = 0xff;

// Each stage one masked in-lane shift and one add, in signed bytes that
// saturate at -128 and 127. The weights are a kept byte's score, at most
// 127 (a tier weighs a higher score as 127: a sum with such a byte then
// saturates at 127, which passes any threshold), 0 for white space and
// -128 for a byte not kept, so that a word with one mostly sums below 0
// and fails the screen; when its kept bytes outweigh it the word passes,
// and its bytes are checked when it is weighed exactly. The AVX-512
// screens so need no separate test that all of a word's bytes are kept.
class Sums {
 public:
  void set_floor(std::int32_t floor) {
    thr_ = _mm512_set1_epi8(static_cast<char>(threshold(floor, 127)));
  }

  // The white-space bytes whose word, given the weights `w` and white
  // space `space` of the next chunk, may reach the threshold, or is too
  // long for the sums.
  std::uint64_t at_least(__m512i w, std::uint64_t space) {
    const __mmask64 b1 = _kshiftli_mask64(static_cast<__mmask64>(~space), 1);
    const __mmask64 b2 = _kand_mask64(b1, _kshiftli_mask64(b1, 1));
    const __mmask64 b4 = _kand_mask64(b2, _kshiftli_mask64(b2, 2));
    const __mmask64 b8 = _kand_mask64(b4, _kshiftli_mask64(b4, 4));
    const __m512i zero = _mm512_setzero_si512();
    const __m512i x1 = _mm512_adds_epi8(w, _mm512_maskz_alignr_epi8(b1, w, zero, 15));
    const __m512i x2 = _mm512_adds_epi8(x1, _mm512_maskz_alignr_epi8(b2, x1, zero, 14));
    const __m512i x4 = _mm512_adds_epi8(x2, _mm512_maskz_alignr_epi8(b4, x2, zero, 12));
    const __m512i x8 = _mm512_adds_epi8(x4, _mm512_maskz_alignr_epi8(b8, x4, zero, 8));
    // Each lane's last sum (0 if its last byte is white space, which ends
    // no word that crosses), spread over the lane, then moved up a lane.
    const __m512i last =
        _mm512_shuffle_epi8(_mm512_maskz_mov_epi8(~space, x8), _mm512_set1_epi8(15));
    const __m512i from_before = _mm512_maskz_alignr_epi64(kAll8, last, last_, 6);
    last_ = last;
    const std::uint64_t first = Lanes::firsts(space);
    const __m512i x = _mm512_adds_epi8(x8, _mm512_maskz_mov_epi8(first, from_before));
    return _mm512_cmpge_epi8_mask(x, thr_) | lanes_.too_long(space, first);
  }

 private:
  __m512i thr_ = _mm512_setzero_si512();
  __m512i last_ = thr_;  // a region starts after white space
  Lanes lanes_;
};

inline std::uint64_t first_bytes(std::size_t len) {
  return len >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
}

inline std::int32_t sum_bytes(__m512i w) {
  const __m512i s = _mm512_sad_epu8(w, _mm512_setzero_si512());
  const __m256i q = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(kAll8, s, 0),
                                     _mm512_maskz_extracti64x4_epi64(kAll8, s, 1));
  const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  return static_cast<std::int32_t>(_mm_cvtsi128_si32(_mm_add_epi64(h, _mm_unpackhi_epi64(h, h))));
}

}  // namespace
}  // namespace skorvel::x86
