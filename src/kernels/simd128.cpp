// SPDX-License-Identifier: MIT
// The WebAssembly SIMD128 tier: white space and the keep set found 16 bytes
// at a time, the keep set with the AVX2 kernel's two table lookups (a
// swizzle by the low nibble in the rows of high nibbles 0-7 or 8-15, the
// top bit of each byte choosing the table, then the bit of its high
// nibble). Built with -msimd128: a module holding it validates only where
// the engine has SIMD128, so the page loads it only there and the tier
// needs no run-time check of its own.
#include <wasm_simd128.h>

#include "kernels/generic/chunk_loop.hpp"

namespace skorvel {

namespace {

struct Tables {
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

inline std::uint64_t keep16(v128_t v, const Tables& t) {
  const v128_t lo = wasm_v128_and(v, wasm_i8x16_splat(0x0f));
  const v128_t hi = wasm_u8x16_shr(v, 4);
  const v128_t high_half = wasm_i8x16_lt(v, wasm_i8x16_splat(0));
  const v128_t row = wasm_v128_bitselect(wasm_i8x16_swizzle(t.rows_hi, lo),
                                         wasm_i8x16_swizzle(t.rows_lo, lo), high_half);
  const v128_t hit = wasm_v128_and(row, wasm_i8x16_swizzle(t.bit, hi));
  return bits16(wasm_i8x16_ne(hit, wasm_i8x16_splat(0)));
}

}  // namespace

void find_simd128_mask(const char* begin, const char* end, const Prepared& prep,
                       const WordSink& sink) {
  const Tables t{wasm_v128_load(prep.rows_lo.data()), wasm_v128_load(prep.rows_hi.data()),
                 wasm_v128_load(prep.bits.data())};
  generic::find_words(
      begin, end, prep, sink,
      [&t](const char* p) {
        const v128_t a = wasm_v128_load(p);
        const v128_t b = wasm_v128_load(p + 16);
        const v128_t c = wasm_v128_load(p + 32);
        const v128_t d = wasm_v128_load(p + 48);
        return generic::Masks{
            space16(a) | space16(b) << 16 | space16(c) << 32 | space16(d) << 48,
            keep16(a, t) | keep16(b, t) << 16 | keep16(c, t) << 32 | keep16(d, t) << 48};
      },
      [&prep](const char* word, std::size_t len) {
        return generic::score_by_class(word, len, prep);
      });
}

bool holds_simd128_mask(const Prepared& /*prep*/) { return true; }

}  // namespace skorvel
