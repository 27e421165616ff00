// SPDX-License-Identifier: MIT
// The AVX-512 BW tier, built with the flags of its row in CMakeLists.txt:
// the keep set and the scores by nibble shuffles, as in the AVX2 tier, on
// 64 bytes at once, and the row screen's sums in mask registers; for a
// rack, long regions are screened by 64 columns (both in x86/avx512_common.hpp),
// two shuffles giving each column's weights. Its tables hold a filter
// whose scores can be looked up by the low five bits of a byte.
#include <immintrin.h>

#include "kernel_entries.hpp"  // generated: avx512_tier, avx512_strategies
#include "kernels/generic/entries.hpp"
#include "kernels/generic/tables.hpp"
#include "kernels/x86/avx512_common.hpp"

namespace skorvel {
namespace {

using namespace generic;
using namespace x86;

// A 16-byte row repeated in every lane.
inline __m512i lanes(const std::uint8_t* row) {
  return _mm512_maskz_broadcast_i32x4(0xffff,
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(row)));
}

inline __m512i low_nibbles(__m512i v) { return _mm512_and_si512(v, _mm512_set1_epi8(0x0f)); }

inline std::uint64_t space_of(__m512i v) {
  const __m512i t = _mm512_sub_epi8(v, _mm512_set1_epi8(9));  // tab .. CR become 0 .. 4
  return _mm512_cmple_epu8_mask(t, _mm512_set1_epi8(4)) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
}

// Each byte's entry in the tables t0 (low five bits 0-15) and t1 (16-31),
// by its low nibble `lo` and its bit 4; 0 for a byte above 127 when `lo`
// is the byte itself.
inline __m512i by_low_bits(__m512i v, __m512i lo, __m512i t0, __m512i t1) {
  return _mm512_mask_blend_epi8(_mm512_test_epi8_mask(v, _mm512_set1_epi8(0x10)),
                                _mm512_shuffle_epi8(t0, lo), _mm512_shuffle_epi8(t1, lo));
}

class Lookup {
 public:
  struct Tables {
    alignas(16) NibbleRows rows;
    alignas(16) LowBitScores scores;
    explicit Tables(const WordFilter& f) : rows(nibble_rows(f)), scores(low_bit_scores(f)) {}
  };

  static bool holds(const WordFilter& f) { return scores_by_low_bits(f); }

  explicit Lookup(const Tables& t)
      : rows_lo_(lanes(t.rows.lo.data())),
        rows_hi_(lanes(t.rows.hi.data())),
        bits_(lanes(kNibbleBits.data())),
        s0_(lanes(t.scores.lo.data())),
        s1_(lanes(t.scores.hi.data())),
        w0_(_mm512_min_epu8(s0_, _mm512_set1_epi8(127))),
        w1_(_mm512_min_epu8(s1_, _mm512_set1_epi8(127))) {}

  Masks classify(const char* p) const {
    const __m512i v = _mm512_loadu_si512(p);
    return {space_of(v), kept(v, low_nibbles(v))};
  }

  void set_floor(std::int32_t floor) { sums_.set_floor(floor); }

  // The ends of the words that may reach the floor or are too long for the
  // sums, whatever their bytes: score() checks those.
  std::uint64_t ends_in(const char* chunk, std::size_t left, WordEnds& word_ends,
                        std::uint64_t& starts) {
    const __m512i v = _mm512_loadu_si512(chunk);
    const std::uint64_t space = space_of(v);
    const __m512i lo = low_nibbles(v);
    const std::uint64_t keep = kept(v, lo);
    // A kept byte weighs its score, at most 127; one not kept -128.
    const __m512i w = _mm512_maskz_mov_epi8(
        ~space, _mm512_mask_blend_epi8(keep, _mm512_set1_epi8(static_cast<char>(0x80)),
                                       by_low_bits(v, lo, w0_, w1_)));
    const Masks m = in_region({space, keep}, left);
    return word_ends.next_any(m.space, starts) & sums_.at_least(w, m.space);
  }

  // The score of a word, exact by the low five bits, or kNoFloor if a byte
  // of it is not kept.
  std::int32_t score(const char* word, std::size_t len, const Prepared& prep) const {
    if (len > 64) return score_by_class(word, len, prep);
    const __mmask64 m = first_bytes(len);
    const __m512i v = _mm512_maskz_loadu_epi8(m, word);
    const __m512i lo = low_nibbles(v);
    if ((kept(v, lo) & m) != m) return kNoFloor;
    return sum_bytes(_mm512_maskz_mov_epi8(m, by_low_bits(v, lo, s0_, s1_)));
  }

 private:
  // The kept bytes, `lo` being their low nibbles.
  std::uint64_t kept(__m512i v, __m512i lo) const {
    const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0f));
    const __m512i row =
        _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), _mm512_shuffle_epi8(rows_lo_, lo),
                               _mm512_shuffle_epi8(rows_hi_, lo));
    return _mm512_test_epi8_mask(row, _mm512_shuffle_epi8(bits_, hi));
  }

  __m512i rows_lo_;
  __m512i rows_hi_;
  __m512i bits_;
  __m512i s0_;  // the scores, for score()
  __m512i s1_;
  __m512i w0_;  // the same capped at 127, for the signed sums
  __m512i w1_;
  Sums sums_;
};

// The tables of the Letters lookup: the nibble lookups' and the letters'
// weights by their low five bits.
struct LetterTables {
  Lookup::Tables bytes;
  LetterWeights weights;
  explicit LetterTables(const WordFilter& f) : bytes(f), weights(f) {}
};

// A column of bytes of a rack, for the column screen (x86::Tiles64): each
// byte's letter weight by its low five bits, two shuffles. A kept letter
// adds its weight. A letter not kept (0x80) and every byte below 0x40 or
// from 0x80 to 0xbf, white space among them, start the sum again. Any
// other byte adds its entry: one that is not a letter counts as the letter
// of its low five bits (or 0 from 0xc0 on), which only lets more words
// through.
class LetterColumn {
 public:
  explicit LetterColumn(const LetterTables& t)
      : lo_(lanes(t.weights.lo.data())), hi_(lanes(t.weights.hi.data())) {}

  __m512i next(__m512i v, __m512i sum) const {
    const __m512i e = by_low_bits(v, v, lo_, hi_);
    const __mmask64 goes_on = _mm512_test_epi8_mask(v, _mm512_set1_epi8(0x40)) &
                              _mm512_testn_epi8_mask(e, _mm512_set1_epi8(static_cast<char>(0x80)));
    return _mm512_maskz_adds_epu8(goes_on, sum, e);
  }

  static std::uint64_t space(__m512i v) { return space_of(v); }

 private:
  __m512i lo_;
  __m512i hi_;
};

// For a rack: the nibble lookups, and long regions screened by columns.
class Letters : public Lookup {
 public:
  using Tables = LetterTables;
  using Tiles = Tiles64<LetterColumn>;

  static bool holds(const WordFilter& f) { return keeps_letters_alike(f); }

  explicit Letters(const Tables& t) : Lookup(t.bytes) {}
};

}  // namespace

constinit const TierKernels avx512_tier =
    generic::tier_kernels<avx512_strategies, Letters, Lookup>();

}  // namespace skorvel
