// SPDX-License-Identifier: MIT
// The x86 probe: what this CPU and its operating system can run.
#include "kernels/cpu_x86.hpp"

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
// Its presence decides which of the two cpu_features() definitions below is compiled.
#define SKORVEL_GLIBC_CPU_FEATURES 1
#endif
#endif

#include <atomic>

namespace skorvel {

namespace {

constexpr CpuFeatures bit(CpuFeature f) { return features({f}); }

constexpr bool has(std::uint32_t reg, std::uint32_t mask) { return (reg & mask) == mask; }

}  // namespace

CpuFeatures x86_features(const X86Registers& r) {
  // Both bits must be set: an xcr0 of 0x03 has bit 1 but not bit 2, so ymm is false. Where OSXSAVE
  // is clear, xcr0 stays 0 and no AVX or AVX-512 feature is reported.
  const bool ymm = (r.xcr0 & 0x06) == 0x06;
  // 0xe6 contains 0x06, so zmm implies ymm: 0x07 gives ymm alone, 0xe7 gives both.
  const bool zmm = (r.xcr0 & 0xe6) == 0xe6;
  CpuFeatures have = 0;
  const auto add = [&have](bool on, CpuFeature f) { have |= on ? bit(f) : 0; };
  // POPCNT, BMI and LZCNT work on general registers, so they are added without a test of xcr0.
  add(has(r.leaf1_ecx, bit_POPCNT), CpuFeature::popcnt);
  add(ymm && has(r.leaf1_ecx, bit_AVX), CpuFeature::avx);
  add(has(r.leaf7_ebx, bit_BMI), CpuFeature::bmi);
  add(ymm && has(r.leaf7_ebx, bit_AVX2), CpuFeature::avx2);
  add(zmm && has(r.leaf7_ebx, bit_AVX512F), CpuFeature::avx512f);
  add(zmm && has(r.leaf7_ebx, bit_AVX512VL), CpuFeature::avx512vl);
  add(zmm && has(r.leaf7_ebx, bit_AVX512BW), CpuFeature::avx512bw);
  add(zmm && has(r.leaf7_ecx, bit_AVX512VBMI), CpuFeature::avx512vbmi);
  add(has(r.ext1_ecx, bit_LZCNT), CpuFeature::lzcnt);
  return have;
}

X86Registers read_x86_registers() {
  X86Registers r;
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  // Without leaf 1 the registers keep their 0 defaults, from which x86_features makes no feature.
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return r;
  r.leaf1_ecx = c;
  // XGETBV faults as an invalid opcode unless the operating system has set OSXSAVE, so this test
  // must come first. It must also precede the leaf 7 call, which overwrites c.
  if ((c & bit_OSXSAVE) != 0) {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    r.xcr0 = std::uint64_t{hi} << 32 | lo;
  }
  // The call returns 0 if the CPU's highest leaf is below 7, and both fields then stay 0.
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    r.leaf7_ebx = b;
    r.leaf7_ecx = c;
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d) != 0) r.ext1_ecx = c;
  return r;
}

#ifdef SKORVEL_GLIBC_CPU_FEATURES

// glibc probed the CPU as the program started; this only reads its record.
CpuFeatures cpu_features() {
  CpuFeatures have = 0;
  const auto add = [&have](bool on, CpuFeature f) { have |= on ? bit(f) : 0; };
  // Active means usable, not merely present in the CPU, so no xcr0 test is needed here.
  add(CPU_FEATURE_ACTIVE(AVX), CpuFeature::avx);
  add(CPU_FEATURE_ACTIVE(AVX2), CpuFeature::avx2);
  add(CPU_FEATURE_ACTIVE(BMI1), CpuFeature::bmi);
  add(CPU_FEATURE_ACTIVE(LZCNT), CpuFeature::lzcnt);
  add(CPU_FEATURE_ACTIVE(POPCNT), CpuFeature::popcnt);
  add(CPU_FEATURE_ACTIVE(AVX512F), CpuFeature::avx512f);
  add(CPU_FEATURE_ACTIVE(AVX512VL), CpuFeature::avx512vl);
  add(CPU_FEATURE_ACTIVE(AVX512BW), CpuFeature::avx512bw);
  add(CPU_FEATURE_ACTIVE(AVX512_VBMI), CpuFeature::avx512vbmi);
  return have;
}

#else

CpuFeatures cpu_features() {
  // Probed once; no CPU has every feature.
  constexpr CpuFeatures kNotProbed = ~CpuFeatures{0};
  static std::atomic<CpuFeatures> probed{kNotProbed};
  // Relaxed order is enough, since no other data is published with the value. Threads that race
  // here each probe and store their own result.
  CpuFeatures have = probed.load(std::memory_order_relaxed);
  if (have == kNotProbed) {
    have = probe_cpuid();
    probed.store(have, std::memory_order_relaxed);
  }
  return have;
}

#endif

}  // namespace skorvel
