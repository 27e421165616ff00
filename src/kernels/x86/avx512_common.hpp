// SPDX-License-Identifier: MIT
// What the AVX-512 tiers (avx512, vbmi) share: the row screen's sums in
// mask registers, the column screen's 64 streams, and the 64-byte helpers
// both tiers' scorers use. For x86-64 files built for AVX-512 BW only.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/generic/columns.hpp"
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

// The column screen's tiles (generic::ColumnTiles) for the AVX-512 tiers:
// 64 streams, one byte of each in a vector, 16 bytes of each a tile. A
// tile is turned in registers: the 16 bytes of streams i, 16 + i, 32 + i
// and 48 + i in the four lanes of one vector (one load and three
// inserts), then four rounds of byte unpacks within the lanes, after which
// vector c holds byte c of every stream, stream s in byte s. `Column`
// says what a column of bytes weighs:
//   Column(tables): from the lookup's tables;
//   next(v, sum): the running sums after the bytes `v` of every stream
//     (generic/columns.hpp says what they may be);
//   space(v): the white-space bytes of `v`.
template <class Column>
class Tiles64 {
 public:
  // Streams of at most 4064 bytes (a block of 254 KiB, one to a read
  // block) and at least 496, so that the 32 KiB reads of 16 threads get a
  // block; a block has twice the ends of the AVX2 screen's 32 streams.
  static constexpr ColumnGeometry kGeometry = {64, 16, 4064, 496, 512};

  template <class Tables>
  explicit Tiles64(const Tables& tables) : column_(tables) {}

  std::size_t ends(const char* base, std::size_t stride, int threshold, const std::uint8_t* starts,
                   std::uint32_t* out) const {
    static_assert(kGeometry.streams == 64 && kGeometry.tile_bytes == 16,
                  "turn() makes 16 columns of 64 streams");
    const __m512i thr = _mm512_set1_epi8(static_cast<char>(threshold));
    __m512i sum = _mm512_loadu_si512(starts);
    std::size_t n = 0;
    for (std::size_t at = 0; at < stride; at += kGeometry.tile_bytes) {
      __m512i col[16];
      turn(base + at, stride, col);
      // First only the heaviest sum in the tile, per stream, from the one
      // it starts with (a word may end at its first byte); the tile again,
      // for the ends themselves, only if that reaches the threshold.
      const __m512i before = sum;
      __m512i peak = sum;
      for (const __m512i& v : col) {
        sum = column_.next(v, sum);
        peak = _mm512_max_epu8(peak, sum);
      }
      if (_mm512_cmpge_epu8_mask(peak, thr) == 0) continue;
      sum = before;
      for (std::size_t c = 0; c < 16; ++c) {
        std::uint64_t m = _mm512_cmpge_epu8_mask(sum, thr) & column_.space(col[c]);
        sum = column_.next(col[c], sum);
        if (n + static_cast<std::size_t>(__builtin_popcountll(m)) > kGeometry.most_ends) {
          return kGeometry.most_ends + 1;
        }
        for (; m != 0; m &= m - 1) {
          out[n++] = static_cast<std::uint32_t>(
              static_cast<std::size_t>(__builtin_ctzll(m)) * stride + at + c);
        }
      }
    }
    return n;
  }

 private:
  // The 16 bytes at p + s * stride of each stream s, turned into columns.
  static void turn(const char* p, std::size_t stride, __m512i (&col)[16]) {
    const std::size_t quarter = 16 * stride;  // from stream i to stream 16 + i
    for (std::size_t i = 0; i < 16; ++i) {
      const char* const q = p + i * stride;
      const auto lane = [q, quarter](std::size_t k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k * quarter));
      };
      __m512i x = _mm512_castsi128_si512(lane(0));  // lanes 1-3 are all inserted
      x = _mm512_inserti32x4(x, lane(1), 1);
      x = _mm512_inserti32x4(x, lane(2), 2);
      col[i] = _mm512_inserti32x4(x, lane(3), 3);
    }
    for (int round = 0; round < 4; ++round) {
      __m512i r[16];
      for (std::size_t i = 0; i < 8; ++i) {
        r[2 * i] = _mm512_unpacklo_epi8(col[i], col[i + 8]);
        r[2 * i + 1] = _mm512_unpackhi_epi8(col[i], col[i + 8]);
      }
      for (std::size_t i = 0; i < 16; ++i) col[i] = r[i];
    }
  }

  Column column_;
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
