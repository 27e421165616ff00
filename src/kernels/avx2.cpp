// SPDX-License-Identifier: MIT
// The AVX2 tier, built with the flags of its row in CMakeLists.txt: white
// space and the keep set found 32 bytes at a time, a chunk in two halves.
//
// Set membership for any byte c uses two 16-entry shuffles: the low nibble
// picks a row whose bits stand for the high nibbles 0-7 (table t0) or 8-15
// (table t1, chosen by the top bit of c), and the high nibble picks the bit.
// A kept byte's score is looked up the same way, by its low five bits.
// For a rack, one lookup by a letter's low five bits gives both its weight
// and whether it is kept. Three lookups, best first: Letters (a rack:
// letters only, in both cases alike; screened by columns on long regions),
// Bytes (any filter whose scores go by the low five bits) and AnyBytes
// (every filter; the mask strategy only).
#include <immintrin.h>

#include <array>
#include <type_traits>

#include "kernel_entries.hpp"  // generated: avx2_tier, avx2_strategies
#include "kernels/generic/entries.hpp"
#include "kernels/generic/tables.hpp"

namespace skorvel {
namespace {

using namespace generic;

inline __m256i load32(const std::array<std::uint8_t, 32>& a) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(a.data()));
}

// The keep set by nibbles (generic::NibbleRows), in both lanes.
struct Nibbles {
  __m256i t0;   // rows for high nibbles 0-7
  __m256i t1;   // 8-15
  __m256i bit;  // the bit of each high nibble
};

// The scores of kept bytes by their low five bits (generic::LowBitScores).
struct Scores {
  __m256i s0;  // low five bits 0-15, in both lanes
  __m256i s1;  // 16-31
};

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

inline std::uint64_t keep32(__m256i v, const Nibbles& t) {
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

// The tables of the Letters lookup.
struct LetterTables {
  generic::LetterWeights weights;
  alignas(32) generic::LowBitScores scores;
  explicit LetterTables(const WordFilter& f) : weights(f), scores(generic::low_bit_scores(f)) {}
};

// generic::LetterWeights in registers.
struct LetterKeys {
  __m256i lo;  // generic::LetterWeights::lo
  __m256i hi;  // generic::LetterWeights::hi
};

inline LetterKeys letters(const generic::LetterWeights& w) { return {load32(w.lo), load32(w.hi)}; }

// Each byte's entry in LetterKeys by its low five bits; 0 for a byte above 127.
inline __m256i letter_weights(__m256i v, const LetterKeys& t) {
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

inline std::uint64_t keep_letters32(__m256i v, const LetterKeys& t) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(kept_letters(v, letter_weights(v, t))));
}

// 32 bytes of ones, then 32 of zeros: the 32 bytes from kFirst + 32 - len
// mask the first len bytes of a vector.
alignas(64) constexpr std::array<signed char, 64> kFirst = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The score of a word of at most 32 kept bytes, all 32 bytes from its
// start being readable. Each byte's score is looked up by its low five
// bits, which is exact when generic::scores_by_low_bits holds.
inline std::int32_t score32(const char* word, std::size_t len, const Scores& t) {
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

// The bytes of x at the threshold `thr` or above, one bit each.
inline std::uint32_t reached(__m256i x, __m256i thr) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(x, thr), x)));
}

