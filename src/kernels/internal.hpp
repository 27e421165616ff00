// SPDX-License-Identifier: MIT
// Inside the kernels: what every tier reads of a filter, what a tier's
// file exports for the kernel table, and what a kernel needs of the CPU.
// For the kernel files and their tests only.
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

// What every tier reads of a filter. A tier's own lookup tables are its
// own: each tier builds them from the WordFilter (its Tables).
struct Prepared {
  // Per byte: its score if it is kept, else kClassSpace or kClassOther.
  std::array<std::int16_t, 256> cls{};
  std::size_t maxlen = 0;  // capped at kMaxWord
  const std::int32_t* floor = &kNoFloor;
};

Prepared prepare(const WordFilter& filter);

// A kernel's body: the words of [begin, end) with the WordFinder::find
// contract, given the shared Prepared and the running tier's own tables.
using FindFn = void (*)(const char* begin, const char* end, const Prepared& prep,
                        const void* tables, const WordSink& sink);

// The room a WordFinder keeps for the tables of the tier it runs.
inline constexpr std::size_t kTierTableBytes = 512;
inline constexpr std::size_t kTierTableAlign = 64;

// The blocks of a column screen (generic/columns.hpp): `streams` streams
// side by side, each a whole number of tiles of `tile_bytes`, of at most
// `most_stride` bytes and at least `least_stride`; a block that gives more
// than `most_ends` ends to visit stops the column screen for the rest of
// its region. Each tier that has one states its own.
struct ColumnGeometry {
  std::size_t streams;
  std::size_t tile_bytes;
  std::size_t most_stride;
  std::size_t least_stride;
  std::size_t most_ends;
};

// The length of each stream of the next block, in a region of `bytes`
// left; 0 if that is too short for a block, and left to the row screen.
// Never a multiple of 1 KiB, which puts the loads of a tile, one a stream,
// in the same few sets of the level-1 cache.
constexpr std::size_t column_stride(const ColumnGeometry& g, std::size_t bytes) {
  const std::size_t stride =
      std::min(g.most_stride, bytes / g.streams / g.tile_bytes * g.tile_bytes);
  if (stride < g.least_stride) return 0;
  return stride % 1024 == 0 ? stride - g.tile_bytes : stride;
}

// What a tier's file exports for the kernel table (`<tier>_tier`, declared
// in the generated kernel_entries.hpp), made by generic::tier_kernels from
// the tier's lookups.
struct TierKernels {
  // The body of the tier's kernel of `strategy` for `filter`, its tables
  // built at `tables` (kTierTableBytes, aligned to kTierTableAlign); or
  // nullptr, with nothing built, when no lookup of the tier has the
  // strategy and holds the filter.
  FindFn (*prepare)(Strategy strategy, const WordFilter& filter, void* tables);
  // The geometry of the tier's column screen, for the tests; nullptr if
  // it has none.
  const ColumnGeometry* columns;
};

// A set of CpuFeature values (kernel_list.hpp), one bit each.
using CpuFeatures = std::uint32_t;

constexpr CpuFeatures features(std::initializer_list<CpuFeature> list) {
  return std::accumulate(list.begin(), list.end(), CpuFeatures{0},
                         [](CpuFeatures set, CpuFeature f) {
                           return set | CpuFeatures{1} << static_cast<unsigned>(f);
                         });
}

// The features that this CPU has and its operating system supports, by
// the probe of this architecture (cpu_<arch>.cpp); 0 where the kernels of
// this architecture need none.
CpuFeatures cpu_features();

// A kernel that is built: the features it needs, every one of which the
// CPU must have, and its tier's file.
struct BuiltKernel {
  Kernel kernel;
  CpuFeatures needs;
  const TierKernels* tier;
};

// The geometry of the column screen of the kernel's tier, or nullptr if it
// has none or is not built here.
const ColumnGeometry* column_geometry(Kernel k);

// Whether a CPU with `have` can run the kernel (false if it is not built).
bool kernel_supported(Kernel k, CpuFeatures have);

// choose_kernel on a CPU with `have`.
KernelChoice choose_kernel(std::string_view forced, CpuFeatures have);

// The kernel for `wanted` on a CPU with `have` (see WordFinder): `wanted`
// if its tier holds the filter, else the first that does along the
// fallback order; its body, with its tables built at `tables`.
struct Runner {
  Kernel kernel;
  FindFn find;
};
Runner runner(Kernel wanted, const WordFilter& filter, CpuFeatures have, void* tables);

}  // namespace skorvel
