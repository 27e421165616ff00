// SPDX-License-Identifier: MIT
// Solve throughput per kernel: bytes per second through the reader and
// the ranking, on a word list repeated to 64 MiB and read from memory; and
// the kernel alone on one read block that stays in the cache, in time per
// 64-byte chunk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kernels/kernels.hpp"
#include "letters.hpp"
#include "ranking.hpp"
#include "reader.hpp"
#include "solve.hpp"
#include "support.hpp"

namespace {

using namespace skorvel;

// The word list: the first that exists of SKORVEL_BENCH_WORDS, the large
// Debian list and the sample list.
const std::string& words() {
  static const std::string text = [] {
    std::string base;
    const char* env = std::getenv("SKORVEL_BENCH_WORDS");
    for (const char* path : {env, "/usr/share/dict/american-english-huge",
                             SKORVEL_SOURCE_DIR "/examples/words-en.txt"}) {
      if (path == nullptr) continue;
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      std::ostringstream s;
      s << in.rdbuf();
      base = s.str();
      break;
    }
    std::string all;
    while (!base.empty() && all.size() < (std::size_t{64} << 20)) all += base;
    return all;
  }();
  return text;
}

int dictionary_fd() {
  static const int fd = skorvel::testing::fd_with(words());
  return fd;
}

void run_solve(benchmark::State& state, Kernel kernel, const char* letters, std::int32_t maxsize) {
  if (!kernel_supported(kernel)) {
    state.SkipWithError("this CPU lacks the kernel");
    return;
  }
  Query query;
  query.maxsize = maxsize;
  fillrack(letters, query.have);
  Ranking rank;
  for (auto _ : state) {
    clear(rank);
    ::lseek(dictionary_fd(), 0, SEEK_SET);
    benchmark::DoNotOptimize(rank_words(dictionary_fd(), query, rank, {kernel, kBlockSize}));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words().size()));
}

// The first read block of the list, cut after white space, with the
// kernels' slack after it.
const std::string& block() {
  static const std::string text = [] {
    std::string b = words().substr(0, words().rfind('\n', kBlockSize - kKernelSlack) + 1);
    b.append(kKernelSlack, ' ');
    return b;
  }();
  return text;
}

// The kernel on block() over and over, into one ranking, so that after the
// first pass its floor is the block's tenth place, as it is for most of a
// long run.
void run_block(benchmark::State& state, Kernel kernel, const char* letters, std::int32_t maxsize) {
  if (!kernel_supported(kernel)) {
    state.SkipWithError("this CPU lacks the kernel");
    return;
  }
  struct Examine {
    Query query;
    Ranking rank;
  } e{};
  e.query.maxsize = maxsize;
  fillrack(letters, e.query.have);
  const WordFinder finder(rack_filter(e.query, e.rank), kernel);
  const WordSink sink{[](void* ctx, const char* word, std::size_t len) {
                        auto& x = *static_cast<Examine*>(ctx);
                        std::int32_t wordscore = 0;
                        if (tally_fits({word, len}, x.query.have, wordscore)) {
                          offer(x.rank, {word, len}, wordscore);
                        }
                      },
                      &e};
  const std::size_t len = block().size() - kKernelSlack;
  for (auto _ : state) {
    finder.find(block().data(), block().data() + len, sink);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * len));
  state.counters["per_chunk"] = benchmark::Counter(
      static_cast<double>(len / 64),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void register_all() {
  for (const Kernel k : kAllKernels) {
    const std::string name(kernel_name(k));
    benchmark::RegisterBenchmark(("typical/" + name).c_str(), run_solve, k, "aetrsq", 7)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("worst/" + name).c_str(), run_solve, k,
                                 "etaoinshrdlucmfwypvbgkqjxz", 249)
        ->Unit(benchmark::kMillisecond);
  }
  for (const Kernel k : kAllKernels) {
    const std::string name(kernel_name(k));
    benchmark::RegisterBenchmark(("block/typical/" + name).c_str(), run_block, k, "aetrsq", 7)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("block/worst/" + name).c_str(), run_block, k,
                                 "etaoinshrdlucmfwypvbgkqjxz", 249)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  dictionary_fd();  // built before any timing starts
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
