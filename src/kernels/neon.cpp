// SPDX-License-Identifier: MIT
// The NEON tier (aarch64, where every CPU has it): white space and the keep set found 16 bytes at a
// time. Set membership is looked up directly: a two-register table lookup
// gives byte c >> 3 of the 256-bit keep set, a one-register lookup the
// bit c & 7. NEON has no movemask: each byte mask keeps its own bit,
// 1 << (i & 7), and three rounds of pairwise adds pack 64 of them into 64
// bits, the white-space and keep masks of a chunk together.
#include <arm_neon.h>

#include <array>

#include "kernel_entries.hpp"  // generated: neon_tier, neon_strategies
#include "kernels/generic/entries.hpp"
#include "kernels/generic/tables.hpp"

namespace skorvel {

namespace {

using namespace generic;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the packed masks are read as little-endian 64-bit lanes");

// The keep set as 256 bits, byte c >> 3, bit c & 7; the scores of kept
// bytes by their low five bits (generic::LowBitScores), exact up to
// `exact` bytes a word (32 where scores_by_low_bits, else none).
struct NeonTables {
  alignas(16) std::array<std::uint8_t, 32> keep_bits{};
  alignas(16) LowBitScores scores;
  std::size_t exact;

  explicit NeonTables(const WordFilter& f)
      : scores(low_bit_scores(f)), exact(scores_by_low_bits(f) ? 32 : 0) {
    for (std::size_t c = 0; c < 256; ++c) {
      if (kept(f, c))
        keep_bits[c >> 3] = static_cast<std::uint8_t>(keep_bits[c >> 3] | 1U << (c & 7));
    }
  }
};

struct Registers {
  uint8x16x2_t keep;   // keep_bits
  uint8x16_t bit;      // 1 << (i & 7)
  uint8x16x2_t score;  // the scores of kept bytes by their low five bits
};

inline Registers registers(const NeonTables& t) {
  return {{{vld1q_u8(t.keep_bits.data()), vld1q_u8(t.keep_bits.data() + 16)}},
          vld1q_u8(kNibbleBits.data()),
          {{vld1q_u8(t.scores.lo.data()), vld1q_u8(t.scores.hi.data())}}};
}

inline uint8x16_t space16(uint8x16_t v) {
  const uint8x16_t ctl = vcleq_u8(vsubq_u8(v, vdupq_n_u8(9)), vdupq_n_u8(4));  // tab .. CR
  return vorrq_u8(ctl, vceqq_u8(v, vdupq_n_u8(' ')));
}

inline uint8x16_t keep16(uint8x16_t v, const Registers& t) {
  const uint8x16_t row = vqtbl2q_u8(t.keep, vshrq_n_u8(v, 3));
  return vtstq_u8(row, vqtbl1q_u8(t.bit, vandq_u8(v, vdupq_n_u8(7))));
}

// The byte masks (0 or 0xff) of 64 bytes to 16 bytes: each mask byte i
// keeps bit i & 7, and byte j of the result is the sum, so the union, of
// those of mask bytes 4j to 4j + 3. One more pairwise add makes 8 bytes.
inline uint8x16_t pack4(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d, uint8x16_t bit) {
  const uint8x16_t ab = vpaddq_u8(vandq_u8(a, bit), vandq_u8(b, bit));
  const uint8x16_t cd = vpaddq_u8(vandq_u8(c, bit), vandq_u8(d, bit));
  return vpaddq_u8(ab, cd);
}

// Lane numbers 0-31, against which a word's length masks its bytes.
alignas(16) constexpr std::array<std::uint8_t, 32> kLane = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// The score of a word of at most 32 kept bytes, all 32 bytes from its
// start being readable. Each byte's score is looked up by its low five
// bits, which is exact when scores_by_low_bits holds.
inline std::int32_t score32(const char* word, std::size_t len, const Registers& t) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(word);
  const uint8x16_t n = vdupq_n_u8(static_cast<std::uint8_t>(len));
  const uint8x16_t low5 = vdupq_n_u8(31);
  const uint8x16_t a = vqtbl2q_u8(t.score, vandq_u8(vld1q_u8(p), low5));
  const uint8x16_t b = vqtbl2q_u8(t.score, vandq_u8(vld1q_u8(p + 16), low5));
  const uint8x16_t in_a = vcltq_u8(vld1q_u8(kLane.data()), n);
  const uint8x16_t in_b = vcltq_u8(vld1q_u8(kLane.data() + 16), n);
  return static_cast<std::int32_t>(vaddlvq_u8(vandq_u8(a, in_a))) +
         static_cast<std::int32_t>(vaddlvq_u8(vandq_u8(b, in_b)));
}

class Lookup {
 public:
  using Tables = NeonTables;

  static bool holds(const WordFilter& /*filter*/) { return true; }

  explicit Lookup(const Tables& t) : r_(registers(t)), exact_(t.exact) {}

  Masks classify(const char* chunk) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(chunk);
    const uint8x16_t a = vld1q_u8(p);
    const uint8x16_t b = vld1q_u8(p + 16);
    const uint8x16_t c = vld1q_u8(p + 32);
    const uint8x16_t d = vld1q_u8(p + 48);
    const uint8x16_t space = pack4(space16(a), space16(b), space16(c), space16(d), r_.bit);
    const uint8x16_t keep =
        pack4(keep16(a, r_), keep16(b, r_), keep16(c, r_), keep16(d, r_), r_.bit);
    // Bytes 0-7: the white-space mask; bytes 8-15: the keep mask.
    const uint64x2_t both = vreinterpretq_u64_u8(vpaddq_u8(space, keep));
    return Masks{vgetq_lane_u64(both, 0), vgetq_lane_u64(both, 1)};
  }

  std::int32_t score(const char* word, std::size_t len, const Prepared& prep) const {
    return len <= exact_ ? score32(word, len, r_) : score_by_class(word, len, prep);
  }

 private:
  Registers r_;
  std::size_t exact_;
};

}  // namespace

constinit const TierKernels neon_tier = generic::tier_kernels<neon_strategies, Lookup>();

}  // namespace skorvel
