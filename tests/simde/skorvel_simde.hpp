// SPDX-License-Identifier: MIT
// Test-only: the AVX-512 tiers on a CPU without AVX-512, through SIMDe
// (libsimde-dev). With SKORVEL_EMULATE_AVX512, CMake force-includes this
// (-include) before such a tier's file, which is built with the AVX2 flags
// only and is otherwise unchanged; SKORVEL_EMULATE_<FEATURE> says which
// instruction sets the file may take as there. Never in a build that is
// installed or packaged.
#pragma once

#if defined(__AVX512F__) || defined(__AVX512BW__)
#error "the emulated tiers are built without -mavx512*: the point is to run without AVX-512"
#endif

#include <immintrin.h>  // the compiler's own first: its mask types, and AVX2 natively
#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/x86/avx512.h>

#include <cstdint>

// What SIMDe 0.7.4 lacks of what the tiers use, each as the instruction
// reference defines it.
namespace skorvel::simde_shim {

inline simde__mmask64 kand_mask64(simde__mmask64 a, simde__mmask64 b) { return a & b; }

// Bit i set where byte i of a & b is zero.
inline simde__mmask64 testn_epi8_mask(simde__m512i a, simde__m512i b) {
  return ~simde_mm512_test_epi8_mask(a, b);
}

// Per 16-byte lane: the 32 bytes a (high) : b (low) moved down `count`
// bytes, zeros coming in from above.
inline simde__m512i alignr_epi8(simde__m512i a, simde__m512i b, int count) {
  const simde__m512i_private hi = simde__m512i_to_private(a);
  const simde__m512i_private lo = simde__m512i_to_private(b);
  simde__m512i_private r;
  for (int lane = 0; lane < 64; lane += 16) {
    for (int j = 0; j < 16; ++j) {
      const int at = j + count;
      r.i8[lane + j] = at < 16 ? lo.i8[lane + at] : at < 32 ? hi.i8[lane + at - 16] : 0;
    }
  }
  return simde__m512i_from_private(r);
}

// The 128 bytes a (high) : b (low) moved down `count` quadwords (count
// taken modulo 8).
inline simde__m512i alignr_epi64(simde__m512i a, simde__m512i b, int count) {
  const simde__m512i_private hi = simde__m512i_to_private(a);
  const simde__m512i_private lo = simde__m512i_to_private(b);
  simde__m512i_private r;
  for (int j = 0; j < 8; ++j) {
    const int at = j + (count & 7);
    r.i64[j] = at < 8 ? lo.i64[at] : hi.i64[at - 8];
  }
  return simde__m512i_from_private(r);
}

// Reads only the bytes the mask selects, as the instruction does (no fault
// past them), zeros elsewhere.
inline simde__m512i maskz_loadu_epi8(simde__mmask64 k, const void* p) {
  const auto* bytes = static_cast<const std::int8_t*>(p);
  simde__m512i_private r;
  for (int j = 0; j < 64; ++j) r.i8[j] = (k >> j & 1) != 0 ? bytes[j] : 0;
  return simde__m512i_from_private(r);
}

}  // namespace skorvel::simde_shim

#undef _kand_mask64
#define _kand_mask64(a, b) skorvel::simde_shim::kand_mask64((a), (b))
#undef _mm512_testn_epi8_mask
#define _mm512_testn_epi8_mask(a, b) skorvel::simde_shim::testn_epi8_mask((a), (b))
#undef _mm512_maskz_alignr_epi8
#define _mm512_maskz_alignr_epi8(k, a, b, count) \
  simde_mm512_maskz_mov_epi8((k), skorvel::simde_shim::alignr_epi8((a), (b), (count)))
#undef _mm512_maskz_alignr_epi64
#define _mm512_maskz_alignr_epi64(k, a, b, count) \
  simde_mm512_maskz_mov_epi64((k), skorvel::simde_shim::alignr_epi64((a), (b), (count)))
#undef _mm512_maskz_loadu_epi8
#define _mm512_maskz_loadu_epi8(k, p) skorvel::simde_shim::maskz_loadu_epi8((k), (p))

// Code that asks which instruction sets it has now finds the emulated
// ones; SIMDe itself has read them already, as absent, so it emulates
// rather than calls them.
#ifdef SKORVEL_EMULATE_AVX512F
#define __AVX512F__ 1
#endif
#ifdef SKORVEL_EMULATE_AVX512BW
#define __AVX512BW__ 1
#endif
#ifdef SKORVEL_EMULATE_AVX512VL
#define __AVX512VL__ 1
#endif
#ifdef SKORVEL_EMULATE_AVX512VBMI
#define __AVX512VBMI__ 1
#endif
