// The portable kernel: one table lookup per byte.
#include <array>

#include "kernels.hpp"

namespace skorvel {

namespace {

// Per byte: its weight if it is in the keep set, else one of these.
constexpr std::int16_t kSpace = -1;
constexpr std::int16_t kOther = -2;

std::array<std::int16_t, 256> classes(const WordFilter& filter) {
  std::array<std::int16_t, 256> cls{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (is_space(static_cast<unsigned char>(c)))
      cls[c] = kSpace;
    else if (!filter.keep[c])
      cls[c] = kOther;
    else
      cls[c] = filter.weight[c & 31];
  }
  return cls;
}

}  // namespace

void scan_scalar(const char* begin, const char* end, const WordFilter& filter,
                 const WordSink& sink) {
  const std::array<std::int16_t, 256> cls = classes(filter);
  const std::size_t maxlen = filter.maxlen;
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* const stop = reinterpret_cast<const unsigned char*>(end);
  // The region ends with white space, so the loops within a word need no
  // bound of their own.
  while (p != stop) {
    if (cls[*p] == kSpace) {
      ++p;
      continue;
    }
    const unsigned char* const word = p;
    std::int32_t weight = 0;
    std::size_t len = 0;
    for (std::int16_t c = cls[*p]; c >= 0 && len < maxlen; c = cls[*++p], ++len) weight += c;
    if (cls[*p] == kSpace) {
      if (weight > *filter.floor) sink.fn(sink.ctx, reinterpret_cast<const char*>(word), len);
      continue;
    }
    // Too long, or a byte not kept: pass over the rest of the word.
    while (cls[*p] != kSpace) ++p;
  }
}

}  // namespace skorvel
