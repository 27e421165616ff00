// SPDX-License-Identifier: MIT
// The screen kernels' body: every 64-byte chunk is screened by weight
// before any per-word work. screen_vbmi.cpp, screen_avx512.cpp and
// screen_avx2.cpp compile it with their own flags, which pick the byte
// lookup: one 128-entry permute with VBMI, nibble shuffles without it, in
// 64-byte vectors with AVX-512 BW or in two 32-byte halves with AVX2.
//
// Per chunk, the lookup gives each byte's class (white space, kept) and
// score, white space scoring 0. A running sum of the scores along each
// word, in saturating byte lanes, leaves at the white-space byte after a
// word the word's total (saturation at 255 only lets more words through).
// One compare with the floor keeps the ends of the words that may score
// above it; only those, and the words too long for the sums, are turned
// into (start, length), weighed exactly and checked against the floor as
// it is then.
//
// The sums are made within each 16-byte lane of the chunk and then joined
// across lanes:
//   stage d (1, 2, 4, 8) adds the stage's input d bytes back, within the
//   lane, wherever those d bytes are all inside the word, so that every
//   byte holds its own score plus those of the bytes before it in its word
//   and its lane;
//   the word that crosses into a lane from the one before gets the sum at
//   the end of that lane added, up to the lane's first white space (the
//   chunk's first lane gets the previous chunk's last one).
// That is exact for every word that lies in at most two lanes; one that
// covers a whole lane without white space (so of 17 bytes or more) is
// visited whatever its sum. Only four lane sums and one mask are carried
// from chunk to chunk, and no shift crosses a lane but the one join.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/mask_loop.hpp"

#if !defined(__AVX512BW__)
#include "kernels/avx2_body.hpp"
#endif

namespace skorvel::screen {
namespace {

// The lane bookkeeping of the sums, on a chunk's white-space bits.
class Lanes {
 public:
  // Per lane, its bytes up to its first white space (all of a lane without
  // any), where the word that crosses into it ends.
  static std::uint64_t firsts(std::uint64_t space) {
    const std::uint64_t marked = space | kTop;
    return marked ^ (marked - kBottom);
  }

  // The bytes of `first` in each lane that follows a lane without white
  // space, whose word may be longer than the sums reach. Rare. (The borrow
  // out of a lane without white space can flag the lane above it too,
  // which only lets more words through.)
  std::uint64_t too_long(std::uint64_t space, std::uint64_t first) {
    const std::uint64_t empty = (space - kBottom) & ~space & kTop;
    const std::uint64_t after_empty = (empty << 1 | prev_empty_ >> 63) & kBottom;
    prev_empty_ = empty;
    return first & after_empty * 0xffff;
  }

 private:
  static constexpr std::uint64_t kBottom = 0x0001000100010001;  // bit 0 of each lane
  static constexpr std::uint64_t kTop = 0x8000800080008000;     // bit 15
  std::uint64_t prev_empty_ = 0;
};

// The saturating threshold: a word's screened sum is at least this when it
// may score above `floor`, for sums that saturate at `top`.
inline int threshold(std::int32_t floor, int top) {
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{floor} + 1, 0, top));
}

#if defined(__AVX512BW__)

// The 512-bit forms below that take an all-ones mask compile to the plain
// instruction; GCC 12 warns falsely about the plain intrinsics.
constexpr __mmask8 kAll8 = 0xff;

// The sums with AVX-512: each stage one masked in-lane shift and one add,
// in signed bytes that saturate at -128 and 127. A byte that is not kept
// weighs -128, so that a word with one mostly sums below 0 and fails the
// screen; when its kept bytes outweigh it the word passes, and its bytes
// are checked when it is weighed exactly. The AVX-512 screens so need no
// separate test that all of a word's bytes are kept.
// Both AVX-512 screens are Sums: their classify() leaves the chunk's
// weights in w_.
class Sums {
 public:
  void set_floor(std::int32_t floor) {
    thr_ = _mm512_set1_epi8(static_cast<char>(threshold(floor, 127)));
  }

