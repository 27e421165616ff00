// SPDX-License-Identifier: MIT
// The AVX2 kernel, built with the flags CMakeLists.txt gives this file.
#include "kernels/avx2_body.hpp"

namespace skorvel {

void find_avx2(const char* begin, const char* end, const Prepared& prep, const WordSink& sink) {
  avx2::find_words(begin, end, prep, sink);
}

}  // namespace skorvel
