// SPDX-License-Identifier: MIT
// The screen kernels with AVX-512 BW but no VBMI, built with the flags
// CMakeLists.txt gives this file: nibble shuffles on 64 bytes at once.
#include "kernels/screen_body.hpp"

namespace skorvel {

void find_screen_avx512(const char* begin, const char* end, const Prepared& prep,
                        const WordSink& sink) {
  screen::find_words(begin, end, prep, sink, find_avx512);
}

void find_auto_avx512(const char* begin, const char* end, const Prepared& prep,
                      const WordSink& sink) {
  screen::find_either(begin, end, prep, sink, find_avx512);
}

}  // namespace skorvel
