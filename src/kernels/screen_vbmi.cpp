// SPDX-License-Identifier: MIT
// The kernels with AVX-512 VBMI, built with the flags CMakeLists.txt gives
// this file: one 128-entry permute classifies and scores 64 bytes. The mask
// kernel vbmi, and the screen kernels, with avx512 for a filter that the
// permute's table cannot hold.
#include "kernels/screen_body.hpp"

namespace skorvel {

void find_vbmi(const char* begin, const char* end, const Prepared& prep, const WordSink& sink) {
  screen::find_masks(begin, end, prep, sink, find_avx512);
}

void find_screen_vbmi(const char* begin, const char* end, const Prepared& prep,
                      const WordSink& sink) {
  screen::find_words(begin, end, prep, sink, find_avx512);
}

void find_auto_vbmi(const char* begin, const char* end, const Prepared& prep,
                    const WordSink& sink) {
  screen::find_either(begin, end, prep, sink, find_vbmi);
}

}  // namespace skorvel
