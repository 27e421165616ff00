// SSE2 kernel: white space found 16 bytes at a time. SSE2 has no byte
// shuffle to look bytes up in a set, so every non-space byte counts as kept
// here and each short word is checked byte by byte.
#include <emmintrin.h>

#include "kernel_masks.hpp"

namespace skorvel {

namespace {

inline std::uint64_t space16(__m128i v) {
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));  // tab .. CR become 0 .. 4
  const __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
  const __m128i sp = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(ctl, sp)));
}

}  // namespace

void scan_sse2(const char* begin, const char* end, const Prepared& prep, const WordSink& sink) {
  const WordFilter& filter = prep.filter;
  if (filter.maxlen == 0) return;
  masks::Finder finder(begin);
  masks::Found found[masks::kBatch];
  const char* base = begin;
  while (base < end) {
    std::size_t n = 0;
    const std::int32_t floor = *filter.floor;
    for (; base < end && n <= masks::kBatchRoom; base += 64) {
      const auto* q = reinterpret_cast<const __m128i*>(base);
      const std::uint64_t space =
          space16(_mm_loadu_si128(q)) | space16(_mm_loadu_si128(q + 1)) << 16 |
          space16(_mm_loadu_si128(q + 2)) << 32 | space16(_mm_loadu_si128(q + 3)) << 48;
      std::uint64_t starts = 0;
      std::uint64_t ends =
          finder.chunk(space, ~space, static_cast<std::size_t>(end - base), starts);
      for (; ends != 0; ends &= ends - 1) {
        const int e = __builtin_ctzll(ends);
        const char* const start = finder.start_of(base, starts, e);
        const auto len = static_cast<std::size_t>(base + e - start);
        if (len <= filter.maxlen && masks::all_kept(start, len, filter) &&
            weigh(start, len, filter) > floor) {
          found[n++] = {start, len};
        }
      }
      finder.done(base, starts);
    }
    masks::flush(found, n, filter, sink);
  }
}

}  // namespace skorvel