  // The ends of the words of the last chunk classified, whose masks were
  // `m`, that may reach the floor or are too long for the sums, whatever
  // their bytes: the screen's score() checks those.
  std::uint64_t ends_in(masks::Masks m, masks::WordEnds& word_ends, std::uint64_t& starts) {
    return word_ends.next_any(m.space, starts) & at_least(w_, m.space);
  }

 protected:
  // The weights of the last chunk classified: a score, 0 for white space,
  // -128 for a byte not kept.
  __m512i w_ = _mm512_setzero_si512();

 private:
  // The white-space bytes whose word, given the weights `w` and white
  // space `space` of a chunk, may reach the threshold.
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

#endif

#if defined(__AVX512VBMI__)

// One lookup in Prepared::ascii gives class and score.
class Screen : public Sums {
 public:
  static bool usable(const Prepared& p) { return p.in_ascii_table; }

  explicit Screen(const Prepared& p)
      : t0_(_mm512_load_si512(p.ascii.data())), t1_(_mm512_load_si512(p.ascii.data() + 64)) {}

  masks::Masks classify(const char* p) {
    const __m512i e = lookup(_mm512_loadu_si512(p));
    w_ = _mm512_and_si512(e, _mm512_set1_epi8(static_cast<char>(0xbf)));  // white space 0
    return {_mm512_test_epi8_mask(e, _mm512_set1_epi8(0x40)),
            _mm512_testn_epi8_mask(e, _mm512_set1_epi8(static_cast<char>(0xc0)))};
  }

  // The score of a word, or kNoFloor if a byte of it is not kept.
  std::int32_t score(const char* word, std::size_t len, const Prepared& prep) const {
    if (len > 64) return masks::score_by_class(word, len, prep);
    const __mmask64 m = first_bytes(len);
    const __m512i e = lookup(_mm512_maskz_loadu_epi8(m, word));
    if (_mm512_mask_test_epi8_mask(m, e, _mm512_set1_epi8(static_cast<char>(0xc0))) != 0) {
      return kNoFloor;
    }
    return sum_bytes(_mm512_maskz_mov_epi8(m, e));
  }

 private:
  // Each byte's entry in Prepared::ascii; bytes above 127 (sign set) are
  // neither kept nor white space.
  __m512i lookup(__m512i v) const {
    const __m512i e = _mm512_permutex2var_epi8(t0_, v, t1_);
    return _mm512_mask_mov_epi8(e, _mm512_movepi8_mask(v),
                                _mm512_set1_epi8(static_cast<char>(0x80)));
  }

  __m512i t0_;
  __m512i t1_;
};

#elif defined(__AVX512BW__)

// The keep set and the scores by nibble shuffles, as in avx2_body.hpp, on
// 64 bytes at once.
class Screen : public Sums {
 public:
  static bool usable(const Prepared& p) { return p.by_low_bits; }

  explicit Screen(const Prepared& p)
      : rows_lo_(lanes(p.rows_lo.data())),
        rows_hi_(lanes(p.rows_hi.data())),
        bits_(lanes(p.bits.data())),
        s0_(lanes(p.score_lo.data())),
        s1_(lanes(p.score_hi.data())) {}

  masks::Masks classify(const char* p) {
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i t = _mm512_sub_epi8(v, _mm512_set1_epi8(9));  // tab .. CR become 0 .. 4
    const std::uint64_t space = _mm512_cmple_epu8_mask(t, _mm512_set1_epi8(4)) |
                                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
    const __m512i lo = _mm512_and_si512(v, _mm512_set1_epi8(0x0f));
    const std::uint64_t keep = kept(v, lo);
    w_ = _mm512_maskz_mov_epi8(
        ~space,
        _mm512_mask_blend_epi8(keep, _mm512_set1_epi8(static_cast<char>(0x80)), weights(v, lo)));
    return {space, keep};
  }

