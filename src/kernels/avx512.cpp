// SPDX-License-Identifier: MIT
// The mask kernel with AVX-512 BW: 64 bytes at a time through the screen's
// nibble lookups. Where scores cannot be looked up by their low five bits,
// the AVX2 body instead, built with AVX-512VL and BW for their 32 vector
// registers.
#include "kernels/avx2_body.hpp"
#include "kernels/screen_body.hpp"

namespace skorvel {

namespace {

void find_by_class(const char* begin, const char* end, const Prepared& prep, const WordSink& sink) {
  avx2::find_words(begin, end, prep, sink);
}

}  // namespace

void find_avx512(const char* begin, const char* end, const Prepared& prep, const WordSink& sink) {
  screen::find_masks(begin, end, prep, sink, find_by_class);
}

}  // namespace skorvel
