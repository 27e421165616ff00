// The portable kernel: one table lookup per byte.
#include <array>

#include "kernels.hpp"

namespace skorvel {

namespace {

enum : unsigned char { kSpace = 1, kKeep = 2 };

std::array<unsigned char, 256> classes(const WordFilter& filter) {
  std::array<unsigned char, 256> cls{};
  for (int c = 0; c < 256; ++c) {
    if (is_space(static_cast<unsigned char>(c))) cls[c] = kSpace;
    else if (filter.keep[c]) cls[c] = kKeep;
  }
  return cls;
}

}  // namespace

void scan_scalar(const char* begin, const char* end, const WordFilter& filter,
                 const WordSink& sink) {
  const std::array<unsigned char, 256> cls = classes(filter);
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* const stop = reinterpret_cast<const unsigned char*>(end);
  // The region ends with white space, so a word's inner loop needs no
  // bound of its own.
  while (p != stop) {
    if (cls[*p] == kSpace) {
      ++p;
      continue;
    }
    const unsigned char* const word = p;
    unsigned char all = kKeep;
    std::int32_t weight = 0;
    for (; cls[*p] != kSpace; ++p) {
      all &= cls[*p];
      weight += filter.weight[*p & 31];
    }
    const auto len = static_cast<std::size_t>(p - word);
    if (all == kKeep && len <= filter.maxlen && weight > *filter.floor) {
      sink.fn(sink.ctx, reinterpret_cast<const char*>(word), len);
    }
  }
}

}  // namespace skorvel
