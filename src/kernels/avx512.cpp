// SPDX-License-Identifier: MIT
// The AVX2 kernel built with AVX-512VL and BW: still 32-byte vectors, but
// with 32 vector registers instead of 16, so that the lookup tables and
// constants stay in registers for the whole loop (wider vectors measured
// slower).
#include "kernels/avx2_body.hpp"

namespace skorvel {

void find_avx512(const char* begin, const char* end, const Prepared& prep, const WordSink& sink) {
  avx2::find_words(begin, end, prep, sink);
}

}  // namespace skorvel
