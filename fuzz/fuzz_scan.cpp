// libFuzzer target: the scan, driven the way the program drives it.
//
// Input layout: byte 0 picks the maximum word size, byte 1 the small block
// size, bytes 2 up to the first '\n' (at most 30) are the letters, each
// byte that is not a letter taken as one; everything after is the
// dictionary.
//
// Checked, aborting on failure: the ranking's invariants (filled slots
// form a prefix, totals never increase), that every ranked word fits the
// rack, is no longer than the size, is a whole word of the dictionary and
// has the right total; that the result equals a plain model of the rules;
// and that it depends neither on the read block size nor on the kernel.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary.hpp"

namespace {

using namespace skorvel;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_scan: %s\n", what);
    std::abort();
  }
}

int fd_with(std::string_view bytes) {
  const int fd = memfd_create("fuzz", MFD_CLOEXEC);
  check(fd >= 0, "memfd_create");
  check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  check(::lseek(fd, 0, SEEK_SET) == 0, "lseek");
  return fd;
}

struct Ranked {
  std::vector<std::string> words;
  std::vector<std::int32_t> totals;
  bool operator==(const Ranked&) const = default;
};

Ranked filled(const Ranking& rank) {
  Ranked r;
  for (int i = 0; i < kSlots && rank.points[i] >= 0; ++i) {
    r.words.emplace_back(rank.res[i]);
    r.totals.push_back(rank.points[i]);
  }
  for (int i = static_cast<int>(r.words.size()); i < kSlots; ++i) {
    check(rank.points[i] < 0, "filled slots do not form a prefix");
  }
  return r;
}

Ranked scanned(std::string_view dict, const LetterTally& have, std::int32_t maxsize,
               std::size_t blocksize, Kernel kernel) {
  Ranking rank;
  clear(rank);
  const int fd = fd_with(dict);
  check(scan(fd, have, maxsize, rank, blocksize, kernel), "read failed");
  ::close(fd);
  return filled(rank);
}

// The rules, plainly: split, filter, rank with a sorted insertion.
Ranked model(std::string_view dict, const LetterTally& have, std::int32_t maxsize,
             std::vector<std::string>& words) {
  Ranked r;
  std::size_t i = 0;
  while (i < dict.size()) {
    if (is_space(static_cast<unsigned char>(dict[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < dict.size() && !is_space(static_cast<unsigned char>(dict[j]))) ++j;
    const std::string_view word = dict.substr(i, j - i);
    i = j;
    words.emplace_back(word);
    if (word.size() > kMaxLetters || word.size() > static_cast<std::size_t>(maxsize)) continue;
    LetterTally need;
    std::int32_t total = 0;
    if (!tally(word, need, total) || !fits(need, have)) continue;
    std::size_t at = 0;
    while (at < r.totals.size() && r.totals[at] >= total) ++at;
    if (at >= static_cast<std::size_t>(kSlots)) continue;
    r.words.insert(r.words.begin() + static_cast<std::ptrdiff_t>(at), std::string(word));
    r.totals.insert(r.totals.begin() + static_cast<std::ptrdiff_t>(at), total);
    if (r.words.size() > static_cast<std::size_t>(kSlots)) {
      r.words.pop_back();
      r.totals.pop_back();
    }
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

  LetterTally have;
  check(fillrack(letters, have), "fillrack refused letters");

  const Ranked got = scanned(dict, have, maxsize, kBlockSize, best_kernel());
  for (std::size_t i = 1; i < got.totals.size(); ++i) {
    check(got.totals[i - 1] >= got.totals[i], "totals increase");
  }
  std::vector<std::string> words;
  const Ranked want = model(dict, have, maxsize, words);
  for (std::size_t i = 0; i < got.words.size(); ++i) {
    const std::string& w = got.words[i];
    LetterTally need;
    std::int32_t total = 0;
    check(tally(w, need, total) && fits(need, have), "ranked word does not fit the rack");
    check(total == got.totals[i], "ranked word has the wrong total");
    check(w.size() <= static_cast<std::size_t>(maxsize), "ranked word is too long");
    bool whole = false;
    for (const std::string& d : words) whole = whole || d == w;
    check(whole, "ranked word is not a word of the dictionary");
  }
  check(got == want, "ranking differs from the model");
  check(scanned(dict, have, maxsize, blocksize, best_kernel()) == got, "depends on block size");
  check(scanned(dict, have, maxsize, kBlockSize, Kernel::scalar) == got, "depends on the kernel");
  return 0;
}
