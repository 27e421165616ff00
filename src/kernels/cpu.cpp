// SPDX-License-Identifier: MIT
// What this CPU and its operating system can run.
#include <atomic>

#include "kernels/internal.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#if defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// glibc 2.33 and later. The header is written in C, and only GCC knows
// C's _Bool in C++.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define SKORVEL_GLIBC_CPU_FEATURES 1
#endif
#endif
#endif

namespace skorvel {

namespace {

#if defined(__x86_64__) || defined(__i386__)

constexpr CpuFeatures bit(CpuFeature f) { return features({f}); }

// XCR0: the register state the operating system saves and restores.
std::uint64_t xcr0() {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return std::uint64_t{hi} << 32 | lo;
}

CpuFeatures probe() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
  CpuFeatures have = (c & bit_POPCNT) != 0 ? bit(CpuFeature::popcnt) : 0;
  // SSE and AVX state (XCR0 bits 1, 2); then the AVX-512 opmask and upper
  // ZMM state (bits 5, 6, 7).
  const std::uint64_t saved = (c & bit_OSXSAVE) != 0 ? xcr0() : 0;
  const bool ymm = (saved & 0x06) == 0x06;
  const bool zmm = (saved & 0xe6) == 0xe6;
  if (ymm && (c & bit_AVX) != 0) have |= bit(CpuFeature::avx);
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    if ((b & bit_BMI) != 0) have |= bit(CpuFeature::bmi);
    if ((b & bit_BMI2) != 0) have |= bit(CpuFeature::bmi2);
    if (ymm && (b & bit_AVX2) != 0) have |= bit(CpuFeature::avx2);
    if (zmm && (b & bit_AVX512F) != 0) have |= bit(CpuFeature::avx512f);
    if (zmm && (b & bit_AVX512VL) != 0) have |= bit(CpuFeature::avx512vl);
    if (zmm && (b & bit_AVX512BW) != 0) have |= bit(CpuFeature::avx512bw);
    if (zmm && (c & bit_AVX512VBMI) != 0) have |= bit(CpuFeature::avx512vbmi);
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & bit_LZCNT) != 0) {
    have |= bit(CpuFeature::lzcnt);
  }
  return have;
}

#ifdef SKORVEL_GLIBC_CPU_FEATURES
// glibc probed the CPU as the program started; these only read its record.
CpuFeatures from_glibc() {
  CpuFeatures have = 0;
  const auto add = [&have](bool on, CpuFeature f) { have |= on ? bit(f) : 0; };
  add(CPU_FEATURE_ACTIVE(AVX), CpuFeature::avx);
  add(CPU_FEATURE_ACTIVE(AVX2), CpuFeature::avx2);
  add(CPU_FEATURE_ACTIVE(BMI1), CpuFeature::bmi);
  add(CPU_FEATURE_ACTIVE(BMI2), CpuFeature::bmi2);
  add(CPU_FEATURE_ACTIVE(LZCNT), CpuFeature::lzcnt);
  add(CPU_FEATURE_ACTIVE(POPCNT), CpuFeature::popcnt);
  add(CPU_FEATURE_ACTIVE(AVX512F), CpuFeature::avx512f);
  add(CPU_FEATURE_ACTIVE(AVX512VL), CpuFeature::avx512vl);
  add(CPU_FEATURE_ACTIVE(AVX512BW), CpuFeature::avx512bw);
  add(CPU_FEATURE_ACTIVE(AVX512_VBMI), CpuFeature::avx512vbmi);
  return have;
}
#endif

#else

CpuFeatures probe() { return 0; }

#endif

}  // namespace

CpuFeatures probe_cpuid() { return probe(); }

CpuFeatures cpu_features() {
#ifdef SKORVEL_GLIBC_CPU_FEATURES
  return from_glibc();
#else
  // Probed once; no CPU has every feature.
  constexpr CpuFeatures kNotProbed = ~CpuFeatures{0};
  static std::atomic<CpuFeatures> probed{kNotProbed};
  CpuFeatures have = probed.load(std::memory_order_relaxed);
  if (have == kNotProbed) {
    have = probe();
    probed.store(have, std::memory_order_relaxed);
  }
  return have;
#endif
}

}  // namespace skorvel
