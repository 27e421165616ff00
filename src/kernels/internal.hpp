// SPDX-License-Identifier: MIT
// Inside the kernels: the lookup tables built from a filter, the kinds of a
// kernel's entry points, and what a kernel needs of the CPU. For the kernel
// files and their tests only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <numeric>

#include "kernels/kernels.hpp"

namespace skorvel {

inline constexpr std::int16_t kClassSpace = -1;
inline constexpr std::int16_t kClassOther = -2;

// A filter with the lookup tables of the kernels.
struct Prepared {
  // For the VBMI kernels, per byte 0-127: its score (0-63) if it is kept,
  // 0x40 if it is white space, 0x80 otherwise. Holds the filter only when
  // `in_ascii_table`: no kept byte above 127 and no kept byte scoring more
  // than 63 (true of the letters).
  alignas(64) std::array<std::uint8_t, 128> ascii{};
  // For the shuffle kernels, each repeated for both 16-byte lanes: the keep
  // set by low nibble, one bit per high nibble 0-7 (rows_lo) or 8-15
  // (rows_hi), and the bit of each high nibble.
  alignas(32) std::array<std::uint8_t, 32> rows_lo{};
  alignas(32) std::array<std::uint8_t, 32> rows_hi{};
  alignas(32) std::array<std::uint8_t, 32> bits{};
  // The scores of kept bytes by their low five bits, 0-15 (score_lo) and
  // 16-31 (score_hi), for the shuffle kernels' word score. Exact only when
  // kept bytes that share their low five bits share their score
  // (`by_low_bits`): true of the letters, since 'A' & 31 == 'a' & 31 == 1.
  alignas(32) std::array<std::uint8_t, 32> score_lo{};
  alignas(32) std::array<std::uint8_t, 32> score_hi{};
  // For the AVX2 screen, each repeated for both 16-byte lanes: per low five
  // bits of a letter, its score if it is kept and 0x80 if not, for the low
  // bits 0-15 (letter_lo) and 16-31 (letter_hi). Holds the filter only when
  // `by_letter`: only letters are kept, each in both cases or in neither,
  // with one score for both cases, below 128.
  alignas(32) std::array<std::uint8_t, 32> letter_lo{};
  alignas(32) std::array<std::uint8_t, 32> letter_hi{};
  // For the NEON kernel: the keep set as 256 bits, byte c >> 3, bit c & 7.
  alignas(32) std::array<std::uint8_t, 32> keep_bits{};
  WordFilter filter;
  // Per byte, for the scalar kernel: its score if it is kept, else
  // kClassSpace or kClassOther.
  std::array<std::int16_t, 256> cls{};
  bool by_low_bits = true;
  bool in_ascii_table = true;
  bool by_letter = true;
};

Prepared prepare(const WordFilter& filter);

// The auto kernels look at a sample of each region first and screen it
// only if it pays: the mask kernels cost little per chunk but much per word
// made only of kept bytes, the screen more per chunk and little per word.
// Measured break-even: about one such word per two 64-byte chunks. The
// sample is read twice, so it is kept short: 4 KiB was an eighth of a
// thread's 32 KiB region, and 1 KiB (some hundred words) took 0.97x the
// processor time of 4 KiB for every word examined on 15 threads, 0.99x for
// aetrsq 7 (AMD EPYC Zen 3, median of 25 to 31 paired runs).
inline constexpr std::size_t kSampleBytes = 1024;
constexpr bool screen_pays(std::size_t kept_words, std::size_t sampled_bytes) {
  return kept_words * 128 > sampled_bytes;
}

// The blocks of the column screen (generic/columns.hpp): kStreams streams
// side by side, each a whole number of tiles of kTileBytes.
inline constexpr std::size_t kStreams = 32;
inline constexpr std::size_t kTileBytes = 32;

// The length of each stream of the next block, in a region of `bytes`
// left; 0 if that is too short for a block, and left to the row screen.
// At most 4064 bytes (a block of 127 KiB): longer gained nothing on a 256
// KiB read. Never a multiple of 1 KiB, which puts the 32 loads of a tile in
// the same few sets of the level-1 cache: 4096 ran twice as slow as 4064.
// At least 992, so that a block's set-up (a look back from each stream's
// start) stays a small part of it.
constexpr std::size_t column_stride(std::size_t bytes) {
  constexpr std::size_t kMost = 4064;
  constexpr std::size_t kLeast = 992;
  const std::size_t stride = std::min(kMost, bytes / kStreams / kTileBytes * kTileBytes);
  if (stride < kLeast) return 0;
  return stride % 1024 == 0 ? stride - kTileBytes : stride;
}

// A kernel's entry point, with the WordFinder::find contract, and whether
// its tables hold a filter; each tier defines them (generic/tier.hpp).
using FindFn = void (*)(const char* begin, const char* end, const Prepared& prep,
                        const WordSink& sink);
using HoldsFn = bool (*)(const Prepared& prep);

// The CPU features a kernel can need, each named as the compiler flag that
// lets the compiler use it (-mavx2, -mbmi, ...). The kernel table in
// CMakeLists.txt lists what each kernel's file is built for, by these
// names.
enum class CpuFeature : unsigned {
  avx,
  avx2,
  bmi,    // BMI1: andn, blsr, tzcnt
  bmi2,   // shlx, shrx, bzhi, pdep, pext
  lzcnt,  // ABM
  popcnt,
  avx512f,
  avx512vl,
  avx512bw,
  avx512vbmi,
};

// A set of CpuFeature values, one bit each.
using CpuFeatures = std::uint32_t;

constexpr CpuFeatures features(std::initializer_list<CpuFeature> list) {
  return std::accumulate(list.begin(), list.end(), CpuFeatures{0},
                         [](CpuFeatures set, CpuFeature f) {
                           return set | CpuFeatures{1} << static_cast<unsigned>(f);
                         });
}

// The features that this CPU has and its operating system supports (the
// AVX and AVX-512 ones only when the OS saves those registers): glibc's
// record of them where there is one, else probe_cpuid().
CpuFeatures cpu_features();

// The same, from CPUID and XGETBV themselves.
CpuFeatures probe_cpuid();

// A kernel that is built: the features its tier's file is compiled for,
// every one of which the CPU must have, and its entry points.
struct BuiltKernel {
  Kernel kernel;
  CpuFeatures needs;
  FindFn find;
  HoldsFn holds;
};

}  // namespace skorvel
