/*
 * Builds the lookup tables that the scanning kernels read and decides which kernel runs. A caller
 * settles on a kernel, gets its function from kernel_fn, and hands that function the result of
 * prepare, built once per filter. Both selection paths ask kernel_supported, so an instruction set
 * the CPU lacks is never chosen.
 */
#include "kernels.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace skorvel {

Prepared prepare(const WordFilter& filter) {
  Prepared p;
  // The copy shares the floor pointer, so its target must outlive the result.
  p.filter = filter;
  for (std::size_t c = 0; c < 256; ++c) {
    // White space wins over the keep set, so words still end there.
    if (is_space(static_cast<unsigned char>(c))) {
      p.cls[c] = kClassSpace;
      continue;
    }
    if (!filter.keep[c]) {
      p.cls[c] = kClassOther;
      continue;
    }
    p.cls[c] = filter.weight[c & 31];
    const std::size_t lo = c & 15;
    const std::size_t hi = c >> 4;
    auto& rows = hi < 8 ? p.rows_lo : p.rows_hi;
    // One bit per kept byte, row by low nibble, bit by high: 'a' (0x61) sets bit 6 of rows_lo[1]
    // and rows_lo[17]. The repeat serves shuffles that look up within 16-byte lanes.
    rows[lo] = rows[lo + 16] = static_cast<std::uint8_t>(rows[lo] | 1U << (hi & 7));
  }
  for (std::size_t i = 0; i < 32; ++i) {
    p.bits[i] = static_cast<std::uint8_t>(1U << (i & 7));
    // The 32 weights split by bit 4 of the index: 'q' & 31 is 17, so weight_hi[1].
    p.weight_lo[i] = filter.weight[i & 15];
    p.weight_hi[i] = filter.weight[16 + (i & 15)];
  }
  return p;
}

KernelFn kernel_fn(Kernel k) {
#if SKORVEL_X86_KERNELS
  if (k == Kernel::avx512 && kernel_supported(k)) return scan_avx512;
  if (k == Kernel::avx2 && kernel_supported(k)) return scan_avx2;
  if (k == Kernel::sse2 && kernel_supported(k)) return scan_sse2;
#endif
  (void)k;
  // Also the fallback for an unsupported request.
  return scan_scalar;
}

bool kernel_supported(Kernel k) {
#if SKORVEL_X86_KERNELS
  switch (k) {
    case Kernel::scalar:
    case Kernel::sse2:  // part of x86-64 itself
      return true;
    case Kernel::avx2:
      return __builtin_cpu_supports("avx2") != 0;
    case Kernel::avx512:
      return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
             __builtin_cpu_supports("avx512bw") != 0;
  }
  return false;
#else
  return k == Kernel::scalar;
#endif
}

std::string_view kernel_name(Kernel k) {
  switch (k) {
    case Kernel::scalar:
      return "scalar";
    case Kernel::sse2:
      return "sse2";
    case Kernel::avx2:
      return "avx2";
    case Kernel::avx512:
      return "avx512";
  }
  return "scalar";
}

Kernel best_kernel() {
  // Chosen once per process; later changes to the environment have no effect.
  static const Kernel chosen = [] {
    const char* const forced = std::getenv("SKORVEL_KERNEL");
    const std::string_view name = forced != nullptr ? forced : "";
    const auto* const it = std::find_if(std::begin(kAllKernels), std::end(kAllKernels),
                                        [name](Kernel k) { return kernel_name(k) == name; });
    // An unknown or unsupported name is passed over silently.
    if (it != std::end(kAllKernels) && kernel_supported(*it)) return *it;
    // Kernels are listed slowest first.
    const auto best = std::find_if(std::rbegin(kAllKernels), std::rend(kAllKernels),
                                   [](Kernel k) { return kernel_supported(k); });
    return *best;
  }();
  return chosen;
}

}  // namespace skorvel
