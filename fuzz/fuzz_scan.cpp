// SPDX-License-Identifier: MIT
// libFuzzer target: the solve, driven the way the program drives it.
//
// Input layout: byte 0 picks the maximum word size, byte 1 the small block
// size, bytes 2 up to the first '\n' (at most 30) are the letters, each
// byte that is not a letter taken as one; everything after is the
// dictionary.
//
// Checked, aborting on failure: the ranking's invariants (filled slots
// form a prefix, points never increase), that every ranked word fits the
// rack, is no longer than the size, is a whole word of the dictionary and
// has the right score; that the result equals a plain model of the rules;
// and that it depends neither on the read block size, nor on the kernel
// (every kernel the CPU runs, on the input and on it repeated to a long
// list), nor on the number of threads the file is cut for.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/kernels.hpp"
#include "letters.hpp"
#include "model.hpp"
#include "parallel.hpp"
#include "ranking.hpp"
#include "solve.hpp"
#include "support.hpp"

namespace {

using namespace skorvel;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_scan: %s\n", what);
    std::abort();
  }
}

struct Ranked {
  std::vector<std::string> words;
  std::vector<std::int32_t> points;
  bool operator==(const Ranked&) const = default;
};

Ranked filled(const Ranking& rank) {
  Ranked r;
  for (int i = 0; i < kSlots && rank.points[i] >= 0; ++i) {
    r.words.emplace_back(rank.res[i]);
    r.points.push_back(rank.points[i]);
  }
  for (int i = static_cast<int>(r.words.size()); i < kSlots; ++i) {
    check(rank.points[i] < 0, "filled slots do not form a prefix");
  }
  return r;
}

Ranked solved(std::string_view dict, const Query& query, std::size_t blocksize, Kernel kernel) {
  Ranking rank;
  const int fd = testing::fd_with(dict);
  check(rank_words(fd, query, rank, {kernel, blocksize}).ok(), "read failed");
  ::close(fd);
  return filled(rank);
}

Ranked solved_on_threads(std::string_view dict, const Query& query, Kernel kernel, int threads) {
  Ranking rank;
  PassOptions options;
  options.kernel = kernel;
  options.threads.threads = threads;
  const int fd = testing::fd_with(dict);
  const PassResult pass = rank_pass(fd, query, rank, options);
  check(pass.read.ok(), "read failed on threads");
  ::close(fd);
  check(pass.threads.threads >= 1 && pass.threads.threads <= threads,
        "ran more threads than asked");
  return filled(rank);
}

Ranked model(std::string_view dict, std::string_view letters, std::int32_t maxsize) {
  Ranked r;
  for (const auto& [word, wordscore] : testing::model_ranking(dict, letters, maxsize)) {
    r.words.push_back(word);
    r.points.push_back(wordscore);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t maxsize = data[0] < 250 ? data[0] % 12 + 1 : 249 + (data[0] - 250) * 1000;
  const std::size_t blocksize = data[1] % 9 + 1;
  std::string letters;
  std::size_t pos = 2;
  for (; pos < size && data[pos] != '\n' && letters.size() < 30; ++pos) {
    const int c = data[pos];
    letters += static_cast<char>(letter_index(data[pos]) >= 0 ? c : 'a' + c % 26);
  }
  const std::string_view dict(reinterpret_cast<const char*>(data) + pos, size - pos);

  Query query;
  query.maxsize = maxsize;
  check(fillrack(letters, query.have), "fillrack refused letters");
  const LetterTally& have = query.have;
  const Kernel best = kernel_choice().kernel;

  const Ranked got = solved(dict, query, kBlockSize, best);
  for (std::size_t i = 1; i < got.points.size(); ++i) {
    check(got.points[i - 1] >= got.points[i], "points increase");
  }
  const std::vector<std::string_view> words = testing::split_words(dict);
  const Ranked want = model(dict, letters, maxsize);
  for (std::size_t i = 0; i < got.words.size(); ++i) {
    const std::string& w = got.words[i];
    LetterTally need;
    std::int32_t wordscore = 0;
    check(tally(w, need, wordscore) && fits(need, have), "ranked word does not fit the rack");
    check(wordscore == got.points[i], "ranked word has the wrong score");
    check(w.size() <= static_cast<std::size_t>(maxsize), "ranked word is too long");
    bool whole = false;
    for (const std::string_view d : words) whole = whole || d == w;
    check(whole, "ranked word is not a word of the dictionary");
  }
  check(got == want, "ranking differs from the model");
  check(solved(dict, query, blocksize, best) == got, "depends on block size");
  // Every kernel this CPU runs, the screen kernels and the auto choice
  // among them included, at the small block size too.
  for (const Kernel k : kAllKernels) {
    if (kernel_supported(k)) {
      check(solved(dict, query, blocksize, k) == got, "depends on the kernel");
    }
  }
  // Long enough for the blocks of the column screen: the dictionary over
  // and over, to about 40 KiB, every kernel against the scalar one. One
  // input in four, since it costs ten times the rest.
  if (data[1] % 4 == 0 && !dict.empty()) {
    std::string longer;
    while (longer.size() < 40000) longer += dict;
    const Ranked scalar = solved(longer, query, kBlockSize, Kernel::scalar_mask);
    for (const Kernel k : kAllKernels) {
      if (kernel_supported(k)) {
        check(solved(longer, query, kBlockSize, k) == scalar,
              "depends on the kernel on a long list");
      }
    }
  }
  // Cuts every few bytes of a small input, not just a few KiB apart.
  check(solved_on_threads(dict, query, best, 2 + data[1] % 15) == got,
        "depends on the thread count");
  return 0;
}
