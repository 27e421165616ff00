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

// Which words to hand on: at most `maxlen` bytes long (0 to 249), made of
// bytes of the keep set only. The keep set never holds a white-space byte.
struct WordFilter {
  std::size_t maxlen = 0;
  std::array<bool, 256> keep{};
};

// Where the words go: `fn(ctx, word, len)` for each word, in file order.
struct WordSink {
  void (*fn)(void* ctx, const char* word, std::size_t len);
  void* ctx;
};

// Bytes a kernel may read past the end of its region; the buffer keeps
// this much room after every block.
inline constexpr std::size_t kKernelSlack = 64;

using KernelFn = void (*)(const char* begin, const char* end, const WordFilter& filter,
                          const WordSink& sink);

enum class Kernel { scalar };

void scan_scalar(const char* begin, const char* end, const WordFilter& filter,
                 const WordSink& sink);

// The kernel functions by name, whether this CPU can run each, and the
// fastest that it can; SKORVEL_KERNEL=<name> overrides the choice.
KernelFn kernel_fn(Kernel k);
bool kernel_supported(Kernel k);
std::string_view kernel_name(Kernel k);
Kernel best_kernel();

}  // namespace skorvel
