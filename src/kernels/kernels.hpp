// SPDX-License-Identifier: MIT
// Word-finding kernels: the public face. A kernel takes a region of the
// read buffer and hands on every word in it that the filter lets through.
// The kernels and their tables are in internal.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "word.hpp"

namespace skorvel {

inline constexpr std::int32_t kNoFloor = INT32_MIN;

// Which words to hand on: at most `maxlen` bytes long (capped at
// kMaxWord), made of bytes of the keep set only, and scoring more than
// `*floor`, a word's score being the sum of byte_score[c] over its bytes.
// The keep set never holds a white-space byte. The floor is read anew for
// each word, so the sink may raise it as it goes.
struct WordFilter {
  std::size_t maxlen = 0;
  std::array<bool, 256> keep{};
  std::array<std::uint8_t, 256> byte_score{};
  const std::int32_t* floor = &kNoFloor;
};

// Where the words go: `fn(ctx, word, len)` for each word, in file order.
struct WordSink {
  void (*fn)(void* ctx, const char* word, std::size_t len);
  void* ctx;
};

// Bytes a kernel may read past the end of its region; the reader keeps
// this much room after every block.
inline constexpr std::size_t kKernelSlack = 64;

// Listed slowest first, so that the last one a CPU supports is its best.
// The mask kernels (sse2, avx2, avx512, vbmi) find every word made of kept
// bytes and then weigh it; the screen kernels weigh whole chunks first; each
// auto kernel picks, per region, its screen kernel or the mask kernel of
// the same CPU. neon is the mask kernel of aarch64, the only kernel there
// besides scalar; simd128 that of WebAssembly with SIMD128.
enum class Kernel {
  scalar,
  sse2,
  avx2,
  screen_avx2,
  auto_avx2,
  avx512,
  screen_avx512,
  auto_avx512,
  vbmi,
  screen_vbmi,
  auto_vbmi,
  neon,
  simd128
};
inline constexpr Kernel kAllKernels[] = {Kernel::scalar,        Kernel::sse2,        Kernel::avx2,
                                         Kernel::screen_avx2,   Kernel::auto_avx2,   Kernel::avx512,
                                         Kernel::screen_avx512, Kernel::auto_avx512, Kernel::vbmi,
                                         Kernel::screen_vbmi,   Kernel::auto_vbmi,   Kernel::neon,
                                         Kernel::simd128};

std::string_view kernel_name(Kernel k);

// Whether this CPU (and its operating system) can run the kernel.
bool kernel_supported(Kernel k);

// The kernel a run uses: the fastest this CPU can run, unless `forced`
// names one it can. When a forced name is not taken, `refused` says why.
struct KernelChoice {
  Kernel kernel = Kernel::scalar;
  std::string_view forced;   // the name asked for, or empty
  std::string_view refused;  // why it was not taken, or empty
};
KernelChoice choose_kernel(std::string_view forced);

// choose_kernel(SKORVEL_KERNEL from the environment), made once.
const KernelChoice& kernel_choice();

struct Prepared;

// A kernel with its lookup tables, built once from a filter for a whole
// pass over a file.
class WordFinder {
 public:
  WordFinder(const WordFilter& filter, Kernel kernel);

  // Hands on the words of [begin, end). The region starts at a word
  // boundary and ends just after a white-space byte, and kKernelSlack
  // bytes after `end` are readable.
  void find(const char* begin, const char* end, const WordSink& sink) const;

  std::size_t maxlen() const;

 private:
  const Prepared& tables() const;

  static constexpr std::size_t kTableBytes = 2048;
  alignas(64) unsigned char tables_[kTableBytes];
  void (*find_)(const char*, const char*, const Prepared&, const WordSink&);
};

}  // namespace skorvel