  // The score of a word, exact by the low five bits, or kNoFloor if a byte
  // of it is not kept.
  std::int32_t score(const char* word, std::size_t len, const Prepared& prep) const {
    if (len > 64) return masks::score_by_class(word, len, prep);
    const __mmask64 m = first_bytes(len);
    const __m512i v = _mm512_maskz_loadu_epi8(m, word);
    const __m512i lo = _mm512_and_si512(v, _mm512_set1_epi8(0x0f));
    if ((kept(v, lo) & m) != m) return kNoFloor;
    return sum_bytes(_mm512_maskz_mov_epi8(m, weights(v, lo)));
  }

 private:
  static __m512i lanes(const std::uint8_t* row) {
    return _mm512_maskz_broadcast_i32x4(0xffff,
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(row)));
  }

  // Each byte's score by its low five bits.
  __m512i weights(__m512i v, __m512i lo) const {
    return _mm512_mask_blend_epi8(_mm512_test_epi8_mask(v, _mm512_set1_epi8(0x10)),
                                  _mm512_shuffle_epi8(s0_, lo), _mm512_shuffle_epi8(s1_, lo));
  }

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
  __m512i s0_;
  __m512i s1_;
};

#else

// AVX2: a chunk in two 32-byte halves of two lanes each. Without mask
// registers, the stages' masks are bytes too.
struct Halves {
  __m256i lo;
  __m256i hi;
};

// What a lookup gives for 32 bytes: 0xff for each white-space byte, the
// weights (a kept byte's score, 0 for white space, anything for the other
// bytes: the words they are in are never visited), and the kept bytes.
struct Classes {
  __m256i space;
  __m256i w;
  std::uint64_t keep;
};

// The nibble lookups of avx2_body.hpp, for any filter whose scores can be
// looked up by the low five bits of a byte.
class NibbleLookup {
 public:
  static bool usable(const Prepared& p) { return p.by_low_bits; }

  explicit NibbleLookup(const Prepared& p) : t_(avx2::tables(p)) {}

  Classes classify(__m256i v) const {
    const __m256i space = avx2::space_bytes(v);
    return {space, _mm256_andnot_si256(space, weights(v)), avx2::keep32(v, t_)};
  }

  const avx2::Tables& tables() const { return t_; }

 private:
  // Each byte's score by its low five bits.
  __m256i weights(__m256i v) const {
    const __m256i lo = _mm256_and_si256(v, _mm256_set1_epi8(0x0f));
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(t_.s0, lo), _mm256_shuffle_epi8(t_.s1, lo),
                              _mm256_slli_epi16(v, 3));
  }

  avx2::Tables t_;
};

// For a filter that keeps letters only, in both cases (every rack): one
// lookup by a letter's low five bits gives both its weight and whether it
// is kept (avx2::Letters).
class LetterLookup {
 public:
  static bool usable(const Prepared& p) { return p.by_letter; }

  explicit LetterLookup(const Prepared& p) : t_(avx2::tables(p)), letters_(avx2::letters(p)) {}

  Classes classify(__m256i v) const {
    const __m256i space = avx2::space_bytes(v);
    const __m256i e = avx2::letter_weights(v, letters_);
    return {space, _mm256_andnot_si256(space, e),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(avx2::kept_letters(v, e)))};
  }

  // The kept bytes' scores by their low five bits, for score32.
  const avx2::Tables& tables() const { return t_; }

 private:
  avx2::Tables t_;
  avx2::Letters letters_;
};

// x moved up D bytes within each lane, zeros coming in.
template <int D>
inline __m256i up(__m256i x) {
  return _mm256_alignr_epi8(x, _mm256_setzero_si256(), 16 - D);
}