// The column screen's tiles (generic::ColumnTiles), for a rack: 32
// streams, one byte of each in a vector, 32 bytes of each a tile.
//
// The 32 bytes at p + s * stride, for the streams s = 0 .. 31, are turned
// into 32 vectors, `col[c]` holding byte c of every stream, stream s in
// byte s: bytes, then pairs, then fours interleaved within 16-byte lanes,
// eight streams at a time, then eights and lanes across the four groups.
// `visit(col[c])` is called for c = 0 .. 31 in turn, the first 16 as they
// are made, so that the fast walk need not load them again.
template <class Visit>
inline void transpose(const char* p, std::size_t stride, __m256i* col, Visit visit) {
  __m256i fours[4][8];  // per group of 8 streams: columns 2k, 2k + 1 (and 16 on)
  for (std::size_t g = 0; g < 4; ++g) {
    __m256i r[8];
    for (std::size_t k = 0; k < 8; ++k) {
      r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (8 * g + k) * stride));
    }
    __m256i a[8];  // streams 2k, 2k + 1: columns 0-7 (a[2k]), 8-15 (a[2k + 1])
    for (std::size_t k = 0; k < 4; ++k) {
      a[2 * k] = _mm256_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
      a[2 * k + 1] = _mm256_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
    }
    __m256i b[8];  // streams 0-3 (b[0-3]) and 4-7 (b[4-7]), four columns each
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::size_t k = 0; k < 2; ++k) {
        b[4 * h + 2 * k] = _mm256_unpacklo_epi16(a[4 * h + k], a[4 * h + k + 2]);
        b[4 * h + 2 * k + 1] = _mm256_unpackhi_epi16(a[4 * h + k], a[4 * h + k + 2]);
      }
    }
    for (std::size_t k = 0; k < 4; ++k) {
      fours[g][2 * k] = _mm256_unpacklo_epi32(b[k], b[k + 4]);
      fours[g][2 * k + 1] = _mm256_unpackhi_epi32(b[k], b[k + 4]);
    }
  }
  for (std::size_t k = 0; k < 8; ++k) {
    const __m256i lo01 = _mm256_unpacklo_epi64(fours[0][k], fours[1][k]);
    const __m256i hi01 = _mm256_unpackhi_epi64(fours[0][k], fours[1][k]);
    const __m256i lo23 = _mm256_unpacklo_epi64(fours[2][k], fours[3][k]);
    const __m256i hi23 = _mm256_unpackhi_epi64(fours[2][k], fours[3][k]);
    col[2 * k] = _mm256_permute2x128_si256(lo01, lo23, 0x20);
    col[2 * k + 1] = _mm256_permute2x128_si256(hi01, hi23, 0x20);
    col[2 * k + 16] = _mm256_permute2x128_si256(lo01, lo23, 0x31);
    col[2 * k + 17] = _mm256_permute2x128_si256(hi01, hi23, 0x31);
    visit(col[2 * k]);
    visit(col[2 * k + 1]);
  }
#pragma GCC unroll 16
  for (std::size_t c = 16; c < 32; ++c) visit(col[c]);
}

class LetterTiles {
 public:
  // At most 4064 bytes a stream (a block of 127 KiB: longer gained nothing
  // on a 256 KiB read), at least 992, so that a block's set-up (a look back
  // from each stream's start) stays a small part of it. Each end costs a
  // look back and an exact weighing, some 30 ns, against about 5 ns a chunk
  // for the screen: past 256 ends a block, the row screen is as fast.
  static constexpr ColumnGeometry kGeometry = {32, 32, 4064, 992, 256};

  explicit LetterTiles(const LetterTables& t) : letters_(letters(t.weights)) {}

  std::size_t ends(const char* base, std::size_t stride, int threshold, const std::uint8_t* starts,
                   std::uint32_t* out) const {
    const __m256i thr = _mm256_set1_epi8(static_cast<char>(threshold));
    __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(starts));
    std::size_t n = 0;
    static_assert(kGeometry.streams == 32 && kGeometry.tile_bytes == 32,
                  "transpose() turns 32 streams of 32 bytes");
    for (std::size_t at = 0; at < stride; at += kGeometry.tile_bytes) {
      // First only the heaviest sum in the tile, per stream, from the one
      // it starts with (a word may end at its first byte); the tile again,
      // for the ends themselves, only if that reaches the threshold (for
      // the worst rack, a tile in a dozen or so of a long list).
      const __m256i before = sum;
      __m256i peak = sum;
      __m256i col[32];
      transpose(base + at, stride, col, [&](__m256i v) {
        sum = next(v, sum);
        peak = _mm256_max_epu8(peak, sum);
      });
      if (reached(peak, thr) == 0) continue;
      sum = before;
      for (std::size_t c = 0; c < 32; ++c) {
        auto m = reached(sum, thr) &
                 static_cast<std::uint32_t>(_mm256_movemask_epi8(space_bytes(col[c])));
        sum = next(col[c], sum);
        if (n + static_cast<std::size_t>(__builtin_popcount(m)) > kGeometry.most_ends) {
          return kGeometry.most_ends + 1;
        }
        for (; m != 0; m &= m - 1) {
          out[n++] = static_cast<std::uint32_t>(
              static_cast<std::size_t>(__builtin_ctz(m)) * stride + at + c);
        }
      }
    }
    return n;
  }

 private:
  // The running sums after one byte of every stream, `v`. A kept letter
  // adds its weight. A letter not kept (0x80) and every byte below 0x40 or
  // from 0x80 to 0xbf, white space among them, start the sum again. Any
  // other byte adds its entry: one that is not a letter counts as the
  // letter of its low five bits (or 0 from 0xc0 on), which only lets more
  // words through. The sum is no less than any word's that ends there.
  __m256i next(__m256i v, __m256i sum) const {
    const __m256i e = letter_weights(v, letters_);
    const __m256i goes_on = _mm256_andnot_si256(e, _mm256_slli_epi16(v, 1));  // in the top bit
    return _mm256_blendv_epi8(_mm256_setzero_si256(), _mm256_adds_epu8(sum, e), goes_on);
  }

  LetterKeys letters_;
};

