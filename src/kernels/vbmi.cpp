// SPDX-License-Identifier: MIT
// The AVX-512 VBMI tier, built with the flags of its row in CMakeLists.txt:
// one 128-entry permute of its ASCII table classifies and scores 64 bytes.
// The row screen sums as the AVX-512 BW tier does, and long regions are
// screened by 64 columns (both in x86/avx512_common.hpp), the permute giving each
// column's weights. Its table holds a filter that keeps no byte above 127
// and scores none above 63.
#include <immintrin.h>

#include <array>

#include "kernel_entries.hpp"  // generated: vbmi_tier, vbmi_strategies
#include "kernels/generic/entries.hpp"
#include "kernels/x86/avx512_common.hpp"

namespace skorvel {
namespace {

using namespace generic;
using namespace x86;

// Per byte 0-127: its score (0-63) if it is kept, 0x40 if it is white
// space, 0x80 otherwise.
struct AsciiTable {
  alignas(64) std::array<std::uint8_t, 128> e{};

  explicit AsciiTable(const WordFilter& f) {
    for (std::size_t c = 0; c < 128; ++c) {
      e[c] = is_space(static_cast<unsigned char>(c)) ? 0x40 : f.keep[c] ? f.byte_score[c] : 0x80;
    }
  }

  // Whether the table holds the filter: no kept byte above 127, and none
  // scoring more than 63 (true of the letters).
  static bool holds(const WordFilter& f) {
    for (std::size_t c = 0; c < 256; ++c) {
      if (f.keep[c] && !is_space(static_cast<unsigned char>(c)) &&
          (c >= 128 || f.byte_score[c] > 63)) {
        return false;
      }
    }
    return true;
  }
};

// A column of bytes, for the column screen (x86::Tiles64): one permute
// gives every byte's entry. A kept byte adds its score; white space, a
// byte not kept and any byte whose low seven bits are either start the sum
// again, and a byte above 127 that shares its low seven bits with a kept
// byte adds that byte's score, which only lets more words through.
class AsciiColumn {
 public:
  explicit AsciiColumn(const AsciiTable& t)
      : t0_(_mm512_load_si512(t.e.data())), t1_(_mm512_load_si512(t.e.data() + 64)) {}

  __m512i next(__m512i v, __m512i sum) const {
    const __m512i e = _mm512_permutex2var_epi8(t0_, v, t1_);
    const __mmask64 goes_on = _mm512_testn_epi8_mask(e, _mm512_set1_epi8(static_cast<char>(0xc0)));
    return _mm512_maskz_adds_epu8(goes_on, sum, e);
  }

  std::uint64_t space(__m512i v) const {
    const __m512i e = _mm512_permutex2var_epi8(t0_, v, t1_);
    return _mm512_mask_cmpeq_epi8_mask(~_mm512_movepi8_mask(v), e, _mm512_set1_epi8(0x40));
  }

 private:
  __m512i t0_;
  __m512i t1_;
};

class Lookup {
 public:
  using Tables = AsciiTable;
  using Tiles = Tiles64<AsciiColumn>;

  static bool holds(const WordFilter& f) { return AsciiTable::holds(f); }

  explicit Lookup(const Tables& t)
      : t0_(_mm512_load_si512(t.e.data())), t1_(_mm512_load_si512(t.e.data() + 64)) {}

  Masks classify(const char* p) const { return masks_of(lookup(_mm512_loadu_si512(p))); }

  void set_floor(std::int32_t floor) { sums_.set_floor(floor); }

  // The ends of the words that may reach the floor or are too long for the
  // sums, whatever their bytes: score() checks those.
  std::uint64_t ends_in(const char* chunk, std::size_t left, WordEnds& word_ends,
                        std::uint64_t& starts) {
    const __m512i e = lookup(_mm512_loadu_si512(chunk));
    const __m512i w = _mm512_and_si512(e, _mm512_set1_epi8(static_cast<char>(0xbf)));  // space 0
    const Masks m = in_region(masks_of(e), left);
    return word_ends.next_any(m.space, starts) & sums_.at_least(w, m.space);
  }

  // The score of a word, or kNoFloor if a byte of it is not kept.
  std::int32_t score(const char* word, std::size_t len, const Prepared& prep) const {
    if (len > 64) return score_by_class(word, len, prep);
    const __mmask64 m = first_bytes(len);
    const __m512i e = lookup(_mm512_maskz_loadu_epi8(m, word));
    if (_mm512_mask_test_epi8_mask(m, e, _mm512_set1_epi8(static_cast<char>(0xc0))) != 0) {
      return kNoFloor;
    }
    return sum_bytes(_mm512_maskz_mov_epi8(m, e));
  }

 private:
  // Each byte's entry in the ASCII table; bytes above 127 (sign set) are
  // neither kept nor white space.
  __m512i lookup(__m512i v) const {
    const __m512i e = _mm512_permutex2var_epi8(t0_, v, t1_);
    return _mm512_mask_mov_epi8(e, _mm512_movepi8_mask(v),
                                _mm512_set1_epi8(static_cast<char>(0x80)));
  }

  static Masks masks_of(__m512i e) {
    return {_mm512_test_epi8_mask(e, _mm512_set1_epi8(0x40)),
            _mm512_testn_epi8_mask(e, _mm512_set1_epi8(static_cast<char>(0xc0)))};
  }

  __m512i t0_;
  __m512i t1_;
  Sums sums_;
};

}  // namespace

constinit const TierKernels vbmi_tier = generic::tier_kernels<vbmi_strategies, Lookup>();

}  // namespace skorvel
