// SPDX-License-Identifier: MIT
// The x86 probe: the features that CPUID and XGETBV's registers make, with
// the bits written here as the processor manuals give them, so that no
// CPU is needed to catch a wrong claim.
#include <gtest/gtest.h>

#if defined(__x86_64__)

#include "kernels/cpu_x86.hpp"

namespace skorvel {
namespace {

// CPUID 1, ecx.
constexpr std::uint32_t kPopcnt = 1U << 23;
// Not a feature in itself: it says that the OS has enabled XGETBV. The "every other bit" case
// leaves it set and still expects no feature.
constexpr std::uint32_t kOsxsave = 1U << 27;
constexpr std::uint32_t kAvx = 1U << 28;
// CPUID 7.0, ebx.
constexpr std::uint32_t kBmi1 = 1U << 3;
constexpr std::uint32_t kAvx2 = 1U << 5;
constexpr std::uint32_t kBmi2 = 1U << 8;
constexpr std::uint32_t kAvx512f = 1U << 16;
constexpr std::uint32_t kAvx512bw = 1U << 30;
constexpr std::uint32_t kAvx512vl = 1U << 31;
// CPUID 7.0, ecx.
constexpr std::uint32_t kAvx512vbmi = 1U << 1;
// CPUID 0x80000001, ecx.
constexpr std::uint32_t kLzcnt = 1U << 5;
// XCR0: x87, SSE and AVX state; then opmask, ZMM_Hi256 and Hi16_ZMM too.
constexpr std::uint64_t kYmmState = 0x07;
// 0xe7 is 0x07 plus bits 5, 6 and 7. The cases below clear one at a time: 0xc7 lacks bit 5
// (opmask), 0x67 lacks bit 7 (Hi16_ZMM), and either loss must drop the AVX-512 features while AVX2
// stays.
constexpr std::uint64_t kZmmState = 0xe7;

TEST(CpuX86, FeaturesFromTheRegisters) {
  // Filled by position: leaf1_ecx, leaf7_ebx, leaf7_ecx, ext1_ecx, xcr0. A swapped pair would
  // still compile.
  const X86Registers haswell{kPopcnt | kOsxsave | kAvx, kBmi1 | kAvx2 | kBmi2, 0, kLzcnt,
                             kYmmState};
  const CpuFeatures avx2 = features(
      {CpuFeature::avx, CpuFeature::avx2, CpuFeature::bmi, CpuFeature::lzcnt, CpuFeature::popcnt});
  X86Registers icelake = haswell;
  // OR keeps the BMI and AVX2 bits copied from haswell.
  icelake.leaf7_ebx |= kAvx512f | kAvx512bw | kAvx512vl;
  icelake.leaf7_ecx = kAvx512vbmi;
  icelake.xcr0 = kZmmState;
  // Kept apart from vbmi because it is also what remains when leaf7_ecx is cleared.
  const CpuFeatures avx512 =
      avx2 | features({CpuFeature::avx512f, CpuFeature::avx512vl, CpuFeature::avx512bw});
  const CpuFeatures vbmi = avx512 | features({CpuFeature::avx512vbmi});
  // Takes the registers by value, so haswell and icelake stay intact for later cases. The change
  // is a plain function pointer, so its lambda can't capture; the namespace constants need no
  // capture.
  const auto with = [](X86Registers r, void (*change)(X86Registers&)) {
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    X86Registers r;
    CpuFeatures have;
  };
  // Features are expected bit by bit, with none implying another: AVX2 is still reported without
  // AVX, and VBMI without AVX-512 F. With xcr0 at 0x03 the AVX bits go, but BMI, LZCNT and POPCNT
  // stay, as they use general registers only.
  const Case cases[] = {
      {"nothing", {}, 0},
      {"SSE2 and POPCNT", {kPopcnt, 0, 0, 0, 0}, features({CpuFeature::popcnt})},
      {"Haswell", haswell, avx2},
      {"Haswell without BMI1", with(haswell, [](X86Registers& r) { r.leaf7_ebx &= ~kBmi1; }),
       avx2 & ~features({CpuFeature::bmi})},
      {"Haswell without LZCNT", with(haswell, [](X86Registers& r) { r.ext1_ecx = 0; }),
       avx2 & ~features({CpuFeature::lzcnt})},
      {"Haswell without POPCNT", with(haswell, [](X86Registers& r) { r.leaf1_ecx &= ~kPopcnt; }),
       avx2 & ~features({CpuFeature::popcnt})},
      {"Haswell, the OS saving no AVX state", with(haswell, [](X86Registers& r) { r.xcr0 = 0x03; }),
       features({CpuFeature::bmi, CpuFeature::lzcnt, CpuFeature::popcnt})},
      {"Haswell, AVX2 without AVX", with(haswell, [](X86Registers& r) { r.leaf1_ecx &= ~kAvx; }),
       avx2 & ~features({CpuFeature::avx})},
      {"Ice Lake", icelake, vbmi},
      {"Ice Lake, the OS saving no ZMM state",
       with(icelake, [](X86Registers& r) { r.xcr0 = kYmmState; }), avx2},
      {"Ice Lake, the OS saving ZMM but no opmask state",
       with(icelake, [](X86Registers& r) { r.xcr0 = 0xc7; }), avx2},
      {"Ice Lake, the OS saving no upper ZMM registers",
       with(icelake, [](X86Registers& r) { r.xcr0 = 0x67; }), avx2},
      {"AVX-512 F without BW",
       with(icelake,
            [](X86Registers& r) {
              r.leaf7_ebx &= ~kAvx512bw;
              // VBMI doesn't depend on BW here, so its own bit must go too, or the result would
              // still hold avx512vbmi.
              r.leaf7_ecx = 0;
            }),
       avx2 | features({CpuFeature::avx512f, CpuFeature::avx512vl})},
      {"AVX-512 BW without VBMI", with(icelake, [](X86Registers& r) { r.leaf7_ecx = 0; }), avx512},
      {"AVX-512 BW without VL", with(icelake, [](X86Registers& r) { r.leaf7_ebx &= ~kAvx512vl; }),
       vbmi & ~features({CpuFeature::avx512vl})},
      {"VBMI alone", {0, 0, kAvx512vbmi, 0, kZmmState}, features({CpuFeature::avx512vbmi})},
      {"every other bit",
       {~(kPopcnt | kAvx), ~(kBmi1 | kAvx2 | kAvx512f | kAvx512bw | kAvx512vl), ~kAvx512vbmi,
        ~kLzcnt, ~std::uint64_t{0}},
       0},
  };
  for (const Case& c : cases) {
    // Compares whole sets, so an extra feature fails like a missing one, and the loop goes on
    // after a failure.
    EXPECT_EQ(x86_features(c.r), c.have) << c.what;
  }
}

}  // namespace
}  // namespace skorvel

#endif