// The mask strategy's classifier.
inline Masks classify_chunk(const char* p, const Nibbles& t) {
  const auto* q = reinterpret_cast<const __m256i*>(p);
  const __m256i a = _mm256_loadu_si256(q);
  const __m256i b = _mm256_loadu_si256(q + 1);
  return {space32(a) | space32(b) << 32, keep32(a, t) | keep32(b, t) << 32};
}

// The same for a rack.
inline Masks classify_letters(const char* p, const LetterKeys& l) {
  const auto* q = reinterpret_cast<const __m256i*>(p);
  const __m256i a = _mm256_loadu_si256(q);
  const __m256i b = _mm256_loadu_si256(q + 1);
  return {space32(a) | space32(b) << 32, keep_letters32(a, l) | keep_letters32(b, l) << 32};
}

// The screen: a chunk in two 32-byte halves of two lanes each. Without
// mask registers, the stages' masks are bytes too.
struct Halves {
  __m256i lo;
  __m256i hi;
};

// x moved up D bytes within each lane, zeros coming in.
template <int D>
inline __m256i up(__m256i x) {
  return _mm256_alignr_epi8(x, _mm256_setzero_si256(), 16 - D);
}

// The in-lane sums of one half, given its weights and its white space.
// n_d marks the bytes with white space among the d before them in the lane
// (the start of the lane counting as none), where stage d adds nothing.
// Sets `apart` to the bytes with white space before them in the lane: all
// but those of the word that crosses into the lane from the one before, up
// to and with its white space.
inline __m256i lane_sums(__m256i w, __m256i space, __m256i& apart) {
  const __m256i n1 = up<1>(space);
  const __m256i n2 = _mm256_or_si256(n1, up<1>(n1));
  const __m256i n4 = _mm256_or_si256(n2, up<2>(n2));
  const __m256i n8 = _mm256_or_si256(n4, up<4>(n4));
  apart = _mm256_or_si256(n8, up<8>(n8));
  const __m256i x1 = _mm256_adds_epu8(w, _mm256_andnot_si256(n1, up<1>(w)));
  const __m256i x2 = _mm256_adds_epu8(x1, _mm256_andnot_si256(n2, up<2>(x1)));
  const __m256i x4 = _mm256_adds_epu8(x2, _mm256_andnot_si256(n4, up<4>(x2)));
  return _mm256_adds_epu8(x4, _mm256_andnot_si256(n8, up<8>(x4)));
}

// The tables of the Bytes and AnyBytes lookups.
struct ByteTables {
  alignas(32) generic::NibbleRows rows;
  alignas(32) generic::LowBitScores scores;
  explicit ByteTables(const WordFilter& f)
      : rows(generic::nibble_rows(f)), scores(generic::low_bit_scores(f)) {}
};

inline Nibbles nibbles(const ByteTables& t) {
  return {load32(t.rows.lo), load32(t.rows.hi), load32(generic::kNibbleBits)};
}

inline Scores scores(const generic::LowBitScores& s) { return {load32(s.lo), load32(s.hi)}; }

template <bool kLetters>
struct ColumnsFor {};
template <>
struct ColumnsFor<true> {
  using Tiles = LetterTiles;
};

// The screen's lookups (generic::ScreenLookup): Letters (kLetters) and
// Bytes. Letters are screened by columns on long regions.
template <bool kLetters>
class Lookup : public ColumnsFor<kLetters> {
 public:
  using Tables = std::conditional_t<kLetters, LetterTables, ByteTables>;

  static bool holds(const WordFilter& f) {
    return kLetters ? generic::keeps_letters_alike(f) : generic::scores_by_low_bits(f);
  }

  explicit Lookup(const Tables& t) : keys_(keys(t)), scores_(scores(t.scores)) {}

  void set_floor(std::int32_t floor) {
    thr_ = _mm256_set1_epi8(static_cast<char>(threshold(floor, 255)));
  }

  Masks classify(const char* p) const {
    if constexpr (kLetters) {
      return classify_letters(p, keys_);
    } else {
      return classify_chunk(p, keys_);
    }
  }

