// SPDX-License-Identifier: MIT
// The probe of an architecture whose kernels need no CPU feature beyond
// the architecture itself (NEON on arm64, SIMD128 in a WebAssembly module
// built for it), or that has no kernel but scalar.
#include "kernels/internal.hpp"

namespace skorvel {

CpuFeatures cpu_features() { return 0; }

}  // namespace skorvel
