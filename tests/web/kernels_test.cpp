// SPDX-License-Identifier: MIT
// Every kernel the module runs must find what the scalar kernel finds, on
// the same kinds of case as the native kernel tests: random text and
// filters, every alignment, a floor that stays and one that rises, and
// block sizes down to one byte. The words go through WordStream, as the
// page's do; the cases are the native test's (../kernel_cases.hpp). A
// WASI command, run under node (run_wasi.js); prints each failure and
// 'N passed, N failed'.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_cases.hpp"
#include "kernels/kernels.hpp"
#include "reader.hpp"

namespace {

using namespace skorvel;
using testing::Collecting;
using testing::Found;
using testing::random_filter;
using testing::random_text;

Found run(Kernel k, std::string_view text, const WordFilter& filter, bool raise,
          std::size_t blocksize, std::int32_t floor) {
  Collecting c(filter, raise, floor);
  WordStream stream(c.filter, c.sink(), {k, blocksize});
  if (!stream.ok()) return {"(no buffer)"};
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = std::min(stream.blocksize(), text.size() - at);
    std::copy_n(text.data() + at, n, stream.block());
    stream.take(n);
    at += n;
  }
  stream.finish();
  return c.collector.words;
}

int passed = 0;
int failed = 0;

void expect_same(const Found& got, const Found& want, Kernel k, const char* what, int round,
                 std::size_t blocksize) {
  if (got == want) {
    ++passed;
    return;
  }
  ++failed;
  const std::string_view name = kernel_name(k);
  std::printf("FAIL %.*s %s, round %d, block %zu: %zu words, scalar %zu\n",
              static_cast<int>(name.size()), name.data(), what, round, blocksize, got.size(),
              want.size());
}

}  // namespace

int main() {
  std::vector<Kernel> kernels;
  for (const Kernel k : kAllKernels) {
    if (kernel_supported(k) && k != Kernel::scalar_mask) kernels.push_back(k);
  }
  for (const Kernel k : kernels) {
    const std::string_view name = kernel_name(k);
    std::printf("# kernel %.*s against scalar\n", static_cast<int>(name.size()), name.data());
  }
  if (kernels.empty()) {
    std::printf("skipped: this module has the scalar kernel only\n");
    return 77;
  }
  const std::size_t blocks[] = {1, 7, 64, 65, 250, 4096, kBlockSize};
  std::mt19937 rng(128);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(rng, rng() % 3000);
    const WordFilter f = random_filter(rng);
    const bool raise = round % 2 != 0;
    const std::int32_t floor = round % 3 == 0 ? static_cast<std::int32_t>(rng() % 20) : kNoFloor;
    const std::size_t bs = blocks[static_cast<std::size_t>(round) % std::size(blocks)];
    const Found want = run(Kernel::scalar_mask, text, f, raise, bs, floor);
    for (const Kernel k : kernels) {
      expect_same(run(k, text, f, raise, bs, floor), want, k, "random", round, bs);
      // The module's kernels are mask kernels, which hold any filter: each
      // runs itself, never falling back to scalar.
      if (WordFinder(f, k).kernel() == k) {
        ++passed;
      } else {
        ++failed;
        const std::string_view name = kernel_name(k);
        std::printf("FAIL %.*s hands round %d to another kernel\n", static_cast<int>(name.size()),
                    name.data(), round);
      }
    }
  }
  // Every alignment of the same words, and every length of a word up to
  // past the 64-byte chunk, at every offset in a chunk.
  for (std::size_t shift = 0; shift < 64; ++shift) {
    WordFilter f = random_filter(rng);
    f.maxlen = 249;
    std::string text(shift, ' ');
    for (std::size_t len = 1; len <= 140; ++len) text += std::string(len, "tazq"[len % 4]) + ' ';
    text += random_text(rng, 500);
    const Found want = run(Kernel::scalar_mask, text, f, false, kBlockSize, kNoFloor);
    for (const Kernel k : kernels) {
      expect_same(run(k, text, f, false, kBlockSize, kNoFloor), want, k, "alignment",
                  static_cast<int>(shift), kBlockSize);
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
