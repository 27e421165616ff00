// SPDX-License-Identifier: MIT
// The scalar tier, portable: one lookup a byte in the class table that
// every tier shares (generic/bytewise.hpp), and no tables of its own.
#include "kernel_entries.hpp"  // generated: scalar_tier, scalar_strategies
#include "kernels/generic/bytewise.hpp"
#include "kernels/generic/entries.hpp"

namespace skorvel {

constinit const TierKernels scalar_tier =
    generic::tier_kernels<scalar_strategies, generic::ByteByByte>();

}  // namespace skorvel
