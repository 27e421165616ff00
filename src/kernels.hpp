// Word-finding kernels. Each one takes a region of the read buffer that
// starts at a word boundary and ends just after a white-space byte, and
// calls the sink for every word in it that the filter lets through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace skorvel {

// Space, tab, line feed, vertical tab, form feed and carriage return
// separate words; every other byte, NUL and 0x80 to 0xFF included, is part
// of one.
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline constexpr std::int32_t kNoFloor = INT32_MIN;

// Which words to hand on: at most `maxlen` bytes long (read_words caps it
// at 249), made of bytes of the keep set only, and weighing more than
// `*floor`, a word's weight being the sum of weight[c & 31] over its bytes. The keep set
// never holds a white-space byte. The floor is read anew for each word, so
// the sink may raise it as it goes.
struct WordFilter {
  std::size_t maxlen = 0;
  std::array<bool, 256> keep{};
  std::array<std::uint8_t, 32> weight{};
  const std::int32_t* floor = &kNoFloor;
};

// Where the words go: `fn(ctx, word, len)` for each word, in file order.
struct WordSink {
  void (*fn)(void* ctx, const char* word, std::size_t len);
  void* ctx;
};

// Bytes a kernel may read past the end of its region; the buffer keeps
// this much room after every block.
inline constexpr std::size_t kKernelSlack = 64;

// A filter with the lookup tables of the kernels, built once for a scan.
struct Prepared {
  WordFilter filter;
  // Per byte, for the scalar kernel: its weight if it is kept, else
  // kClassSpace or kClassOther.
  std::array<std::int16_t, 256> cls{};
  // For the shuffle kernels, each repeated for both 16-byte lanes: the keep
  // set by low nibble, one bit per high nibble 0-7 (rows_lo) or 8-15
  // (rows_hi); the bit of each high nibble; weight[0..15] and [16..31].
  alignas(32) std::array<std::uint8_t, 32> rows_lo{};
  alignas(32) std::array<std::uint8_t, 32> rows_hi{};
  alignas(32) std::array<std::uint8_t, 32> bits{};
  alignas(32) std::array<std::uint8_t, 32> weight_lo{};
  alignas(32) std::array<std::uint8_t, 32> weight_hi{};
};
inline constexpr std::int16_t kClassSpace = -1;
inline constexpr std::int16_t kClassOther = -2;

Prepared prepare(const WordFilter& filter);

using KernelFn = void (*)(const char* begin, const char* end, const Prepared& prep,
                          const WordSink& sink);

enum class Kernel { scalar, sse2, avx2, avx512 };
inline constexpr Kernel kAllKernels[] = {Kernel::scalar, Kernel::sse2, Kernel::avx2,
                                         Kernel::avx512};

void scan_scalar(const char* begin, const char* end, const Prepared& prep, const WordSink& sink);
#if SKORVEL_X86_KERNELS
void scan_sse2(const char* begin, const char* end, const Prepared& prep, const WordSink& sink);
void scan_avx2(const char* begin, const char* end, const Prepared& prep, const WordSink& sink);
void scan_avx512(const char* begin, const char* end, const Prepared& prep, const WordSink& sink);
#endif

// The kernel functions by name, whether this CPU can run each, and the
// fastest that it can. SKORVEL_KERNEL=scalar, sse2, avx2 or avx512 in the
// environment forces a kernel, if this CPU can run it.
KernelFn kernel_fn(Kernel k);
bool kernel_supported(Kernel k);
std::string_view kernel_name(Kernel k);
Kernel best_kernel();

}  // namespace skorvel