  // The ends of the words made only of kept bytes that may reach the floor
  // or are too long for the sums.
  std::uint64_t ends_in(const char* chunk, std::size_t left, WordEnds& word_ends,
                        std::uint64_t& starts) {
    const auto* q = reinterpret_cast<const __m256i*>(chunk);
    const Half a = half(_mm256_loadu_si256(q));
    const Half b = half(_mm256_loadu_si256(q + 1));
    const std::uint64_t space =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(a.space)) |
        std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b.space))} << 32;
    const Masks m = in_region({space, a.keep | b.keep << 32}, left);
    return word_ends.next(m, starts) &
           screened(Halves{a.w, b.w}, Halves{a.space, b.space}, m.space);
  }

  // The score of a word made of kept bytes: exact by the low five bits.
  std::int32_t score(const char* word, std::size_t len, const Prepared& prep) const {
    return len <= 32 ? score32(word, len, scores_) : score_by_class(word, len, prep);
  }

 private:
  // 32 bytes: 0xff for each white-space byte, the weights (a kept byte's
  // score, 0 for white space, anything for the other bytes: the words
  // they are in are never visited), and the kept bytes.
  struct Half {
    __m256i space;
    __m256i w;
    std::uint64_t keep;
  };

  Half half(__m256i v) const {
    const __m256i space = space_bytes(v);
    if constexpr (kLetters) {
      const __m256i e = letter_weights(v, keys_);
      return {space, _mm256_andnot_si256(space, e),
              static_cast<std::uint32_t>(_mm256_movemask_epi8(kept_letters(v, e)))};
    } else {
      return {space, _mm256_andnot_si256(space, weights(v)), keep32(v, keys_)};
    }
  }

  // The white-space bytes of a chunk with weights `w` and white-space
  // bytes `sp` whose word may reach the floor, or is too long for the
  // sums. `space` is its white space, with whatever lies past the region
  // counted as white space.
  std::uint64_t screened(const Halves& w, const Halves& sp, std::uint64_t space) {
    __m256i apart_lo;
    __m256i apart_hi;
    const __m256i lo = lane_sums(w.lo, sp.lo, apart_lo);
    const __m256i hi = lane_sums(w.hi, sp.hi, apart_hi);
    // Each lane's last sum (0 if its last byte is white space), spread over
    // the lane, then moved up a lane.
    const __m256i fifteen = _mm256_set1_epi8(15);
    const __m256i last_lo = _mm256_shuffle_epi8(_mm256_andnot_si256(sp.lo, lo), fifteen);
    const __m256i last_hi = _mm256_shuffle_epi8(_mm256_andnot_si256(sp.hi, hi), fifteen);
    const __m256i from_lo = _mm256_permute2x128_si256(last_lo, last_, 0x03);
    const __m256i from_hi = _mm256_permute2x128_si256(last_lo, last_hi, 0x21);
    last_ = last_hi;
    const __m256i x_lo = _mm256_adds_epu8(lo, _mm256_andnot_si256(apart_lo, from_lo));
    const __m256i x_hi = _mm256_adds_epu8(hi, _mm256_andnot_si256(apart_hi, from_hi));
    return (reached(x_lo, thr_) | std::uint64_t{reached(x_hi, thr_)} << 32) |
           lanes_.too_long(space, Lanes::firsts(space));
  }

  // Each byte's score by its low five bits.
  __m256i weights(__m256i v) const {
    const __m256i lo = _mm256_and_si256(v, _mm256_set1_epi8(0x0f));
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(scores_.s0, lo),
                              _mm256_shuffle_epi8(scores_.s1, lo), _mm256_slli_epi16(v, 3));
  }

  using Keys = std::conditional_t<kLetters, LetterKeys, Nibbles>;
  static Keys keys(const Tables& t) {
    if constexpr (kLetters) {
      return letters(t.weights);
    } else {
      return nibbles(t);
    }
  }

  Keys keys_;
  Scores scores_;
  __m256i last_ = _mm256_setzero_si256();  // a region starts after white space
  __m256i thr_ = _mm256_setzero_si256();
  Lanes lanes_;
};

// Any filter, for the mask strategy: the keep set by nibbles, each word's
// score from the class table.
class AnyBytes {
 public:
  using Tables = ByteTables;

  static bool holds(const WordFilter& /*filter*/) { return true; }

  explicit AnyBytes(const Tables& t) : keys_(nibbles(t)) {}

  Masks classify(const char* p) const { return classify_chunk(p, keys_); }

  std::int32_t score(const char* word, std::size_t len, const Prepared& prep) const {
    return score_by_class(word, len, prep);
  }

 private:
  Nibbles keys_;
};

using Letters = Lookup<true>;
using Bytes = Lookup<false>;

}  // namespace

constinit const TierKernels avx2_tier =
    generic::tier_kernels<avx2_strategies, Letters, Bytes, AnyBytes>();

}  // namespace skorvel
