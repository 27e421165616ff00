#include "kernels.hpp"

#include <cstdlib>

namespace skorvel {

KernelFn kernel_fn(Kernel k) {
#if SKORVEL_X86_KERNELS
  if (k == Kernel::avx512 && kernel_supported(k)) return scan_avx512;
  if (k == Kernel::avx2 && kernel_supported(k)) return scan_avx2;
  if (k == Kernel::sse2 && kernel_supported(k)) return scan_sse2;
#endif
  (void)k;
  return scan_scalar;
}

bool kernel_supported(Kernel k) {
  switch (k) {
    case Kernel::scalar: return true;
#if SKORVEL_X86_KERNELS
    case Kernel::sse2: return true;  // part of x86-64 itself
    case Kernel::avx2: return __builtin_cpu_supports("avx2") != 0;
    case Kernel::avx512:
      return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
             __builtin_cpu_supports("avx512bw") != 0;
#else
    case Kernel::sse2:
    case Kernel::avx2:
    case Kernel::avx512: return false;
#endif
  }
  return false;
}

std::string_view kernel_name(Kernel k) {
  switch (k) {
    case Kernel::scalar: return "scalar";
    case Kernel::sse2: return "sse2";
    case Kernel::avx2: return "avx2";
    case Kernel::avx512: return "avx512";
  }
  return "scalar";
}

Kernel best_kernel() {
  static const Kernel chosen = [] {
    if (const char* forced = std::getenv("SKORVEL_KERNEL")) {
      for (const Kernel k : kAllKernels) {
        if (kernel_name(k) == forced && kernel_supported(k)) return k;
      }
    }
    Kernel best = Kernel::scalar;
    for (const Kernel k : kAllKernels) {
      if (kernel_supported(k)) best = k;
    }
    return best;
  }();
  return chosen;
}

}  // namespace skorvel
