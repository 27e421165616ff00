// SPDX-License-Identifier: MIT
// The WebAssembly SIMD128 tier: white space and the keep set found 16 bytes
// at a time, the keep set with the AVX2 kernel's two table lookups (a
// swizzle by the low nibble in the rows of high nibbles 0-7 or 8-15, the
// top bit of each byte choosing the table, then the bit of its high
// nibble). Built with -msimd128: a module holding it validates only where
// the engine has SIMD128, so the page loads it only there and the tier
// needs no run-time check of its own.
#include <wasm_simd128.h>

#include "kernel_entries.hpp"  // generated: simd128_tier, simd128_strategies
#include "kernels/generic/entries.hpp"
#include "kernels/generic/tables.hpp"

namespace skorvel {

namespace {

using namespace generic;

struct Registers {
  v128_t rows_lo;  // the keep set by low nibble, a bit per high nibble 0-7
  v128_t rows_hi;  // the same for high nibbles 8-15
  v128_t bit;      // 1 << (i & 7)
};

// The top bits of 16 byte masks, bit i for byte i.
inline std::uint64_t bits16(v128_t mask) {
  return static_cast<std::uint16_t>(wasm_i8x16_bitmask(mask));
}

inline std::uint64_t space16(v128_t v) {
  // Tab to carriage return (9-13) as one unsigned compare, then space.
  const v128_t ctl = wasm_u8x16_le(wasm_i8x16_sub(v, wasm_i8x16_splat(9)), wasm_i8x16_splat(4));
  return bits16(wasm_v128_or(ctl, wasm_i8x16_eq(v, wasm_i8x16_splat(' '))));
}

inline std::uint64_t keep16(v128_t v, const Registers& t) {
  const v128_t lo = wasm_v128_and(v, wasm_i8x16_splat(0x0f));
  const v128_t hi = wasm_u8x16_shr(v, 4);
  const v128_t high_half = wasm_i8x16_lt(v, wasm_i8x16_splat(0));
  const v128_t row = wasm_v128_bitselect(wasm_i8x16_swizzle(t.rows_hi, lo),
                                         wasm_i8x16_swizzle(t.rows_lo, lo), high_half);
  const v128_t hit = wasm_v128_and(row, wasm_i8x16_swizzle(t.bit, hi));
  return bits16(wasm_i8x16_ne(hit, wasm_i8x16_splat(0)));
}

class Lookup {
 public:
  struct Tables {
    alignas(16) NibbleRows rows;
    explicit Tables(const WordFilter& f) : rows(nibble_rows(f)) {}
  };

  static bool holds(const WordFilter& /*filter*/) { return true; }

  explicit Lookup(const Tables& t)
      : r_{wasm_v128_load(t.rows.lo.data()), wasm_v128_load(t.rows.hi.data()),
           wasm_v128_load(kNibbleBits.data())} {}

  Masks classify(const char* p) const {
    const v128_t a = wasm_v128_load(p);
    const v128_t b = wasm_v128_load(p + 16);
    const v128_t c = wasm_v128_load(p + 32);
    const v128_t d = wasm_v128_load(p + 48);
    return Masks{space16(a) | space16(b) << 16 | space16(c) << 32 | space16(d) << 48,
                 keep16(a, r_) | keep16(b, r_) << 16 | keep16(c, r_) << 32 | keep16(d, r_) << 48};
  }

  std::int32_t score(const char* word, std::size_t len, const Prepared& prep) const {
    return score_by_class(word, len, prep);
  }

 private:
  Registers r_;
};

}  // namespace

constinit const TierKernels simd128_tier = generic::tier_kernels<simd128_strategies, Lookup>();

}  // namespace skorvel