// The in-lane sums of one half, given its weights and its white space.
// n_d marks the bytes with white space among the d before them in the lane
// (the start of the lane counting as none), where stage d adds nothing.
// Sets `joined` to the bytes with no white space before them in the lane,
// up to and with the first white space: those of the word that crosses
// into the lane from the one before.
inline __m256i lane_sums(__m256i w, __m256i space, __m256i& joined) {
  const __m256i n1 = up<1>(space);
  const __m256i n2 = _mm256_or_si256(n1, up<1>(n1));
  const __m256i n4 = _mm256_or_si256(n2, up<2>(n2));
  const __m256i n8 = _mm256_or_si256(n4, up<4>(n4));
  joined = _mm256_or_si256(n8, up<8>(n8));  // inverted: white space before
  const __m256i x1 = _mm256_adds_epu8(w, _mm256_andnot_si256(n1, up<1>(w)));
  const __m256i x2 = _mm256_adds_epu8(x1, _mm256_andnot_si256(n2, up<2>(x1)));
  const __m256i x4 = _mm256_adds_epu8(x2, _mm256_andnot_si256(n4, up<4>(x2)));
  return _mm256_adds_epu8(x4, _mm256_andnot_si256(n8, up<8>(x4)));
}

template <class Lookup>
class Screen {
 public:
  explicit Screen(const Prepared& p) : look_(p) {}

  void set_floor(std::int32_t floor) {
    thr_ = _mm256_set1_epi8(static_cast<char>(threshold(floor, 255)));
  }

  masks::Masks classify(const char* p) {
    const auto* q = reinterpret_cast<const __m256i*>(p);
    const Classes a = look_.classify(_mm256_loadu_si256(q));
    const Classes b = look_.classify(_mm256_loadu_si256(q + 1));
    space_ = {a.space, b.space};
    w_ = {a.w, b.w};
    const std::uint64_t space =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(a.space)) |
        std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b.space))} << 32;
    return {space, a.keep | b.keep << 32};
  }

  // The ends of the words made only of kept bytes of the last chunk
  // classified, whose masks were `m`, that may reach the floor or are too
  // long for the sums.
  std::uint64_t ends_in(masks::Masks m, masks::WordEnds& word_ends, std::uint64_t& starts) {
    return word_ends.next(m, starts) & screened(m.space);
  }

  // The score of a word made of kept bytes: exact by the low five bits.
  std::int32_t score(const char* word, std::size_t len, const Prepared& prep) const {
    return len <= 32 ? avx2::score32(word, len, look_.tables())
                     : masks::score_by_class(word, len, prep);
  }

 private:
  // The white-space bytes of the last chunk classified whose word may
  // reach the floor, or is too long for the sums. `space` is its white
  // space, with whatever lies past the region counted as white space.
  std::uint64_t screened(std::uint64_t space) {
    __m256i before_lo;
    __m256i before_hi;
    const __m256i lo = lane_sums(w_.lo, space_.lo, before_lo);
    const __m256i hi = lane_sums(w_.hi, space_.hi, before_hi);
    // Each lane's last sum (0 if its last byte is white space), spread over
    // the lane, then moved up a lane.
    const __m256i fifteen = _mm256_set1_epi8(15);
    const __m256i last_lo = _mm256_shuffle_epi8(_mm256_andnot_si256(space_.lo, lo), fifteen);
    const __m256i last_hi = _mm256_shuffle_epi8(_mm256_andnot_si256(space_.hi, hi), fifteen);
    const __m256i from_lo = _mm256_permute2x128_si256(last_lo, last_, 0x03);
    const __m256i from_hi = _mm256_permute2x128_si256(last_lo, last_hi, 0x21);
    last_ = last_hi;
    const __m256i x_lo = _mm256_adds_epu8(lo, _mm256_andnot_si256(before_lo, from_lo));
    const __m256i x_hi = _mm256_adds_epu8(hi, _mm256_andnot_si256(before_hi, from_hi));
    return (reaches(x_lo) | reaches(x_hi) << 32) | lanes_.too_long(space, Lanes::firsts(space));
  }

  std::uint64_t reaches(__m256i x) const {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(x, thr_), x)));
  }

  Lookup look_;
  Halves space_{_mm256_setzero_si256(), _mm256_setzero_si256()};
  Halves w_ = space_;
  __m256i last_ = _mm256_setzero_si256();  // a region starts after white space
  __m256i thr_ = _mm256_setzero_si256();
  Lanes lanes_;
};

