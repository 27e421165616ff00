// SPDX-License-Identifier: MIT
// The x86 probe (cpu_x86.cpp): what CPUID and XGETBV say, read in one small
// wrapper, and the features they make, a pure function of the registers.
#pragma once

#include <cstdint>

#include "kernels/internal.hpp"

namespace skorvel {

// The registers the probe reads. A leaf the CPU does not have reads as 0.
struct X86Registers {
  std::uint32_t leaf1_ecx = 0;  // CPUID 1: POPCNT, OSXSAVE, AVX
  std::uint32_t leaf7_ebx = 0;  // CPUID 7.0: BMI1, AVX2, AVX-512 F, VL, BW
  std::uint32_t leaf7_ecx = 0;  // CPUID 7.0: AVX-512 VBMI
  std::uint32_t ext1_ecx = 0;   // CPUID 0x80000001: LZCNT (ABM)
  std::uint64_t xcr0 = 0;       // XGETBV 0, when OSXSAVE says it may be read
};

// The features that the registers say the CPU has and its operating system
// saves the registers of: AVX and AVX2 only with the SSE and AVX state
// (XCR0 bits 1 and 2), the AVX-512 ones only with the opmask and ZMM state
// too (bits 5 to 7).
CpuFeatures x86_features(const X86Registers& r);

// CPUID and XGETBV themselves.
X86Registers read_x86_registers();

// The features by CPUID and XGETBV; cpu_features() takes glibc's record of
// them where glibc keeps one, and this where it does not.
inline CpuFeatures probe_cpuid() { return x86_features(read_x86_registers()); }

}  // namespace skorvel
