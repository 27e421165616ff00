// SPDX-License-Identifier: MIT
// Word-finding kernels: the public face. A kernel takes a region of the
// read buffer and hands on every word in it that the filter lets through.
// Each CPU tier is one file in this folder, over the shared bodies of
// generic/; internal.hpp is what they share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kernel_list.hpp"  // generated: Kernel, kAllKernels, kKernelInfo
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

// Bytes a kernel may read past the end of its region (one chunk of the
// chunk loop, which generic/tier.hpp ties to it); the reader keeps this
// much room after every block.
inline constexpr std::size_t kKernelSlack = 64;

// The kernels (kernel_list.hpp, generated from the kernel table in
// CMakeLists.txt) are named tier:strategy. A tier is what the CPU must
// have (scalar, sse2, avx2, avx512 for AVX-512 BW, vbmi for AVX-512 VBMI,
// neon, simd128); a strategy (strategy.hpp) is how words are found: mask
// finds every word made of kept bytes and then weighs it, screen weighs
// whole chunks first, and auto picks one of the two per region.
//
// A kernel's name, tier:strategy, and the rest of its row.
std::string_view kernel_name(Kernel k);
const KernelInfo& kernel_info(Kernel k);

// Whether this build has the kernel's tier.
bool kernel_built(Kernel k);

// Whether this CPU (and its operating system) can run the kernel.
bool kernel_supported(Kernel k);

// The kernel a run uses: the fastest this CPU can run, unless `forced`
// names one it can, as tier:strategy, a tier alone (its default strategy)
// or a name of release 0.1 (screen_avx2). When a forced name is not taken,
// `refused` says why: "no such kernel", "not built for this machine" or
// "not supported by this CPU".
struct KernelChoice {
  Kernel kernel = Kernel::scalar_mask;
  std::string_view forced;   // the name asked for, or empty
  std::string_view refused;  // why it was not taken, or empty
};
KernelChoice choose_kernel(std::string_view forced);

// choose_kernel(SKORVEL_KERNEL from the environment), for a run to make
// once.
KernelChoice kernel_choice();

struct Prepared;

// A kernel with its lookup tables, built once from a filter for a whole
// pass over a file: the tables every tier reads and those of the tier
// that runs, and no other. When the kernel's tables cannot hold the
// filter, or the CPU cannot run it, the next tier down that can is used,
// with the same strategy if it has it, else along the fallback order of
// strategy.hpp: scalar holds every filter.
class WordFinder {
 public:
  WordFinder(const WordFilter& filter, Kernel kernel);

  // Hands on the words of [begin, end). The region starts at a word
  // boundary and ends just after a white-space byte, and kKernelSlack
  // bytes after `end` are readable.
  void find(const char* begin, const char* end, const WordSink& sink) const;

  std::size_t maxlen() const;

  // The kernel that finds the words.
  Kernel kernel() const { return kernel_; }

 private:
  struct Room;  // the Prepared and the tier's tables (dispatch.cpp)
  const Room& room() const;

  static constexpr std::size_t kRoomBytes = 1152;
  alignas(64) unsigned char room_[kRoomBytes];
  void (*find_)(const char*, const char*, const Prepared&, const void*, const WordSink&);
  Kernel kernel_;
};

}  // namespace skorvel