#endif

#if defined(__AVX512BW__)

// Calls use(screen) with the screen that holds the filter and returns
// true, or returns false when none does.
template <class Use>
bool with_screen(const Prepared& p, Use use) {
  if (!Screen::usable(p)) return false;
  use(Screen(p));
  return true;
}

#else

template <class Use>
bool with_screen(const Prepared& p, Use use) {
  if (LetterLookup::usable(p)) {
    use(Screen<LetterLookup>(p));
  } else if (NibbleLookup::usable(p)) {
    use(Screen<NibbleLookup>(p));
  } else {
    return false;
  }
  return true;
}

#endif

// The chunk loop, as masks::find_words, but only the ends that pass the
// screen are visited. The floor is read for each run of chunks (it only
// rises, so an older floor only lets more through) and again for each word.
template <class S>
void find_screened(const char* begin, const char* end, const Prepared& prep, const WordSink& sink,
                   S screen) {
  struct Finder {
    S screen;
    const Prepared* prep;
    void batch() { screen.set_floor(*prep->filter.floor); }
    std::uint64_t ends_in(const char* chunk, std::size_t left, masks::WordEnds& word_ends,
                          std::uint64_t& starts) {
      return screen.ends_in(masks::in_region(screen.classify(chunk), left), word_ends, starts);
    }
    std::int32_t score(const char* word, std::size_t len) const {
      return screen.score(word, len, *prep);
    }
  };
  masks::visit_words(begin, end, prep, sink, Finder{screen, &prep});
}

// The words made only of kept bytes that end in [begin, end).
template <class S>
std::size_t kept_words(const char* begin, const char* end, S screen) {
  masks::WordEnds ends_of;
  std::size_t n = 0;
  for (const char* chunk = begin; chunk < end; chunk += 64) {
    const masks::Masks m =
        masks::in_region(screen.classify(chunk), static_cast<std::size_t>(end - chunk));
    std::uint64_t starts = 0;
    n += static_cast<std::size_t>(__builtin_popcountll(ends_of.next(m, starts)));
  }
  return n;
}

// The mask kernel with the screen's lookup: every word made only of kept
// bytes is visited. `others` when the lookup cannot hold the filter.
inline void find_masks(const char* begin, const char* end, const Prepared& prep,
                       const WordSink& sink, FindFn others) {
  // Each its own copy, so that the weights the lookup also leaves behind,
  // unused here, are never stored.
  const bool found = with_screen(prep, [&](const auto screen) {
    masks::find_words(
        begin, end, prep, sink,
        [lookup = screen](const char* chunk) mutable { return lookup.classify(chunk); },
        [screen, &prep](const char* word, std::size_t len) {
          return screen.score(word, len, prep);
        });
  });
  if (!found) others(begin, end, prep, sink);
}

// The screen kernel, or `masks` when the screen's tables cannot hold the
// filter.
inline void find_words(const char* begin, const char* end, const Prepared& prep,
                       const WordSink& sink, FindFn masks) {
  const bool found =
      with_screen(prep, [&](auto screen) { find_screened(begin, end, prep, sink, screen); });
  if (!found) masks(begin, end, prep, sink);
}

// The screen or `masks`, whichever a sample of the region says is faster.
inline void find_either(const char* begin, const char* end, const Prepared& prep,
                        const WordSink& sink, FindFn masks) {
  const auto sampled = std::min(static_cast<std::size_t>(end - begin), kSampleBytes);
  const bool found = with_screen(prep, [&](auto screen) {
    if (screen_pays(kept_words(begin, begin + sampled, screen), sampled)) {
      find_screened(begin, end, prep, sink, screen);
    } else {
      masks(begin, end, prep, sink);
    }
  });
  if (!found) masks(begin, end, prep, sink);
}

}  // namespace
}  // namespace skorvel::screen
