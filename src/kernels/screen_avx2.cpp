// SPDX-License-Identifier: MIT
// The screen kernels with AVX2, built with the flags CMakeLists.txt gives
// this file: a chunk in two 32-byte halves.
#include "kernels/screen_body.hpp"

namespace skorvel {

void find_screen_avx2(const char* begin, const char* end, const Prepared& prep,
                      const WordSink& sink) {
  screen::find_words(begin, end, prep, sink, find_avx2);
}

void find_auto_avx2(const char* begin, const char* end, const Prepared& prep,
                    const WordSink& sink) {
  screen::find_either(begin, end, prep, sink, find_avx2);
}

}  // namespace skorvel
